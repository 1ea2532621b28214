#pragma once

#include "account/AccountModels.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

class AuthProvider;
class DownloadManager;
class UrlOpener;

// The account section's rules (DevicesScreen.qml lays them out): the profile, the access, the
// devices with their unlinking, the links, and signing out.
class AccountController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY studentChanged)
    // The profile picture, only from an https address; empty otherwise.
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY studentChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY studentChanged)
    Q_PROPERTY(QString email READ email NOTIFY studentChanged)
    Q_PROPERTY(QString mobile READ mobile NOTIFY studentChanged)
    Q_PROPERTY(bool courseAccess READ courseAccess NOTIFY accessChanged)
    Q_PROPERTY(bool offlineAccess READ offlineAccess NOTIFY accessChanged)
    // "" when the entitlements are not known.
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY accessChanged)
    // [{id, deviceName, line, isPhone, isCurrentDevice}] in the order received.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY devicesChanged)
    // The host of the service site, for the link subtitles.
    Q_PROPERTY(QString site READ site CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // What "Sign Out of Account" asks first: signing out removes the stored lessons, so their
    // number and size are named.
    Q_PROPERTY(QString signOutQuestion READ signOutQuestion NOTIFY storedLessonsChanged)

public:
    static constexpr int kMaxDevices = 2;

    explicit AccountController(QObject *parent = nullptr);
    // Tests hand what QML takes from the engine.
    void setContext(AuthProvider *auth, UrlOpener *urlOpener, QUrl siteUrl, DownloadManager *downloads = nullptr);

    void classBegin() override;
    void componentComplete() override {}

    // The pure rules, for tests.
    static QString avatarLetterOf(const QString &name);
    static QUrl avatarUrlOf(const std::optional<QString> &image);
    static QString expiryTextOf(const std::optional<EntitlementsModel> &entitlements);
    static QString deviceLineOf(const DeviceModel &device);
    static bool isPhone(const QString &platform);
    static QString signOutQuestionOf(qint64 storedLessons, qint64 storedBytes);

    QString avatarLetter() const;
    QUrl avatarUrl() const;
    QString displayName() const;
    QString email() const;
    QString mobile() const;
    bool courseAccess() const;
    bool offlineAccess() const;
    QString expiryText() const;
    QVariantList devices() const;
    int deviceCount() const;
    // Host and port (a port the address names), never user info.
    QString site() const
    {
        return m_siteUrl.port() < 0 ? m_siteUrl.host()
                                    : m_siteUrl.host() + QLatin1Char(':') + QString::number(m_siteUrl.port());
    }
    QString versionText() const;
    bool busy() const { return m_busy; }
    QString signOutQuestion() const;

    // "Unlink" in the unlink dialog: a green notice when the service unlinked it, the
    // reason in red when not.
    Q_INVOKABLE void unlink(const QString &deviceId, const QString &deviceName);
    Q_INVOKABLE void openSupport();
    Q_INVOKABLE void requestDeletion();
    // "Sign Out of Account": signedOut() once the student is forgotten, whatever the service says.
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void studentChanged();
    void accessChanged();
    void devicesChanged();
    void busyChanged();
    void storedLessonsChanged();
    void notice(const QString &text, const QString &kind);
    void signedOut();

private:
    void openPage(const QString &path, const char *errorPrefix);
    void setBusy(bool busy);

    QPointer<AuthProvider> m_auth;
    QPointer<DownloadManager> m_downloads;
    UrlOpener *m_urlOpener = nullptr;
    QUrl m_siteUrl;
    bool m_busy = false;
    bool m_signingOut = false;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace lumivesta
