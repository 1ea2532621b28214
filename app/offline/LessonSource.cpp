/*
 * Decides where a lesson is played from: an online stream or the stored copy served by the local
 * proxy. The stored way looks for a licence in the download entry, then in secure storage, then at
 * the service, and hands its key envelope with the file path to the proxy. The caller may lose
 * interest during a wait, so openStoredCopy asks stillWanted after each one, before it reads a
 * member again. What goes wrong on the stored way comes back as a value, exceptions included.
 */
#include "offline/LessonSource.h"

#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "offline/DownloadManager.h"
#include "offline/DrmStreamProxy.h"
#include "offline/OfflineApi.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace lumivesta {

namespace {

LessonSource::SourceFailure abandoned()
{
    return {LessonSource::SourceFailure::Kind::Abandoned, QString()};
}

} // namespace

QUrl LessonSource::streamUrlFor(const Lesson &lesson, const QUrl &baseUrl)
{
    QString address = lesson.streamUrl;
    if (address.isEmpty()) {
        // Both values go in with one arg call: chained calls could take an escape in the subject,
        // such as %2F, for the place marker %2. Encoding keeps an id like a&b from splitting the
        // query.
        address = QStringLiteral("/api/video/stream?subject=%1&videoId=%2")
                      .arg(QString::fromLatin1(QUrl::toPercentEncoding(lesson.subject)),
                           QString::fromLatin1(QUrl::toPercentEncoding(lesson.videoId)));
    }
    // Also true of https. Other addresses are joined to the base with a slash between: video/7 and
    // /video/7 give the same result.
    if (address.startsWith(QLatin1String("http")))
        return QUrl(address);
    const QString base = baseUrl.toString(QUrl::StripTrailingSlash);
    return QUrl(base + (address.startsWith(QLatin1Char('/')) ? address : QLatin1Char('/') + address));
}

QCoro::Task<LessonSource::Choice> LessonSource::choose(Lesson lesson, bool isOfflineMode, bool forceOnline,
                                                       std::function<bool()> stillWanted)
{
    const bool stored = m_services.downloads && m_services.downloads->isDownloaded(lesson.subject, lesson.videoId);
    if (!playsStoredCopy(stored, isOfflineMode, forceOnline))
        co_return StreamSource{streamUrlFor(lesson, m_services.baseUrl)};
    try {
        // openStoredCopy takes references; they stay valid over its waits because this frame owns
        // both values until it returns.
        co_return co_await openStoredCopy(lesson, stillWanted);
    } catch (const std::exception &e) {
        co_return SourceFailure{SourceFailure::Kind::Failed, QString::fromUtf8(e.what())};
    }
}

QCoro::Task<LessonSource::Choice> LessonSource::openStoredCopy(const Lesson &lesson,
                                                               const std::function<bool()> &stillWanted)
{
    const auto item = m_services.downloads ? m_services.downloads->getItem(lesson.subject, lesson.videoId)
                                           : std::nullopt;
    if (!item)
        co_return SourceFailure{SourceFailure::Kind::NoEntry, QStringLiteral("Download metadata not found")};

    std::optional<DrmLicenseModel> license = item->license;
    if (!license && m_services.storage) {
        license = co_await storedLicense(*m_services.storage, lesson.subject, lesson.videoId);
        if (!stillWanted())
            co_return abandoned();
    }
    // Asked only when neither place had a licence. An unsuccessful answer is no error here: the
    // licence stays empty and the proxy is given an empty key text.
    if (!license && m_services.offlineApi && m_services.devices) {
        const DeviceInfo info = co_await m_services.devices->getDeviceInfo();
        if (!stillWanted())
            co_return abandoned();
        // Held here: the client must outlive its call even when the caller goes meanwhile.
        const std::shared_ptr<OfflineApi> offlineApi = m_services.offlineApi;
        const auto fetched = co_await offlineApi->getDrmLicense(info.deviceFingerprint, lesson.subject, lesson.videoId);
        if (!stillWanted())
            co_return abandoned();
        if (fetched.success && fetched.data) {
            license = fetched.data;
            // Kept so that the next playback can find the licence in storage without asking the
            // service.
            if (m_services.storage) {
                co_await keepLicense(*m_services.storage, lesson.subject, lesson.videoId, *license);
                if (!stillWanted())
                    co_return abandoned();
            }
        }
    }
    if (!m_services.proxy)
        co_return SourceFailure{SourceFailure::Kind::NoProxy,
                                QStringLiteral("The local stream server is not available")};
    // Arguments are named values: g++ 12 destroys a temporary made inside a co_await
    // expression twice, which frees a shared string under its other owners.
    const QString filePath = item->localEncPath;
    const QString keyMaterial = license ? license->keyEnvelope : QString();
    // A weak pointer of its own, since the proxy may be destroyed while the session opens; it is
    // tested again before endSession.
    const QPointer<DrmStreamProxy> proxy = m_services.proxy;
    const QString address = co_await proxy->preparePlaybackSession(filePath, keyMaterial);
    if (!stillWanted()) {
        // Nothing will play it, so the content key and the decoded bytes go now rather than
        // whenever another lesson happens to open.
        if (proxy)
            proxy->endSession(address);
        co_return abandoned();
    }
    co_return StoredSource{address};
}

QCoro::Task<std::optional<DrmLicenseModel>> LessonSource::storedLicense(SecureStorageService &storage, QString subject,
                                                                        QString videoId)
{
    const QString licenseKey = keys::drmLicense(subject, videoId);
    // Read outside the try: an exception from storage reaches choose as a failure, while an
    // unreadable record lets openStoredCopy ask the service.
    const std::optional<QString> record = co_await storage.read(licenseKey);
    if (!record)
        co_return std::nullopt;
    try {
        const QJsonDocument doc = QJsonDocument::fromJson(record->toUtf8());
        // Malformed text gives a null document rather than an exception, so it fails this test and
        // counts as none.
        if (doc.isObject())
            co_return DrmLicenseModel::fromJson(doc.object());
    } catch (const std::exception &) {
        // an unreadable record counts as none
    }
    co_return std::nullopt;
}

QCoro::Task<> LessonSource::keepLicense(SecureStorageService &storage, QString subject, QString videoId,
                                        DrmLicenseModel license)
{
    // Must be the key storedLicense reads, and the text one that DrmLicenseModel::fromJson takes
    // back.
    const QString licenseKey = keys::drmLicense(subject, videoId);
    const QString licenseText = QString::fromUtf8(license.toJsonText());
    co_await storage.write(licenseKey, licenseText);
}

} // namespace lumivesta
