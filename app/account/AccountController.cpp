/*
 * Gives the account screen its texts, values and actions on top of AuthProvider, DownloadManager
 * and UrlOpener. classBegin() takes these from the engine's AppContext and passes them to
 * setContext(), which relays their change signals so that QML rereads the getters. The getters
 * compute their values from the provider's current state and return neutral ones while there is no
 * provider or student. unlink() and signOut() start work in the provider and share the busy flag,
 * which falls when the unlink result or the provider's signedOut signal arrives.
 */
#include "account/AccountController.h"

#include "account/AuthProvider.h"
#include "core/AppConfig.h"
#include "core/AppContext.h"
#include "core/Tasks.h"
#include "core/Wording.h"
#include "offline/DownloadManager.h"
#include "offline/OfflineRecords.h"
#include "platform/SystemServices.h"

#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcDevicesScreen, "DevicesScreen")

namespace lumivesta {

AccountController::AccountController(QObject *parent) : QObject(parent) {}

// Qt calls this after construction and before the properties are set, so the context is in place
// when the first bindings read the getters.
void AccountController::classBegin()
{
    QQmlEngine *engine = qmlEngine(this);
    // An object created outside a QML engine keeps its empty context until setContext() is called
    // directly.
    if (!engine)
        return;
    AppContext &app = AppContext::fromEngine(engine);
    setContext(app.holder<AuthProvider>(), app.platform().urlOpener.get(), app.config().baseUrl,
               app.holder<DownloadManager>());
}

QString AccountController::signOutQuestionOf(qint64 storedLessons, qint64 storedBytes)
{
    // With nothing stored there is no loss to announce, so the plain question is asked and the
    // byte count is ignored.
    if (storedLessons <= 0)
        return QStringLiteral("Are you sure you want to sign out of your account on this computer?");
    return QStringLiteral("Signing out removes your %1 (%2) from this computer.")
        .arg(countText(storedLessons, u"downloaded lecture", u"downloaded lectures"),
             DownloadItem::megabytesText(storedBytes));
}

QString AccountController::signOutQuestion() const
{
    // No download manager counts as nothing stored, which leads to the plain question.
    if (!m_downloads)
        return signOutQuestionOf(0, 0);
    return signOutQuestionOf(m_downloads->completedDownloads().size(), m_downloads->totalDownloadedSizeBytes());
}

void AccountController::setContext(AuthProvider *auth, UrlOpener *urlOpener, QUrl siteUrl, DownloadManager *downloads)
{
    // setContext() can run more than once. Without dropping the old connections, a change would be
    // relayed twice, or still arrive from a provider that has been replaced.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_auth = auth;
    m_urlOpener = urlOpener;
    m_siteUrl = std::move(siteUrl);
    m_downloads = downloads;
    if (m_downloads)
        m_connections << connect(m_downloads, &DownloadManager::downloadsChanged, this,
                                 &AccountController::storedLessonsChanged);
    if (m_auth) {
        m_connections << connect(m_auth, &AuthProvider::studentChanged, this, &AccountController::studentChanged)
                      << connect(m_auth, &AuthProvider::accessChanged, this, &AccountController::accessChanged)
                      << connect(m_auth, &AuthProvider::devicesChanged, this, &AccountController::devicesChanged)
                      << connect(m_auth, &AuthProvider::signedOut, this, [this] {
                             // The provider also emits signedOut after a forced sign-out. Only one
                             // that signOut() began here is passed on; the flag tells the two
                             // apart and is cleared before the signal goes out.
                             if (!m_signingOut)
                                 return;
                             m_signingOut = false;
                             setBusy(false);
                             Q_EMIT signedOut();
                         });
    }
    // Announced even when the new pointers are null, because bindings may still show values read
    // from the previous context.
    Q_EMIT studentChanged();
    Q_EMIT accessChanged();
    Q_EMIT devicesChanged();
    Q_EMIT storedLessonsChanged();
}

QString AccountController::avatarLetterOf(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("S");
    // A whole character, also one outside the basic plane.
    const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length).toUpper();
}

QUrl AccountController::avatarUrlOf(const std::optional<QString> &image)
{
    if (!image || image->trimmed().isEmpty())
        return {};
    // A picture from anywhere else (plain http, a file, a local service) is not fetched: the
    // address comes from the service, and the initial stands in.
    const QUrl url(image->trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return url;
}

QString AccountController::expiryTextOf(const std::optional<EntitlementsModel> &entitlements)
{
    // Unknown entitlements give an empty text, which differs from known ones with zero days left.
    if (!entitlements)
        return {};
    // A date takes precedence over the day count: the count is shown only when expiryDate is
    // empty.
    const QString &expiry = entitlements->validity.expiryDate;
    if (!expiry.isEmpty()) {
        // Written as the orders write their dates.
        return serviceDateText(expiry);
    }
    return countText(entitlements->validity.daysRemaining, u"day", u"days") + QStringLiteral(" remaining");
}

QString AccountController::deviceLineOf(const DeviceModel &device)
{
    // A missing and an empty address are treated alike: platform "windows" without one gives
    // "Platform: WINDOWS • Active".
    const QString address = device.lastIp && !device.lastIp->isEmpty() ? *device.lastIp : QStringLiteral("Active");
    // Both values go into one arg() call, which replaces the markers in a single pass, so a "%2"
    // inside the platform text is not taken for a marker.
    return QStringLiteral("Platform: %1 • %2").arg(device.platform.toUpper(), address);
}

bool AccountController::isPhone(const QString &platform)
{
    // The comparison is exact: "Android" with a capital letter, or a platform not named here,
    // counts as a computer.
    return platform == QLatin1String("android") || platform == QLatin1String("ios");
}

QString AccountController::avatarLetter() const
{
    return avatarLetterOf(m_auth && m_auth->user() ? m_auth->user()->name : QString());
}

QUrl AccountController::avatarUrl() const
{
    return m_auth && m_auth->user() ? avatarUrlOf(m_auth->user()->image) : QUrl();
}

QString AccountController::displayName() const
{
    // No student and a student with an empty name both end in the same default text.
    const QString name = m_auth && m_auth->user() ? m_auth->user()->name : QString();
    return name.isEmpty() ? QStringLiteral("Lumivesta Student") : name;
}

QString AccountController::email() const
{
    return m_auth && m_auth->user() ? m_auth->user()->email : QString();
}

QString AccountController::mobile() const
{
    return m_auth && m_auth->user() ? m_auth->user()->mobile.value_or(QString()) : QString();
}

bool AccountController::courseAccess() const
{
    // Entitlements that are not loaded count as no access, so the screen claims nothing it does
    // not know.
    return m_auth && m_auth->entitlements() && m_auth->entitlements()->hasCourseAccess;
}

bool AccountController::offlineAccess() const
{
    return m_auth && m_auth->entitlements() && m_auth->entitlements()->hasOfflineDrmAccess;
}

QString AccountController::expiryText() const
{
    return m_auth ? expiryTextOf(m_auth->entitlements()) : QString();
}

QVariantList AccountController::devices() const
{
    QVariantList list;
    if (!m_auth)
        return list;
    for (const DeviceModel &device : m_auth->devices()) {
        // The screen gets finished values: the line is already worded, and the fingerprint stays
        // out because the provider does the comparison.
        list << QVariantMap{
            {QStringLiteral("id"), device.id},
            {QStringLiteral("deviceName"), device.deviceName},
            {QStringLiteral("line"), deviceLineOf(device)},
            {QStringLiteral("isPhone"), isPhone(device.platform)},
            {QStringLiteral("isCurrentDevice"), m_auth->isCurrentDevice(device)},
        };
    }
    return list;
}

int AccountController::deviceCount() const
{
    return m_auth ? int(m_auth->devices().size()) : 0;
}

QString AccountController::versionText() const
{
    return QStringLiteral("v%1 (Build %2)").arg(QLatin1String(AppConfig::appVersion)).arg(AppConfig::buildNumber);
}

void AccountController::setBusy(bool busy)
{
    // Setting the same value again is silent, so bindings are not woken without a change.
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void AccountController::unlink(const QString &deviceId, const QString &deviceName)
{
    // Ignored while an unlink or a sign-out is running, since both hold the busy flag.
    if (!m_auth || m_busy)
        return;
    setBusy(true);
    // The provider may be gone by the time the result arrives; the guarded pointer lets the
    // callback check before it asks for the error text.
    const QPointer<AuthProvider> auth = m_auth;
    detach(m_auth->unbindDevice(deviceId), this, lcDevicesScreen(), "Unlink", [this, auth, deviceName](bool unlinked) {
        // Cleared before the notice is sent, so a handler of the notice can already start the next
        // unlink.
        setBusy(false);
        if (unlinked) {
            Q_EMIT notice(QStringLiteral("\"%1\" was unlinked").arg(deviceName), QStringLiteral("success"));
            return;
        }
        const QString reason = auth ? auth->errorMessage().value_or(QString()) : QString();
        Q_EMIT notice(reason.isEmpty() ? QStringLiteral("The device could not be unlinked")
                                       : QStringLiteral("The device could not be unlinked: %1").arg(reason),
                      QStringLiteral("error"));
    });
}

void AccountController::openPage(const QString &path, const char *errorPrefix)
{
    QUrl page = m_siteUrl;
    // Drops one trailing slash before appending, so the slashes do not double: "/base/" and
    // "/base" both give "/base/support", and "/" gives "/support". The path is read fully decoded
    // because setPath() by default expects decoded text.
    page.setPath(page.path(QUrl::FullyDecoded).chopped(page.path().endsWith(QLatin1Char('/')) ? 1 : 0) + path);
    // A missing opener and a failed open are treated alike: the debug log gets a line and the
    // student gets no notice.
    const bool opened = m_urlOpener && m_urlOpener->open(page);
    if (!opened)
        qCDebug(lcDevicesScreen).noquote()
            << QString::fromLatin1(errorPrefix) + QStringLiteral("the system could not open %1").arg(page.toString());
}

void AccountController::openSupport()
{
    openPage(QStringLiteral("/support"), "[DevicesScreen] Error opening support link: ");
}

void AccountController::requestDeletion()
{
    openPage(QStringLiteral("/delete-my-account"), "Error launching support URL: ");
}

void AccountController::signOut()
{
    if (!m_auth || m_signingOut)
        return;
    // Set before the provider is asked, because the signedOut handler in setContext() ignores the
    // signal unless this flag is up.
    m_signingOut = true;
    setBusy(true);
    m_auth->signOut();
}

} // namespace lumivesta
