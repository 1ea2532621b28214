/*
 * Holds the student's session (user, entitlements, devices, offline flag and the last attempt's
 * error) and runs the coroutines that change it. checkAuthSession() restores a stored session
 * online or from the cached copies, the two sign-in methods feed their answer into
 * completeSignIn(), and logout() forgets the student. The provider can be destroyed while a
 * coroutine waits, so the coroutines take a guard at their start and test it after an await before
 * touching members again. m_session rises with each logout(), which lets answers requested before
 * it be dropped. State is changed first and announced through publish() afterwards.
 */
#include "account/AuthProvider.h"

#include "core/ApiService.h"
#include "core/AppContext.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "core/Tasks.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <utility>

Q_LOGGING_CATEGORY(lcAuthProvider, "AuthProvider")

namespace lumivesta {

namespace {

// Shown on the login screen after a forced sign-out; onSessionExpired() sets it and logout()
// leaves it standing.
const QString kForcedLogoutText = QStringLiteral("Logged out: Your account is active on another device.");

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// A cached record, or nothing when it is absent or cannot be read back.
template <typename Model>
std::optional<Model> readCached(const std::optional<QString> &text, const char *what)
{
    if (!text)
        return std::nullopt;
    // Text that does not parse gives a null document, so broken JSON and valid JSON of another
    // shape, such as "[]", both fail the isObject() test.
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject()) {
        qCWarning(lcAuthProvider).noquote() << "The cached" << what << "is unreadable";
        return std::nullopt;
    }
    // fromJson() throws on a field of the wrong type. A damaged cache must not stop the start, so
    // it counts as absent.
    try {
        return Model::fromJson(doc.object());
    } catch (const std::exception &e) {
        qCWarning(lcAuthProvider).noquote() << "The cached" << what << "is unreadable:" << e.what();
        return std::nullopt;
    }
}

// The counterpart of readCached(): what is written here is parsed there at the next start.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

AuthProvider::AuthProvider(ApiService &api, SecureStorageService &storage, DeviceService &devices,
                           QString fallbackWatermarkText, QObject *parent)
    : QObject(parent), m_api(api), m_storage(storage), m_deviceService(devices), m_accountApi(api, storage),
      m_fallbackWatermarkText(std::move(fallbackWatermarkText))
{
    // ApiService keeps this callback with a bare `this` inside, so the service must outlive the
    // provider, and the destructor must take the callback back.
    m_api.onSessionExpired = [this] { onSessionExpired(); };
}

AuthProvider::~AuthProvider()
{
    // Without this, an ended session reported later would call into a destroyed object.
    m_api.onSessionExpired = nullptr;
}

AuthProvider *AuthProvider::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return AppContext::qmlSingleton<AuthProvider>(qmlEngine);
}

QString AuthProvider::watermarkText() const
{
    // The student's e-mail is preferred; the fallback covers both nobody signed in and a user
    // record with an empty address.
    if (m_user && !m_user->email.isEmpty())
        return m_user->email;
    return m_fallbackWatermarkText;
}

void AuthProvider::onSessionExpired()
{
    // Nobody signed in (start-up, the login screen): an ended session changes nothing.
    if (!m_user)
        return;
    // Set before logout() starts, which resets the student but not the message, so the reason is
    // still there when the login screen appears. signOut() differs in clearing the message first.
    m_errorMessage = kForcedLogoutText;
    publish(Attempt);
    detach(logout(), this, lcAuthProvider(), "Forced sign-out");
}

QCoro::Task<bool> AuthProvider::checkAuthSession()
{
    // Watches whether this object still exists. Members are reached through `this`, so after an
    // await they may be touched only while the guard holds.
    const auto self = guard(this);
    m_isLoading = true;
    publish(Attempt);

    try {
        const DeviceInfo info = co_await m_deviceService.getDeviceInfo();
        if (!self)
            co_return false;
        m_deviceInfo = info;
    } catch (const std::exception &e) {
        // Not fatal for the session: m_deviceInfo keeps its earlier value, and while its
        // fingerprint is empty no device is marked as the current one.
        qCWarning(lcAuthProvider).noquote() << "Device information unavailable:" << e.what();
    }
    if (!self)
        co_return false;

    // The three reads share one try, so a failure leaves the later values unset. If the token
    // cannot be read there is no session; if only the entitlements fail, the token and user still
    // allow one.
    std::optional<QString> token, cachedUser, cachedEntitlements;
    try {
        token = co_await m_storage.read(key(keys::authToken));
        if (!self)
            co_return false;
        cachedUser = co_await m_storage.read(key(keys::cachedUser));
        if (!self)
            co_return false;
        cachedEntitlements = co_await m_storage.read(key(keys::cachedEntitlements));
    } catch (const std::exception &e) {
        qCWarning(lcAuthProvider).noquote() << "The stored session cannot be read:" << e.what();
    }
    if (!self)
        co_return false;

    // A token without the student it was issued for is no session: the screens would run
    // signed in with nobody signed in.
    std::optional<UserModel> user;
    // The user record is looked at only when a non-empty token exists, so `user` being set below
    // means that both halves of the session were found.
    if (token && !token->isEmpty())
        user = readCached<UserModel>(cachedUser, "user");
    // Cleared so that a value found after restoreOnline() comes from this check and not from an
    // earlier request.
    m_untrustedService.reset();
    if (user) {
        // Passes a copy, because the offline branch below still needs the user when the service
        // cannot be reached.
        const bool restored = co_await restoreOnline(*user);
        if (!self)
            co_return false;
        if (restored) {
            m_isLoading = false;
            // Announced before signedIn(), so that whoever reacts to that signal finds the
            // complete state.
            publish(Everything);
            emit signedIn();
            co_return true;
        }
        if (m_untrustedService) {
            // Not "offline": the service was reached and its certificate not trusted. The
            // student sees why on the login screen; the stored session stays.
            m_errorMessage = *m_untrustedService;
            m_isLoading = false;
            publish(Attempt | Devices);
            co_return false;
        }
        // The service could not confirm the session: offline mode on the cached copies.
        m_user = std::move(user);
        // May stay empty when no readable copy exists. The student is then signed in offline, but
        // without known access.
        m_entitlements = readCached<EntitlementsModel>(cachedEntitlements, "entitlements");
        // Stays set until an entitlements answer is read, a new sign-in completes or the student
        // signs out.
        m_offline = true;
        qCDebug(lcAuthProvider).noquote()
            << QStringLiteral("Internet unreachable. Activated Offline DRM Mode for student %1").arg(m_user->name);
        m_isLoading = false;
        publish(Everything);
        emit signedIn();
        co_return true;
    }

    // The stored token, if any, stays: only a sign-out removes it.
    m_isLoading = false;
    publish(Attempt | Devices);
    co_return false;
}

QCoro::Task<bool> AuthProvider::restoreOnline(UserModel cachedUser)
{
    const auto self = guard(this);
    try {
        // m_user is still unset during this request, so an ended session reported meanwhile is
        // ignored by onSessionExpired().
        const bool fetched = co_await fetchEntitlements();
        if (!self || !fetched)
            co_return false;
        // The student's record is never fetched here: it comes from the sign-in's copy.
        m_user = std::move(cachedUser);
        // The device list does not decide the outcome: loadDevices() handles its own failures, and
        // the session counts as restored even if the list could not be loaded.
        co_await loadDevices();
        co_return bool(self);
    } catch (const std::exception &e) {
        qCWarning(lcAuthProvider).noquote() << "Session check failed:" << e.what();
        co_return false;
    }
}

QCoro::Task<bool> AuthProvider::fetchEntitlements()
{
    const auto self = guard(this);
    // Remembered to recognise a sign-out during the request. If it starts at 3 and logout() raises
    // the counter to 4, the late answer is dropped and the former student's entitlements do not
    // return.
    const int session = m_session;
    const ApiResponse<EntitlementsModel> answer = co_await m_accountApi.getEntitlements();
    if (!self)
        co_return false;
    // Keeps the reason for checkAuthSession(), which must tell an untrusted certificate from a
    // missing network. Another kind of failure leaves the value as it was.
    if (answer.insecure)
        m_untrustedService = answer.error;
    else if (answer.success)
        m_untrustedService.reset();
    if (!answer.success || !answer.data || session != m_session)
        co_return false;
    // Taken over before the cache is written, so a failed write costs the offline copy but not the
    // answer: the method still returns true.
    m_entitlements = *answer.data;
    m_offline = false;
    // Kept after every answer read, not only at start: an enrolled student who signed in and
    // then starts without a network is still enrolled.
    try {
        co_await m_storage.write(key(keys::cachedEntitlements), compact(m_entitlements->toJson()));
    } catch (const std::exception &e) {
        qCWarning(lcAuthProvider).noquote() << "The entitlements could not be cached:" << e.what();
    }
    co_return bool(self);
}

QCoro::Task<> AuthProvider::refreshEntitlements()
{
    // Failures end inside this coroutine, which lets completeSignIn() await it without failing a
    // sign-in over missing entitlements.
    const auto self = guard(this);
    try {
        const bool fetched = co_await fetchEntitlements();
        // A failed fetch is not announced; the entitlements known so far stay in place.
        if (self && fetched)
            publish(Access);
    } catch (const std::exception &e) {
        qCDebug(lcAuthProvider).noquote()
            << QStringLiteral("refreshEntitlements error: %1").arg(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> AuthProvider::loadDevices()
{
    const auto self = guard(this);
    try {
        const int session = m_session;
        const ApiResponse<QList<DeviceModel>> answer = co_await m_accountApi.getDevices();
        if (!self)
            co_return;
        // A refusal, or an answer from before a sign-out, leaves the present list untouched
        // instead of emptying it.
        if (answer.success && answer.data && session == m_session) {
            m_devices = *answer.data;
            publish(Devices);
        }
    } catch (const std::exception &e) {
        qCDebug(lcAuthProvider).noquote() << QStringLiteral("loadDevices error: %1").arg(QString::fromUtf8(e.what()));
    }
}

// Returns whether the service unlinked the device. On false the reason is in errorMessage, where
// AccountController::unlink() picks it up.
QCoro::Task<bool> AuthProvider::unbindDevice(QString deviceId)
{
    const auto self = guard(this);
    m_isLoading = true;
    publish(Attempt);

    const ApiResponse<QString> answer = co_await m_accountApi.unbindDevice(deviceId);
    if (!self)
        co_return false;
    if (answer.success) {
        // The list is reloaded before success is reported, so the caller normally finds the device
        // already gone. A failed reload does not turn the unlink into a failure.
        co_await loadDevices();
        if (!self)
            co_return false;
        m_isLoading = false;
        // The refusal is over, and with it its text (and a failed unlink's before this one):
        // the error box, shown again without the limit, must not say it still holds.
        m_deviceLimitReached = false;
        m_errorMessage.reset();
        publish(Attempt);
        co_return true;
    }
    // deviceLimitReached keeps its value, so the login screen's error box stays hidden.
    m_errorMessage = answer.error;
    m_isLoading = false;
    publish(Attempt);
    co_return false;
}

QCoro::Task<> AuthProvider::logout()
{
    const auto self = guard(this);
    // Raised before the first await, so answers still under way are already outdated while the
    // store is being cleared.
    ++m_session;
    try {
        co_await m_storage.clearAll();
    } catch (const std::exception &e) {
        // The student asked to leave (or was sent away): forget them here in any case.
        qCWarning(lcAuthProvider).noquote() << "The encrypted store could not be cleared:" << e.what();
    }
    if (!self)
        co_return;
    // The student is forgotten only after the store has been dealt with; signedOut() follows last,
    // when the getters already show nobody signed in.
    m_user.reset();
    m_entitlements.reset();
    m_devices.clear();
    m_offline = false;
    publish(Student | Access | Devices);
    emit signedOut();
}

// Removes what the previous attempt left behind, so an old error or device limit is not shown
// beside the progress of the new one.
void AuthProvider::startAttempt()
{
    m_isLoading = true;
    m_errorMessage.reset();
    m_errorIsTimedOutWait = false;
    m_deviceLimitReached = false;
    m_currentDevices = {};
    publish(Attempt);
}

QCoro::Task<bool> AuthProvider::loginWithEmail(QString email, QString password)
{
    const auto self = guard(this);
    startAttempt();
    ApiResponse<QJsonObject> answer;
    try {
        const DeviceInfo info = co_await m_deviceService.getDeviceInfo();
        if (!self)
            co_return false;
        // Kept as a member and not just sent along, because isCurrentDevice() later compares the
        // listed devices with it.
        m_deviceInfo = info;
        answer = co_await m_accountApi.loginWithEmail(m_deviceInfo, email, password);
    } catch (const std::exception &e) {
        // An exception becomes an ordinary failed answer, so completeSignIn() has one path for
        // refusals and errors.
        answer = ApiResponse<QJsonObject>::failure(QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return false;
    const QString provider = QStringLiteral("email");
    co_return co_await completeSignIn(answer, provider);
}

void AuthProvider::setDesktopAuth(DesktopAuthService *service)
{
    // Handlers of the previous service are dropped first, so it can no longer change the browser
    // address. A null service is allowed; loginWithGoogle() then reports that the browser sign-in
    // is unavailable.
    if (m_desktopAuth)
        disconnect(m_desktopAuth, nullptr, this, nullptr);
    m_desktopAuth = service;
    if (service) {
        connect(service, &DesktopAuthService::waitingForBrowser, this, [this](const QUrl &address) {
            m_browserAddress = address.toString(QUrl::FullyEncoded);
            publish(Attempt);
        });
        connect(service, &DesktopAuthService::browserAnswered, this, [this] {
            // Takes the old address and clears it in one step, and announces the change only if
            // there was an address to clear.
            if (std::exchange(m_browserAddress, QString()) != QString())
                publish(Attempt);
        });
    }
}

void AuthProvider::cancelGoogleSignIn()
{
    // Changes no state here: loginWithGoogle() restores the screen when its result arrives marked
    // as cancelled.
    if (m_desktopAuth && waitingForBrowser())
        m_desktopAuth->cancel();
}

void AuthProvider::forgetTimedOutGoogleWait()
{
    // The flag limits this to the text of a timed-out wait; an error with another cause stays
    // visible.
    if (!m_errorIsTimedOutWait)
        return;
    m_errorIsTimedOutWait = false;
    m_errorMessage.reset();
    publish(Attempt);
}

// Gets Google's tokens through the browser, exchanges them at the course service and finishes
// through completeSignIn(). The browser page is answered last, because only then is it known
// whether the course service accepted the student.
QCoro::Task<bool> AuthProvider::loginWithGoogle()
{
    const auto self = guard(this);
    startAttempt();
    qCDebug(lcAuthProvider).noquote() << "Starting desktop Google OAuth flow...";
    ApiResponse<QJsonObject> answer;
    std::shared_ptr<GoogleSignInPage> page;
    bool noCourseAccount = false;
    bool timedOut = false;
    try {
        // Caught below, so a missing service reaches the student as a normal failed sign-in.
        if (!m_desktopAuth)
            throw std::runtime_error("the browser sign-in is not available");
        const DesktopAuthResult google = co_await m_desktopAuth->signInWithGoogle();
        if (!self)
            co_return false;
        page = google.page;
        // Clears an address that the browserAnswered handler has not already removed, so the
        // screen stops waiting whatever the result is.
        if (std::exchange(m_browserAddress, QString()) != QString())
            publish(Attempt);
        if (google.cancelled) {
            // The student's own choice: no failure to show, the screen as before.
            m_isLoading = false;
            publish(Attempt);
            co_return false;
        }
        timedOut = google.timedOut;
        const QString idToken = google.idToken.value_or(QString());
        const QString accessToken = google.accessToken.value_or(QString());
        if (!google.success) {
            // Chooses the text in order: "access_denied" is replaced by the refusal text, an empty
            // reason by the general sentence, and another reason is shown as it came.
            const QString reason = google.error.value_or(QString());
            // Google's code for "the student said no" is no message for the student.
            const QString shown = reason == u"access_denied" ? DesktopAuthService::refusalText(reason)
                                  : reason.isEmpty()         ? QStringLiteral("Desktop Google authentication failed")
                                                             : reason;
            answer = ApiResponse<QJsonObject>::failure(shown);
        } else if (idToken.isEmpty() && accessToken.isEmpty()) {
            // One token is enough to continue; this failure needs both to be absent or empty.
            answer = ApiResponse<QJsonObject>::failure(
                QStringLiteral("Failed to retrieve Google authentication token"));
        } else {
            const DeviceInfo info = co_await m_deviceService.getDeviceInfo();
            if (!self)
                co_return false;
            m_deviceInfo = info;
            int status = 0;
            answer = co_await m_accountApi.loginWithGoogle(google.accessToken, m_deviceInfo, google.idToken, &status);
            // The course service's 404 counts only together with a failed answer; it selects the
            // matching browser page in tellBrowser().
            noCourseAccount = !answer.success && status == 404;
        }
    } catch (const std::exception &e) {
        // Whatever the text holds: the mobile platforms' error codes mean nothing here.
        const QString reason = QString::fromUtf8(e.what());
        qCDebug(lcAuthProvider).noquote() << QStringLiteral("Google Sign In error: %1").arg(reason);
        answer = ApiResponse<QJsonObject>::failure(QStringLiteral("Google Sign In error: %1").arg(reason));
    }
    if (!self)
        co_return false;
    // An exception can skip the clearing inside the try block, so an address left over from the
    // wait is removed here.
    if (!m_browserAddress.isEmpty()) {
        m_browserAddress.clear();
        publish(Attempt);
    }
    const QString provider = QStringLiteral("google");
    const bool signedIn = co_await completeSignIn(answer, provider);
    if (!self)
        co_return false;
    // Set after completeSignIn(), which stores the message that this flag describes.
    // forgetTimedOutGoogleWait() later uses it to remove just that text.
    m_errorIsTimedOutWait = timedOut && !signedIn;
    if (page)
        tellBrowser(*page, signedIn, noCourseAccount);
    co_return signedIn;
}

void AuthProvider::tellBrowser(GoogleSignInPage &page, bool signedIn, bool noCourseAccount) const
{
    using Outcome = GoogleSignInPage::Outcome;
    // The first match wins, so a device limit goes before the missing course account. The limit
    // and the message are read from members that completeSignIn() sets, so this must run after it.
    if (signedIn)
        page.finish(Outcome::SignedIn);
    else if (m_deviceLimitReached)
        page.finish(Outcome::DeviceLimitReached);
    else if (noCourseAccount)
        page.finish(Outcome::NoCourseAccount);
    else
        page.finish(Outcome::Failed, m_errorMessage.value_or(QString()));
}

// Takes the answer by value because an exception replaces it with a failure, after which refusals
// and errors share the ending below. The caller must have run startAttempt(), since success does
// not clear an old error.
QCoro::Task<bool> AuthProvider::completeSignIn(ApiResponse<QJsonObject> answer, QString provider)
{
    const auto self = guard(this);
    bool tokenStored = false;
    try {
        if (answer.success && answer.data) {
            // AccountApi::signIn() has already stored the token. The flag goes up before anything
            // here can throw, so that the ending below knows it has a token to remove.
            tokenStored = true;
            // The answer was read whole before its token was stored, user included.
            UserModel student = AccountApi::signedInUser(*answer.data);
            const QString providerKey = key(keys::loginProvider);
            const QString userKey = key(keys::cachedUser);
            const QString userText = compact(student.toJson());
            co_await m_storage.write(providerKey, provider);
            if (!self)
                co_return false;
            // Stored before m_user is set: a student who could not be saved would be signed in now
            // but have no session at the next start.
            co_await m_storage.write(userKey, userText);
            if (!self)
                co_return false;
            m_user = std::move(student);
            m_offline = false;
            // Entitlements and devices are loaded before signedIn(), so the screens open with the
            // access already known. If either request fails, the sign-in still succeeds.
            co_await refreshEntitlements();
            if (!self)
                co_return false;
            co_await loadDevices();
            if (!self)
                co_return false;
            m_isLoading = false;
            publish(Everything);
            emit signedIn();
            co_return true;
        }
    } catch (const std::exception &e) {
        answer = ApiResponse<QJsonObject>::failure(QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return false;
    // False for a refusal by the service, so a token already in the store from an earlier session
    // is left alone.
    if (tokenStored) {
        // The student could not be kept with it: a token alone must not outlive this failure.
        try {
            co_await m_storage.remove(key(keys::authToken));
        } catch (const std::exception &e) {
            qCWarning(lcAuthProvider).noquote() << "The token of a failed sign-in could not be removed:" << e.what();
        }
        if (!self)
            co_return false;
    }

    m_isLoading = false;
    m_errorMessage = answer.error;
    m_deviceLimitReached = answer.deviceLimitReached;
    // The devices named in a refusal are kept apart from m_devices; a failure without a list
    // empties them.
    m_currentDevices = answer.currentDevices.value_or(QJsonArray());
    publish(Attempt | Devices);
    co_return false;
}

// One call can announce several groups, for example Student | Access | Devices after a sign-out.
// The attempt comes last, so its listeners run after the other changes have been announced.
void AuthProvider::publish(Changes changes)
{
    if (changes & Student)
        emit studentChanged();
    if (changes & Access)
        emit accessChanged();
    if (changes & Devices)
        emit devicesChanged();
    if (changes & Attempt)
        emit attemptChanged();
}

// Starts the refresh and returns at once; the result arrives through accessChanged, and a failure
// leaves the old values.
void AuthProvider::refresh()
{
    detach(refreshEntitlements(), this, lcAuthProvider(), "Refreshing the entitlements");
}

void AuthProvider::reloadDevices()
{
    detach(loadDevices(), this, lcAuthProvider(), "Loading the devices");
}

void AuthProvider::signOut()
{
    // Leaving on purpose: a message of this session (a failed unlink) is not the login
    // screen's to show next.
    m_errorMessage.reset();
    // Cleared as well, or the login screen would still show the device limit of an earlier
    // refusal.
    m_deviceLimitReached = false;
    publish(Attempt);
    detach(logout(), this, lcAuthProvider(), "Sign-out");
}

QVariant AuthProvider::userForQml() const
{
    // Without a student an invalid QVariant is returned, which QML sees as undefined and can test
    // directly.
    return m_user ? QVariant(m_user->toVariantMap()) : QVariant();
}

QVariant AuthProvider::entitlementsForQml() const
{
    return m_entitlements ? QVariant(m_entitlements->toVariantMap()) : QVariant();
}

bool AuthProvider::isCurrentDevice(const DeviceModel &device) const
{
    // An empty fingerprint of this computer matches nothing. Otherwise a listed device with an
    // empty fingerprint would pass for the current one while the device information is unknown.
    return device.deviceFingerprint && !m_deviceInfo.deviceFingerprint.isEmpty()
           && *device.deviceFingerprint == m_deviceInfo.deviceFingerprint;
}

QVariantList AuthProvider::devicesForQml() const
{
    QVariantList list;
    for (const DeviceModel &device : m_devices) {
        QVariantMap entry = device.toVariantMap();
        // Added here because toVariantMap() leaves the fingerprint out, so the screens could not
        // make this comparison themselves.
        entry.insert(QStringLiteral("isCurrentDevice"), isCurrentDevice(device));
        list.append(entry);
    }
    return list;
}

QVariantMap AuthProvider::deviceInfoForQml() const
{
    // Platform and name are passed on, while the fingerprint is kept from the screens, as in
    // DeviceModel::toVariantMap().
    return {{QStringLiteral("platform"), m_deviceInfo.platform},
            {QStringLiteral("deviceName"), m_deviceInfo.deviceName}};
}

} // namespace lumivesta
