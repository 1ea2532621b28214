/*
 * Fetches a small JSON version file from the service site, compares it with the running version
 * and build, and reports the outcome through signals. check() starts the coroutine
 * checkForInAppUpdate, which awaits _checkDesktopUpdate and catches what it throws; decide() turns
 * the parsed file into an UpdateDecision without touching any object state. The one piece of
 * shared state is the dialog flag: it is set before updateDialogRequested goes out and holds back
 * further dialogs until dialogClosed or openDownload clears it.
 */
#include "updates/InAppUpdateService.h"

#include "core/ApiService.h"
#include "core/AppContext.h"
#include "core/NetworkAccess.h"
#include "core/AppConfig.h"
#include "core/Tasks.h"
#include "platform/SystemServices.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQuickItem>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcInAppUpdateService, "InAppUpdateService")

namespace lumivesta {

namespace {

// Used twice for the same request, as its transfer timeout and as its connect limit.
constexpr int kTimeLimitMs = 4000;
const QString kDefaultChangelog = QStringLiteral("Bug fixes & performance improvements");
const QString kLaterSentence = QStringLiteral(
    "\n\nTapping Update will download the new version with your current setup seamlessly upgraded.");

// A member as text, whatever JSON type it has (a version may come as a number).
std::optional<QString> memberText(const QJsonObject &file, const char *first, const char *second)
{
    // The first name that holds a value wins. A null counts as absent and falls through to the
    // second name, but an empty string counts as a value and is returned.
    for (const char *name : {first, second}) {
        const QJsonValue v = file.value(QLatin1String(name));
        if (v.isUndefined() || v.isNull())
            continue;
        if (v.isObject())
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        if (v.isArray())
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        // Text, numbers and booleans end here: the number 12 becomes "12".
        return v.toVariant().toString();
    }
    return std::nullopt;
}

// platforms.windows.url: absent levels give nothing; a level that is not an object, or a
// url that is not text, cannot be read.
std::optional<QString> windowsInstallerUrl(const QJsonObject &file)
{
    QJsonValue level = file.value(QLatin1String("platforms"));
    // Each pass checks the level reached so far and then steps down by name: the first checks
    // platforms and moves to windows, the second checks windows and moves to url. The url itself
    // is checked after the loop.
    for (const char *name : {"windows", "url"}) {
        if (level.isUndefined() || level.isNull())
            return std::nullopt;
        if (!level.isObject())
            throw ApiFormatError(QStringLiteral("the version file's platforms cannot be read at \"%1\"")
                                     .arg(QLatin1String(name))
                                     .toStdString());
        level = level.toObject().value(QLatin1String(name));
    }
    if (level.isUndefined() || level.isNull())
        return std::nullopt;
    if (!level.isString())
        throw ApiFormatError("the version file's installer address is not text");
    return level.toString();
}

// A destroyed context reads as null and counts as gone. A Quick item must also be in a window and
// visible, while any other QObject counts as shown for as long as it lives.
bool stillShown(const QPointer<QObject> &context)
{
    if (!context)
        return false;
    if (const auto *item = qobject_cast<const QQuickItem *>(context.data()))
        return item->window() && item->isVisible();
    return true;
}

} // namespace

InAppUpdateService::InAppUpdateService(QUrl baseUrl, UrlOpener *urlOpener, QObject *parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_urlOpener(urlOpener)
{
    setUpNetworkAccess(m_network);
}

InAppUpdateService *InAppUpdateService::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return AppContext::qmlSingleton<InAppUpdateService>(qmlEngine);
}

QUrl InAppUpdateService::versionFileUrl() const
{
    // Stripping the slash makes a base path of /app/ and one of /app give the same address.
    return QUrl(m_baseUrl.toString(QUrl::StripTrailingSlash) + QStringLiteral("/downloads/version.json"));
}

// Compares numbers rather than text, so 1.10.0 is newer than 1.9.0. A part that is not a whole
// number counts as 0 ("1.2.3-beta" reads as 1, 2, 0), short versions are padded ("2" reads as 2,
// 0, 0), and parts after the third are ignored.
bool InAppUpdateService::_isVersionNewer(const QString &latest)
{
    const auto parts = [](const QString &version) {
        QList<int> numbers;
        for (const QString &part : version.split(QLatin1Char('.'))) {
            bool ok = false;
            const int n = part.toInt(&ok);
            numbers.append(ok ? n : 0);
        }
        while (numbers.size() < 3)
            numbers.append(0);
        return numbers;
    };
    const QList<int> candidate = parts(latest);
    const QList<int> running = parts(QString::fromLatin1(runningVersion));
    for (int i = 0; i < 3; ++i) {
        // The first part that differs decides; later parts matter only while the earlier ones are
        // equal.
        if (candidate[i] != running[i])
            return candidate[i] > running[i];
    }
    return false;
}

UpdateDecision InAppUpdateService::decide(const QJsonObject &file, const QUrl &baseUrl)
{
    UpdateDecision d;
    // A file without a version is read as the running version, so only its build can then make it
    // an update.
    d.version = memberText(file, "version", "latest_version").value_or(QString::fromLatin1(runningVersion));
    bool whole = false;
    const int build = memberText(file, "build", "build_number").value_or(QString()).toInt(&whole);
    d.build = whole ? build : 1;
    d.changelog = memberText(file, "changelog", "release_notes").value_or(kDefaultChangelog);
    // The build counts only when the version text is identical. With 1.2.0 build 3 running, 1.2.0
    // build 4 is an update and 1.1.0 build 9 is not.
    d.available = _isVersionNewer(d.version) || (d.version == QLatin1String(runningVersion) && d.build > runningBuild);
    if (d.available) {
        // Read only when there is an update, so an unreadable address cannot fail a check that
        // would not use it.
        const auto url = windowsInstallerUrl(file);
        // Without an address in the file, one is built from the version: 1.4.0 gives
        // /downloads/lumivesta-v1.4.0-setup.exe under the base.
        d.downloadUrl = url ? QUrl(*url)
                            : QUrl(baseUrl.toString(QUrl::StripTrailingSlash) + QStringLiteral("/downloads/lumivesta-v")
                                   + d.version + QStringLiteral("-setup.exe"));
    }
    return d;
}

QCoro::Task<> InAppUpdateService::checkForInAppUpdate(QPointer<QObject> context, bool showNoUpdateToast)
{
    // Taken before the first suspension, because the service may be destroyed while the fetch is
    // pending; members and signals may be used afterwards only if it still holds.
    const auto self = guard(this);
    try {
        co_await _checkDesktopUpdate(context, showNoUpdateToast);
    } catch (const std::exception &e) {
        qCDebug(lcInAppUpdateService).noquote()
            << QStringLiteral("Server update check error: %1").arg(QString::fromUtf8(e.what()));
        if (self && showNoUpdateToast && stillShown(context))
            emit noticeRequested(QStringLiteral("Lumivesta is up to date (v%1).").arg(QLatin1String(runningVersion)));
    }
}

void InAppUpdateService::check(QObject *context, bool showNoUpdateToast)
{
    // The raw pointer becomes a QPointer before the coroutine starts, so a screen destroyed during
    // the fetch reads as null instead of dangling.
    detach(checkForInAppUpdate(QPointer<QObject>(context), showNoUpdateToast), this, lcInAppUpdateService(),
           "Update check");
}

QCoro::Task<> InAppUpdateService::_checkDesktopUpdate(QPointer<QObject> context, bool showNoUpdateToast)
{
    const auto self = guard(this);
    const QUrl url = versionFileUrl();
    qCDebug(lcInAppUpdateService).noquote()
        << QStringLiteral("Checking server %1...").arg(AppConfig::loggableAddress(url));

    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeLimitMs);
    QNetworkReply *reply = m_network.get(request);
    ConnectLimit connectLimit(reply, std::chrono::milliseconds(kTimeLimitMs));
    co_await qCoro(reply).waitForFinished();
    // The reply belongs to this service's network access: gone with it.
    if (!self)
        co_return;

    // Stays 0 when no HTTP answer arrived, which separates a transport error from an error status.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    const QString transportError = status == 0 ? reply->errorString() : QString();
    reply->deleteLater();
    if (status == 0)
        throw std::runtime_error(transportError.toStdString());
    if (status < 200 || status > 299)
        throw std::runtime_error(QStringLiteral("HTTP status %1").arg(status).toStdString());
    // Other 2xx answers, such as 204, and empty bodies end the check without any signal.
    if (status != 200 || body.isEmpty())
        co_return;

    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // A body that is not a JSON object is passed on as an empty one, for which decide falls back
    // to the running version and build 1.
    const UpdateDecision decision = decide(doc.isObject() ? doc.object() : QJsonObject(), m_baseUrl);
    if (decision.available) {
        if (stillShown(context) && !m_isUpdateDialogOpen)
            _showUpdateModal(decision);
    } else if (showNoUpdateToast && stillShown(context)) {
        emit noticeRequested(QStringLiteral("Lumivesta is up to date with the latest version (v%1).")
                                 .arg(QLatin1String(runningVersion)));
    }
}

void InAppUpdateService::_showUpdateModal(const UpdateDecision &decision)
{
    // Set before the signal, so that a handler closing the dialog at once is not overwritten by a
    // late true.
    setDialogOpen(true);
    emit updateDialogRequested(QStringLiteral("New Update Available: v%1").arg(decision.version),
                               decision.changelog + kLaterSentence, decision.downloadUrl);
}

void InAppUpdateService::dialogClosed()
{
    setDialogOpen(false);
}

bool InAppUpdateService::openDownload(const QUrl &url)
{
    // The dialog counts as closed whether or not the address can be opened; the return value tells
    // the caller which it was.
    setDialogOpen(false);
    // Only http(s) addresses are handed to the browser (UrlOpener refuses anything else).
    if (!m_urlOpener || !m_urlOpener->canOpen(url))
        return false;
    return m_urlOpener->open(url);
}

void InAppUpdateService::setDialogOpen(bool open)
{
    // Lets openDownload be followed by dialogClosed with only one change signal.
    if (m_isUpdateDialogOpen == open)
        return;
    m_isUpdateDialogOpen = open;
    emit isUpdateDialogOpenChanged();
}

} // namespace lumivesta
