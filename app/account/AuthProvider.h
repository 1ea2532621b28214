#pragma once

#include "account/AccountApi.h"
#include "account/AccountModels.h"
#include "account/DesktopAuthService.h"
#include "core/DeviceService.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace lumivesta {

class ApiService;
class SecureStorageService;

// The student's session: who is signed in, what the account may do, which devices are
// registered, and the state of a running sign-in. One instance, made by the root.
//
// C++ reads the typed accessors (user(), entitlements(), ...); QML reads the properties of
// the same names, as plain maps and lists. Each group of properties has its own change
// signal, so a screen bound to the student's name is not re-read when a sign-in starts.
class AuthProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // null or {id, name, email, image, mobile}
    Q_PROPERTY(QVariant user READ userForQml NOTIFY studentChanged)
    // null or {hasCourseAccess, hasOfflineDrmAccess, offlineLicenseReason, watermarkText,
    //          validity: {status, isLifetime, daysRemaining, expiryDate, totalYears}}
    Q_PROPERTY(QVariant entitlements READ entitlementsForQml NOTIFY accessChanged)
    // [{id, deviceName, platform, lastIp, isCurrentDevice}]
    Q_PROPERTY(QVariantList devices READ devicesForQml NOTIFY devicesChanged)
    // {platform, deviceName}: the fingerprint stays in C++ (deviceInfo().deviceFingerprint).
    Q_PROPERTY(QVariantMap deviceInfo READ deviceInfoForQml NOTIFY devicesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY attemptChanged)
    // "" when there is none.
    Q_PROPERTY(QString errorMessage READ errorMessageForQml NOTIFY attemptChanged)
    Q_PROPERTY(bool deviceLimitReached READ deviceLimitReached NOTIFY attemptChanged)
    // [{id, deviceName, platform, ...}] as the refused sign-in listed them.
    Q_PROPERTY(QVariantList currentDevices READ currentDevicesForQml NOTIFY attemptChanged)
    // The Google sign-in waits for the student in the browser, at this consent address ("" when
    // it does not wait).
    Q_PROPERTY(bool waitingForBrowser READ waitingForBrowser NOTIFY attemptChanged)
    Q_PROPERTY(QString browserAddress READ browserAddress NOTIFY attemptChanged)
    Q_PROPERTY(QString watermarkText READ watermarkText NOTIFY studentChanged)
    // The session runs on the cached copies because the service could not confirm it at
    // start; the next successful entitlements answer ends it.
    Q_PROPERTY(bool isOffline READ isOffline NOTIFY accessChanged)

    // Derived, for the screens.
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY studentChanged)
    // Entitlements exist and grant course or offline access.
    Q_PROPERTY(bool isEnrolled READ isEnrolled NOTIFY accessChanged)
    Q_PROPERTY(QString userName READ userName NOTIFY studentChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY studentChanged)

public:
    // Installs the session-expiry callback on api; the destructor removes it.
    AuthProvider(ApiService &api, SecureStorageService &storage, DeviceService &devices, QString fallbackWatermarkText,
                 QObject *parent = nullptr);
    ~AuthProvider() override;

    // Hands QML the root's instance, created the first time a screen reads it.
    static AuthProvider *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    const std::optional<UserModel> &user() const { return m_user; }
    const std::optional<EntitlementsModel> &entitlements() const { return m_entitlements; }
    const QList<DeviceModel> &devices() const { return m_devices; }
    const DeviceInfo &deviceInfo() const { return m_deviceInfo; }
    // The record is this computer's: its fingerprint is the one this computer signed in with.
    bool isCurrentDevice(const DeviceModel &device) const;
    bool isLoading() const { return m_isLoading; }
    bool isOffline() const { return m_offline; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool deviceLimitReached() const { return m_deviceLimitReached; }
    const QJsonArray &currentDevices() const { return m_currentDevices; }
    bool waitingForBrowser() const { return !m_browserAddress.isEmpty(); }
    const QString &browserAddress() const { return m_browserAddress; }
    // The signed-in student's e-mail, else the configured fallback text.
    QString watermarkText() const;

    bool isSignedIn() const { return m_user.has_value(); }
    bool isEnrolled() const { return m_entitlements && m_entitlements->grantsLessons(); }
    QString userName() const { return m_user ? m_user->name : QString(); }
    QString userEmail() const { return m_user ? m_user->email : QString(); }

    AccountApi &accountApi() { return m_accountApi; }

    // Restores a stored session: online, or from the cached copies when the service cannot
    // confirm it (offline mode). True when a session was restored; a stored token without the
    // cached student it belongs to is none.
    QCoro::Task<bool> checkAuthSession();
    // Failures change nothing and are not reported to the student. Every entitlements answer
    // read (here, at sign-in and at start) is also kept as the cached copy.
    QCoro::Task<> refreshEntitlements();
    QCoro::Task<> loadDevices();
    // True when the service unlinked the device.
    QCoro::Task<bool> unbindDevice(QString deviceId);
    // Removes every encrypted entry and forgets the student.
    QCoro::Task<> logout();
    QCoro::Task<bool> loginWithEmail(QString email, QString password);
    // Google in the system browser, then the course service with Google's tokens.
    QCoro::Task<bool> loginWithGoogle();
    // The browser sign-in that loginWithGoogle runs; without one it fails with a reason.
    void setDesktopAuth(DesktopAuthService *service);
    // Ends a Google sign-in that waits for the browser; it ends without a failure to show.
    Q_INVOKABLE void cancelGoogleSignIn();
    // The student turns to the e-mail form: a Google wait that timed out is no news there.
    Q_INVOKABLE void forgetTimedOutGoogleWait();

    // For QML: start the operation; its end shows in the properties.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void reloadDevices();
    Q_INVOKABLE void signOut();

    // Which groups of properties a change touched.
    enum Change {
        Student = 0x1, // user, userName, userEmail, watermarkText, isSignedIn
        Access = 0x2,  // entitlements, isEnrolled, isOffline
        Devices = 0x4, // devices, deviceInfo
        Attempt = 0x8, // isLoading, errorMessage, deviceLimitReached, currentDevices, waitingForBrowser,
                       // browserAddress
        Everything = Student | Access | Devices | Attempt,
    };
    Q_DECLARE_FLAGS(Changes, Change)

signals:
    void studentChanged();
    void accessChanged();
    void devicesChanged();
    void attemptChanged();
    // A student is signed in: by a sign-in or a restored session, online or offline.
    void signedIn();
    // The student is forgotten (sign-out or forced sign-out): every holder drops what it
    // kept of them, so that the next student on this computer starts clean.
    void signedOut();

private:
    void publish(Changes changes);
    QVariant userForQml() const;
    QVariant entitlementsForQml() const;
    QVariantList devicesForQml() const;
    QVariantMap deviceInfoForQml() const;
    QString errorMessageForQml() const { return m_errorMessage.value_or(QString()); }
    QVariantList currentDevicesForQml() const { return m_currentDevices.toVariantList(); }

    void onSessionExpired();
    QCoro::Task<bool> restoreOnline(UserModel cachedUser);
    // The entitlements from the service, kept in memory and as the cached copy. False when
    // the call failed, or when the student it was made for has signed out meanwhile.
    QCoro::Task<bool> fetchEntitlements();
    // A sign-in begins: loading, and the last one's outcome forgotten.
    void startAttempt();
    // The common end of both sign-ins: the student and the provider kept, or the reason.
    QCoro::Task<bool> completeSignIn(ApiResponse<QJsonObject> answer, QString provider);
    // The browser hears what the Google sign-in came to.
    void tellBrowser(GoogleSignInPage &page, bool signedIn, bool noCourseAccount) const;

    ApiService &m_api;
    SecureStorageService &m_storage;
    DeviceService &m_deviceService;
    AccountApi m_accountApi;
    QString m_fallbackWatermarkText;
    QPointer<DesktopAuthService> m_desktopAuth;

    std::optional<UserModel> m_user;
    std::optional<EntitlementsModel> m_entitlements;
    QList<DeviceModel> m_devices;
    DeviceInfo m_deviceInfo;
    bool m_isLoading = false;
    bool m_offline = false;
    // Why the service's certificate was refused at the last entitlements request, if it was.
    std::optional<QString> m_untrustedService;
    // Counts sign-outs: an answer that arrives after one belongs to the student who left.
    int m_session = 0;
    std::optional<QString> m_errorMessage;
    bool m_deviceLimitReached = false;
    QJsonArray m_currentDevices;
    QString m_browserAddress;
    // errorMessage is the time-out of the Google sign-in's wait for the browser.
    bool m_errorIsTimedOutWait = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(AuthProvider::Changes)

} // namespace lumivesta
