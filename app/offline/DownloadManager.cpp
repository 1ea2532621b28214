#include "offline/DownloadManager.h"

#include "core/AppContext.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "core/Tasks.h"
#include "core/AwaitSignals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QVariant>

Q_LOGGING_CATEGORY(lcDownloadManager, "DownloadManager")

namespace lumivesta {

namespace {

void log(const QString &line)
{
    qCDebug(lcDownloadManager).noquote() << line;
}

// A transfer that ended without its file: the entry's new status, and no speed any more.
std::function<void(DownloadItem &)> stopped(DownloadStatus status)
{
    return [status](DownloadItem &e) {
        e.status = status;
        e.speedText.clear();
    };
}

QString failedBecause(const char *reason)
{
    return QStringLiteral("Download failed: %1").arg(QString::fromUtf8(reason));
}

qint64 fileSystemFreeSpace(const QString &folder)
{
    // A new reading each time: the figure changes as lessons are written.
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

} // namespace

std::optional<QString> SpeedSampler::sample(qint64 bytes, qint64 nowMs)
{
    const qint64 elapsed = nowMs - m_timeMs;
    if (elapsed < kMinIntervalMs)
        return std::nullopt;
    const double kilobytesPerSecond = (double(bytes - m_bytes) / 1024.0) / (double(elapsed) / 1000.0);
    reset(bytes, nowMs);
    return format(kilobytesPerSecond);
}

QString SpeedSampler::format(double kilobytesPerSecond)
{
    if (kilobytesPerSecond > 1024)
        return QString::number(kilobytesPerSecond / 1024.0, 'f', 1) + QStringLiteral(" MB/s");
    return QString::number(kilobytesPerSecond, 'f', 0) + QStringLiteral(" KB/s");
}

bool isSafeLessonId(const QString &id)
{
    if (id.contains(QLatin1String("..")))
        return false;
    // Separators, the drive colon (also of an alternate data stream), wildcards, redirection
    // marks and control characters: none of them is allowed in a Windows file name.
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    for (const QChar c : id) {
        if (c.unicode() < 0x20 || refused.contains(c))
            return false;
    }
    // Windows drops a trailing dot or space, so the file would get another name.
    if (id.endsWith(QLatin1Char('.')) || id.endsWith(QLatin1Char(' ')))
        return false;
    // A device name (with any extension, spaces before it, in any case) opens the device, not a
    // file. The subject begins the stored name "{subject}_{videoId}.enc", so one such as
    // "nul.txt" would make the whole name a device; a video id never begins it, but the ids
    // share one rule.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9\u00B9\u00B2\u00B3]|LPT[0-9\u00B9\u00B2\u00B3]) *(\\.|$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    return !device.match(id).hasMatch();
}

DownloadManager::DownloadManager(SecureStorageService &storage, DeviceService &devices, std::unique_ptr<OfflineApi> api,
                                 QString documentsFolder, QObject *parent)
    : QObject(parent), m_storage(storage), m_devices(devices), m_api(std::move(api)),
      m_documentsFolder(std::move(documentsFolder)), m_list(new DownloadListModel(this))
{
    m_clock.start();
    m_now = [this] { return m_clock.elapsed(); };
    m_freeSpace = fileSystemFreeSpace;
}

DownloadManager::~DownloadManager()
{
    for (const auto &handle : std::as_const(m_transfers))
        handle->cancel();
}

DownloadManager *DownloadManager::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return AppContext::qmlSingleton<DownloadManager>(qmlEngine);
}

QCoro::Task<> DownloadManager::init()
{
    if (m_initialized)
        co_return;
    if (m_initializing) {
        // The splash and an early start may both ask; the second waits for the first.
        const QPointer<DownloadManager> self(this);
        while (self && !m_initialized)
            co_await AnySignal(this, -1, &DownloadManager::downloadsChanged);
        co_return;
    }
    m_initializing = true;
    if (m_documentsFolder.isEmpty()) {
        // Never a folder at the file system's root: without a documents folder nothing is stored.
        log(QStringLiteral("No documents folder: offline lessons cannot be stored"));
    } else {
        m_folder = m_documentsFolder + QStringLiteral("/secure_videos");
        if (!QDir().mkpath(m_folder))
            log(QStringLiteral("Cannot create the storage folder %1").arg(m_folder));
    }

    const QPointer<DownloadManager> self(this);
    try {
        const QString indexKey = QString::fromLatin1(keys::offlineDownloadIndex);
        const std::optional<QString> text = co_await m_storage.read(indexKey);
        if (!self)
            co_return;
        if (text && !text->isEmpty()) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
            if (error.error != QJsonParseError::NoError)
                throw RecordFormatError(error.errorString().toStdString());
            if (!doc.isArray())
                throw RecordFormatError("the index is not a JSON array");
            for (const QJsonValue &value : doc.array()) {
                if (!value.isObject())
                    throw RecordFormatError("an index entry is not a JSON object");
                const DownloadItem item = DownloadItem::fromJson(value.toObject());
                if (QFileInfo::exists(item.localEncPath))
                    m_list->put(item);
            }
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("Error reading download index: %1").arg(QString::fromUtf8(e.what())));
    }
    m_initialized = true;
    m_initializing = false;
    notify();
}

std::optional<DownloadItem> DownloadManager::getItem(const QString &subject, const QString &videoId) const
{
    const DownloadItem *item = m_list->find(DownloadItem::entryKey(subject, videoId));
    if (!item)
        return std::nullopt;
    return *item;
}

bool DownloadManager::isDownloaded(const QString &subject, const QString &videoId) const
{
    const auto item = getItem(subject, videoId);
    return item && item->status == DownloadStatus::completed;
}

QCoro::Task<> DownloadManager::startDownload(OfflineLesson video)
{
    // The manager lives as long as the process; a test or a shutdown that ends it earlier must
    // not have a transfer come back to freed memory.
    const QPointer<DownloadManager> self(this);
    co_await init();
    if (!self)
        co_return;
    const QString key = DownloadItem::entryKey(video.subject, video.videoId);

    const bool safe = isSafeLessonId(video.subject) && isSafeLessonId(video.videoId);
    if (!safe || m_folder.isEmpty()) {
        log(safe ? QStringLiteral("Refused lesson %1: there is no storage folder").arg(key)
                 : QStringLiteral("Refused lesson %1: its ids would leave the storage folder").arg(key));
        DownloadItem refused;
        refused.videoId = video.videoId;
        refused.subject = video.subject;
        refused.title = video.title;
        refused.filename = video.filename;
        refused.durationSeconds = video.durationSeconds;
        refused.status = DownloadStatus::failed;
        refused.progress = 0.0;
        refused.errorText = safe ? failedBecause("there is no folder to keep lessons in on this computer")
                                 : failedBecause("this lesson's name cannot be used for a file");
        m_list->put(refused);
        Q_EMIT downloadFailed(key, refused.errorText);
        notify();
        co_return;
    }

    // One transfer per file: a start while one runs is ignored; a start while a cancelled
    // one is still closing its file waits for it, then goes on.
    while (true) {
        if (isDownloaded(video.subject, video.videoId)) {
            log(QStringLiteral("Video %1 is already downloaded.").arg(key));
            co_return;
        }
        if (m_transfers.contains(key)) {
            log(QStringLiteral("Download of %1 is already running.").arg(key));
            co_return;
        }
        if (!m_active.contains(key))
            break;
        co_await waitUntilClosed(key);
        if (!self)
            co_return;
    }

    const QString path = m_folder + QLatin1Char('/') + key + QStringLiteral(".enc");
    DownloadItem item;
    if (const DownloadItem *existing = m_list->find(key)) {
        item = *existing;
    } else {
        item.videoId = video.videoId;
        item.subject = video.subject;
        item.title = video.title;
        item.filename = video.filename;
        item.durationSeconds = video.durationSeconds;
        item.progress = 0.0;
        item.localEncPath = path;
    }
    item.status = DownloadStatus::queued;
    item.errorText.clear();
    m_list->put(item);
    notify();

    auto handle = std::make_shared<CancelHandle>();
    m_transfers.insert(key, handle);
    m_active.insert(key);
    update(key, [](DownloadItem &e) { e.status = DownloadStatus::downloading; });
    notify();

    const int student = m_student;
    try {
        QString fingerprint;
        try {
            const DeviceInfo info = co_await m_devices.getDeviceInfo();
            fingerprint = info.deviceFingerprint;
        } catch (const std::exception &e) {
            // Without a fingerprint the service refuses the licence; the transfer still runs.
            qCWarning(lcDownloadManager).noquote() << "Could not read the device fingerprint:" << e.what();
        }
        if (!self)
            co_return;
        const ApiResponse<DrmLicenseModel> license = co_await m_api->getDrmLicense(fingerprint, video.subject, video.videoId);
        if (!self)
            co_return;
        if (student != m_student)
            throw TransferCancelled();
        if (license.success && license.data) {
            update(key, [&](DownloadItem &e) { e.license = *license.data; });
            try {
                const QString licenseKey = keys::drmLicense(video.subject, video.videoId);
                const QString licenseText = QString::fromUtf8(license.data->toJsonText());
                co_await m_storage.write(licenseKey, licenseText);
                if (!self)
                    co_return;
            } catch (const std::exception &e) {
                log(QStringLiteral("Warning: Could not pre-fetch license: %1").arg(QString::fromUtf8(e.what())));
            }
        } else {
            log(QStringLiteral("Warning: Could not pre-fetch license: %1").arg(license.error));
        }
        if (handle->isCancelled())
            throw TransferCancelled();

        auto sampler = std::make_shared<SpeedSampler>();
        sampler->reset(0, m_now());
        // Built before the call and the task awaited apart: g++ 12 destroys a converted
        // temporary argument twice when the call sits inside the co_await expression.
        OfflineApi::ProgressCallback progress = [self, key, sampler, handle](qint64 bytes, qint64 total) {
            if (self && !handle->isCancelled())
                self->onProgress(key, *sampler, bytes, total);
        };
        OfflineApi::WriteCheck roomCheck = [self, title = item.title](qint64 bytes) {
            if (self)
                self->ensureRoomFor(title, bytes);
        };
        auto transfer = m_api->downloadEncryptedVideo(handle, video.downloadUrl, progress, path, roomCheck);
        co_await std::move(transfer);
        if (!self)
            co_return;

        const QFileInfo file(path);
        if (m_list->find(key)) {
            if (file.exists() && file.size() > kMinimumLessonBytes) {
                update(key, [](DownloadItem &e) {
                    e.status = DownloadStatus::completed;
                    e.progress = 1.0;
                    e.downloadedAt = QDateTime::currentDateTime();
                    e.speedText.clear();
                });
                log(QStringLiteral("Download complete for %1").arg(key));
            } else {
                if (file.exists())
                    removeLessonFile(path);
                fail(key, failedBecause("the lesson file came in too short"));
            }
        }
    } catch (const TransferCancelled &) {
        if (!self)
            co_return;
        update(key, stopped(DownloadStatus::paused));
    } catch (const NotEnoughSpace &e) {
        if (!self)
            co_return;
        fail(key, QString::fromUtf8(e.what()));
        log(QStringLiteral("Download refused for %1: not enough free space").arg(key));
    } catch (const TransferError &e) {
        if (!self)
            co_return;
        fail(key, failedBecause(e.what()));
        log(QStringLiteral("Download error for %1: %2").arg(key, QString::fromUtf8(e.what())));
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        fail(key, failedBecause(e.what()));
        log(QStringLiteral("Unexpected error: %1").arg(QString::fromUtf8(e.what())));
    }

    // The table keeps only the handle of the transfer that runs: a pause already took ours.
    if (m_transfers.value(key) == handle)
        m_transfers.remove(key);
    co_await saveIndex();
    if (!self)
        co_return;
    m_active.remove(key);
    Q_EMIT transferClosed(key);
    notify();
}

void DownloadManager::fail(const QString &key, const QString &message)
{
    if (!m_list->find(key))
        return;
    update(key, [&](DownloadItem &e) {
        e.status = DownloadStatus::failed;
        e.speedText.clear();
        e.errorText = message;
    });
    Q_EMIT downloadFailed(key, message);
}

QString DownloadManager::notEnoughSpaceText(const QString &title, qint64 needed, qint64 free)
{
    return QStringLiteral("Not enough free space for \"%1\" (%2 needed, %3 free)")
        .arg(title, DownloadItem::megabytesText(needed), DownloadItem::megabytesText(free));
}

void DownloadManager::ensureRoomFor(const QString &title, qint64 bytes) const
{
    const qint64 free = freeSpaceBytes();
    if (free < 0)
        return; // the system cannot tell: a full disk still ends the transfer with a write error
    // The figure named is what must be free, margin included, so that the student can act on it.
    const qint64 needed = bytes + kFreeSpaceMarginBytes;
    if (needed > free)
        throw NotEnoughSpace(notEnoughSpaceText(title, needed, free).toStdString());
}

qint64 DownloadManager::freeSpaceBytes() const
{
    if (m_folder.isEmpty() || !m_freeSpace)
        return -1;
    return m_freeSpace(m_folder);
}

void DownloadManager::removeLessonFile(const QString &path)
{
    // The player may be reading it (and Windows does not remove an open file).
    Q_EMIT removingFile(path);
    QFile file(path);
    if (!file.remove())
        log(QStringLiteral("Error deleting file: %1").arg(file.errorString()));
}

void DownloadManager::onProgress(const QString &key, SpeedSampler &sampler, qint64 bytes, qint64 total)
{
    if (!m_list->find(key))
        return;
    // The screens hear of the bytes with each new speed, at most twice a second.
    const auto speed = sampler.sample(bytes, m_now());
    const auto announce = speed ? DownloadListModel::Announce::now : DownloadListModel::Announce::withNextChange;
    m_list->update(key, [&](DownloadItem &e) {
        e.downloadedBytes = bytes;
        e.totalBytes = total;
        if (total > 0)
            e.progress = std::clamp(double(bytes) / double(total), 0.0, 1.0);
        if (speed)
            e.speedText = *speed;
    }, announce);
    if (speed)
        notify();
}

void DownloadManager::pauseDownload(const QString &subject, const QString &videoId)
{
    const QString key = DownloadItem::entryKey(subject, videoId);
    const auto handle = m_transfers.take(key);
    if (!handle)
        return;
    handle->cancel();
    if (m_list->find(key)) {
        update(key, stopped(DownloadStatus::paused));
        notify();
    }
}

QCoro::Task<> DownloadManager::cancelDownload(QString subject, QString videoId)
{
    co_await deleteDownload(std::move(subject), std::move(videoId));
}

QCoro::Task<> DownloadManager::deleteDownload(QString subject, QString videoId)
{
    pauseDownload(subject, videoId);
    const QString key = DownloadItem::entryKey(subject, videoId);
    const QPointer<DownloadManager> self(this);
    // The stopped transfer closes its file first; only then is the file removed.
    while (m_active.contains(key) && !m_transfers.contains(key)) {
        co_await waitUntilClosed(key);
        if (!self)
            co_return;
    }
    const DownloadItem *e = m_list->find(key);
    if (!e)
        co_return;
    const QString path = e->localEncPath;
    if (!path.isEmpty() && QFileInfo::exists(path))
        removeLessonFile(path);
    try {
        const QString licenseKey = keys::drmLicense(subject, videoId);
        co_await m_storage.remove(licenseKey);
    } catch (const std::exception &error) {
        log(QStringLiteral("Error deleting file: %1").arg(QString::fromUtf8(error.what())));
    }
    if (!self)
        co_return;
    m_list->remove(key);
    co_await saveIndex();
    if (self)
        notify();
}

QCoro::Task<> DownloadManager::restartDownload(OfflineLesson video)
{
    const QString subject = video.subject;
    const QString videoId = video.videoId;
    const QPointer<DownloadManager> self(this);
    co_await deleteDownload(subject, videoId);
    if (self)
        co_await startDownload(std::move(video));
}

QCoro::Task<> DownloadManager::waitUntilClosed(QString key)
{
    const QPointer<DownloadManager> self(this);
    while (self && m_active.contains(key))
        co_await AnySignal(this, -1, &DownloadManager::transferClosed);
}

QList<DownloadItem> DownloadManager::completedDownloads() const
{
    QList<DownloadItem> list;
    for (const DownloadItem &item : m_list->items()) {
        if (item.status == DownloadStatus::completed)
            list << item;
    }
    return list;
}

qint64 DownloadManager::totalDownloadedSizeBytes() const
{
    qint64 total = 0;
    for (const DownloadItem &item : completedDownloads())
        total += item.totalBytes < 1 ? item.downloadedBytes : item.totalBytes;
    return total;
}

QVariantList DownloadManager::completedForQml() const
{
    QVariantList list;
    for (const DownloadItem &item : completedDownloads())
        list << QVariant::fromValue(item);
    return list;
}

QCoro::Task<> DownloadManager::saveIndex()
{
    QByteArray text = "[";
    for (const DownloadItem &item : m_list->items()) {
        if (text.size() > 1)
            text += ',';
        text += item.toJsonText();
    }
    text += ']';
    try {
        const QString indexKey = QString::fromLatin1(keys::offlineDownloadIndex);
        const QString indexText = QString::fromUtf8(text);
        co_await m_storage.write(indexKey, indexText);
    } catch (const std::exception &e) {
        log(QStringLiteral("Error saving download index: %1").arg(QString::fromUtf8(e.what())));
    }
}

// -- sign-out --
void DownloadManager::forgetStudent()
{
    ++m_student;
    // A cancelled transfer finds no entry of its own when it closes.
    for (const auto &handle : std::as_const(m_transfers))
        handle->cancel();
    m_transfers.clear();
    m_list->clear();
    notify();
    // Their lesson files go too: with the index gone nothing could list or remove them.
    detach(removeStudentFiles(m_active), this, lcDownloadManager(), "Removing the lesson files");
}

QCoro::Task<> DownloadManager::removeStudentFiles(QSet<QString> closing)
{
    const QPointer<DownloadManager> self(this);
    // A cancelled transfer closes its file first (Windows does not remove an open file).
    while (self && m_active.intersects(closing))
        co_await AnySignal(this, -1, &DownloadManager::transferClosed);
    if (!self || m_folder.isEmpty())
        co_return;
    // Whoever signed in meanwhile keeps what is theirs: their entries and running transfers.
    QSet<QString> kept;
    for (const DownloadItem &item : m_list->items())
        kept.insert(QFileInfo(item.localEncPath).fileName());
    for (const QString &key : std::as_const(m_active))
        kept.insert(key + QStringLiteral(".enc"));
    const QStringList files = QDir(m_folder).entryList({QStringLiteral("*.enc")}, QDir::Files);
    for (const QString &name : files) {
        if (!kept.contains(name))
            removeLessonFile(m_folder + QLatin1Char('/') + name);
    }
}
// -- end sign-out --

} // namespace lumivesta
