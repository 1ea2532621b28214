#include "offline/DownloadManager.h"

#include "core/AppContext.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "core/Tasks.h"
#include "core/AwaitSignals.h"
#include "offline/LessonSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkInformation>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QVariant>
#include <limits>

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
        e.retryInSeconds = 0;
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
    if (bytes < m_bytes) {
        reset(bytes, nowMs);
        return std::nullopt;
    }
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
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9\u00B9\u00B2\u00B3]|LPT[0-9\u00B9\u00B2\u00B3]) *(\\.|$)"),
        QRegularExpression::CaseInsensitiveOption);
    return !device.match(id).hasMatch();
}

DownloadManager::DownloadManager(SecureStorageService &storage, DeviceService &devices, std::unique_ptr<OfflineApi> api,
                                 QString documentsFolder, QObject *parent)
    : QObject(parent), m_storage(storage), m_devices(devices), m_api(std::move(api)),
      m_documentsFolder(std::move(documentsFolder)), m_list(new DownloadListModel(this))
{
    m_clock.start();
    m_waitClock.start();
    m_now = [this] { return m_clock.elapsed(); };
    m_freeSpace = fileSystemFreeSpace;
    // The row's "retrying in {n}s" counts down while a transfer waits.
    m_countdown = new QTimer(this);
    m_countdown->setInterval(250);
    connect(m_countdown, &QTimer::timeout, this, &DownloadManager::tickRetryCountdowns);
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
    Q_EMIT initializedChanged();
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
        finishChapterLesson(key, false, refused.errorText);
        notify();
        co_return;
    }

    // One transfer per file: a start while one runs is ignored; a start while a cancelled
    // one is still closing its file waits for it, then goes on.
    while (true) {
        if (isDownloaded(video.subject, video.videoId)) {
            log(QStringLiteral("Video %1 is already downloaded.").arg(key));
            finishChapterLesson(key, true, {});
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
    item.retryInSeconds = 0;
    m_list->put(item);
    notify();

    auto handle = std::make_shared<CancelHandle>();
    const int student = m_student;
    m_transfers.insert(key, handle);
    m_active.insert(key);
    m_turn.insert(key, m_nextTurn++);

    try {
        // Stored before any byte comes: an app that crashes mid-transfer finds the entry at
        // its next start and continues it.
        co_await saveIndex();
        if (!self)
            co_return;
        int retries = 0;
        qint64 firstFailure = -1;
        bool holding = false;
        while (true) {
            if (!holding) {
                co_await takeSlot(key, handle);
                if (!self)
                    co_return;
                holding = true;
            }
            update(key, [](DownloadItem &e) {
                e.status = DownloadStatus::downloading;
                e.retryInSeconds = 0;
            });
            notify();

            auto attempt = std::make_shared<CancelHandle>();
            m_slots.insert(key, attempt);
            const int link = handle->onCancel([attempt] { attempt->cancel(); });
            auto progressed = std::make_shared<bool>(false);
            std::exception_ptr failure;
            try {
                auto once = transferOnce(video, path, attempt, progressed);
                co_await std::move(once);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            handle->removeCallback(link);
            if (!failure)
                break;

            // What comes next is decided here and done below: no co_await in a handler.
            const bool sentBack = m_sentBack.contains(key);
            bool requeue = false;
            qint64 wait = 0;
            try {
                std::rethrow_exception(failure);
            } catch (const TransferCancelled &) {
                if (handle->isCancelled() || !sentBack)
                    throw;
                requeue = true;
            } catch (const RetryableTransferError &e) {
                if (handle->isCancelled())
                    throw TransferCancelled();
                if (sentBack) {
                    requeue = true;
                } else {
                    // A try that brought bytes starts the run of tries again: a long lesson on a
                    // line that drops now and then is never given up for the drops of an hour.
                    if (*progressed) {
                        retries = 0;
                        firstFailure = -1;
                    }
                    const qint64 now = m_waitClock.elapsed();
                    if (firstFailure < 0)
                        firstFailure = now;
                    wait = e.retryAfterMs.value_or(m_retry.delayBefore(retries));
                    if (now + wait - firstFailure > m_retry.giveUpAfterMs)
                        throw;
                    ++retries;
                    log(QStringLiteral("Download of %1 failed (%2); trying again in %3 ms")
                            .arg(key, QString::fromUtf8(e.what()))
                            .arg(wait));
                }
            }
            if (!requeue) {
                // The slot stays taken while it waits: the queue does not move for a line that is down.
                auto waiting = std::make_shared<CancelHandle>();
                m_slots.insert(key, waiting);
                co_await waitBeforeRetry(key, handle, waiting, wait);
                if (!self)
                    co_return;
                requeue = m_sentBack.contains(key);
            }
            if (requeue) {
                releaseSlot(key);
                holding = false;
                update(key, [](DownloadItem &e) {
                    e.status = DownloadStatus::queued;
                    e.speedText.clear();
                    e.retryInSeconds = 0;
                });
                notify();
            }
        }

        const QFileInfo file(path);
        if (m_list->find(key)) {
            if (file.exists() && file.size() > kMinimumLessonBytes) {
                update(key, [](DownloadItem &e) {
                    e.status = DownloadStatus::completed;
                    e.progress = 1.0;
                    e.downloadedAt = QDateTime::currentDateTime();
                    e.speedText.clear();
                    e.retryInSeconds = 0;
                });
                log(QStringLiteral("Download complete for %1").arg(key));
                finishChapterLesson(key, true, {});
            } else {
                if (file.exists())
                    removeLessonFile(path);
                fail(key, failedBecause("the lesson file came in too short"));
            }
        }
    } catch (const TransferCancelled &) {
        if (!self)
            co_return;
        // An app that closes keeps its transfers as they were, so that they continue at the next start.
        if (!m_shuttingDown)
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

    releaseSlot(key);
    m_retryAt.remove(key);
    m_turn.remove(key);
    // The table keeps only the handle of the transfer that runs: a pause already took ours.
    if (m_transfers.value(key) == handle)
        m_transfers.remove(key);
    // A transfer that a sign-out ended writes nothing: the index it would write back was
    // removed with the rest of the student's data.
    if (student == m_student) {
        co_await saveIndex();
        if (!self)
            co_return;
    }
    m_active.remove(key);
    Q_EMIT transferClosed(key);
    notify();
}

QCoro::Task<> DownloadManager::fetchLicense(OfflineLesson video)
{
    const QPointer<DownloadManager> self(this);
    const QString key = DownloadItem::entryKey(video.subject, video.videoId);
    const int student = m_student;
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
    const ApiResponse<DrmLicenseModel> license = co_await m_api->getDrmLicense(fingerprint, video.subject,
                                                                               video.videoId);
    if (!self)
        co_return;
    if (student != m_student)
        throw TransferCancelled();
    if (license.success && license.data) {
        update(key, [&](DownloadItem &e) { e.license = *license.data; });
        try {
            co_await LessonSource::keepLicense(m_storage, video.subject, video.videoId, *license.data);
        } catch (const std::exception &e) {
            log(QStringLiteral("Warning: Could not pre-fetch license: %1").arg(QString::fromUtf8(e.what())));
        }
    } else {
        log(QStringLiteral("Warning: Could not pre-fetch license: %1").arg(license.error));
    }
}

QCoro::Task<> DownloadManager::transferOnce(OfflineLesson video, QString path, std::shared_ptr<CancelHandle> attempt,
                                            std::shared_ptr<bool> progressed)
{
    const QPointer<DownloadManager> self(this);
    const QString key = DownloadItem::entryKey(video.subject, video.videoId);
    // A licence that could not be had on an earlier try (the network was down) is asked again.
    // Read before the wait: the table's storage moves as entries come and go.
    QString title = video.title;
    bool needsLicense = false;
    if (const DownloadItem *entry = m_list->find(key)) {
        title = entry->title;
        needsLicense = !entry->license;
    }
    if (needsLicense) {
        co_await fetchLicense(video);
        if (!self)
            co_return;
    }
    if (attempt->isCancelled())
        throw TransferCancelled();

    // The speed counts only what this try brings: the part already on disk is not news.
    const QFileInfo existing(path);
    const qint64 start = existing.exists() ? existing.size() : 0;
    auto sampler = std::make_shared<SpeedSampler>();
    sampler->reset(start, m_now());
    // Built before the call and the task awaited apart: g++ 12 destroys a converted
    // temporary argument twice when the call sits inside the co_await expression.
    OfflineApi::ProgressCallback progress = [self, key, sampler, attempt, progressed, start](qint64 bytes,
                                                                                             qint64 total) {
        if (!self || attempt->isCancelled())
            return;
        if (bytes > start)
            *progressed = true;
        self->onProgress(key, *sampler, bytes, total);
    };
    OfflineApi::WriteCheck roomCheck = [self, title](qint64 bytes) {
        if (self)
            self->ensureRoomFor(title, bytes);
    };
    auto transfer = m_api->downloadEncryptedVideo(attempt, video.downloadUrl, progress, path, roomCheck);
    co_await std::move(transfer);
}

QCoro::Task<> DownloadManager::takeSlot(QString key, std::shared_ptr<CancelHandle> handle)
{
    const QPointer<DownloadManager> self(this);
    const quint64 turn = m_turn.value(key);
    m_queue.insert(turn, key);
    while (true) {
        if (!self)
            throw TransferCancelled();
        if (handle->isCancelled()) {
            m_queue.remove(turn);
            throw TransferCancelled();
        }
        // First come, first served: the earliest asked of those waiting takes a free slot.
        if (int(m_slots.size() - m_sentBack.size()) < slotLimit() && m_queue.first() == key) {
            m_queue.remove(turn);
            m_slots.insert(key, nullptr);
            if (!m_queue.isEmpty() && int(m_slots.size() - m_sentBack.size()) < slotLimit())
                Q_EMIT transferWake(); // the next in line may take one too
            co_return;
        }
        co_await AnySignal(this, -1, &DownloadManager::transferWake);
    }
}

void DownloadManager::releaseSlot(const QString &key)
{
    if (!m_slots.remove(key))
        return;
    m_sentBack.remove(key);
    Q_EMIT transferWake();
}

void DownloadManager::enforceSlotLimit()
{
    while (int(m_slots.size() - m_sentBack.size()) > slotLimit()) {
        // The last asked gives way first: the queue keeps the order the student asked in.
        QString latest;
        for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
            if (!m_sentBack.contains(it.key()) && (latest.isEmpty() || m_turn.value(it.key()) > m_turn.value(latest)))
                latest = it.key();
        }
        if (latest.isEmpty())
            break;
        log(QStringLiteral("Download of %1 waits in the queue again").arg(latest));
        m_sentBack.insert(latest);
        if (const auto &running = m_slots.value(latest))
            running->cancel();
    }
    Q_EMIT transferWake();
}

void DownloadManager::setMaxParallelDownloads(int count)
{
    m_maxParallel = std::clamp(count, kMinParallelDownloads, kMaxParallelDownloads);
    enforceSlotLimit();
}

void DownloadManager::setStreaming(bool streaming)
{
    if (m_streaming == streaming)
        return;
    m_streaming = streaming;
    enforceSlotLimit();
}

QCoro::Task<> DownloadManager::waitBeforeRetry(QString key, std::shared_ptr<CancelHandle> handle,
                                               std::shared_ptr<CancelHandle> waiting, qint64 ms)
{
    const QPointer<DownloadManager> self(this);
    const int network = m_networkBack;
    const qint64 at = m_waitClock.elapsed() + std::max<qint64>(ms, 0);
    m_retryAt.insert(key, at);
    tickRetryCountdowns();
    notify();
    while (true) {
        if (handle->isCancelled()) {
            m_retryAt.remove(key);
            throw TransferCancelled();
        }
        const qint64 left = at - m_waitClock.elapsed();
        if (left <= 0 || waiting->isCancelled() || m_networkBack != network)
            break;
        co_await AnySignal(this, int(std::min<qint64>(left, std::numeric_limits<int>::max())),
                           &DownloadManager::transferWake);
        if (!self)
            co_return;
    }
    m_retryAt.remove(key);
    tickRetryCountdowns();
}

void DownloadManager::tickRetryCountdowns()
{
    const qint64 now = m_waitClock.elapsed();
    bool changed = false;
    for (auto it = m_retryAt.cbegin(); it != m_retryAt.cend(); ++it) {
        const int seconds = int(std::max<qint64>(1, (it.value() - now + 999) / 1000));
        const DownloadItem *e = m_list->find(it.key());
        if (e && e->retryInSeconds != seconds) {
            update(it.key(), [seconds](DownloadItem &item) { item.retryInSeconds = seconds; });
            changed = true;
        }
    }
    if (m_retryAt.isEmpty())
        m_countdown->stop();
    else if (!m_countdown->isActive())
        m_countdown->start();
    if (changed)
        notify();
}

void DownloadManager::retryWaitingNow()
{
    if (m_retryAt.isEmpty())
        return;
    log(QStringLiteral("The network is back: waiting downloads try again now"));
    ++m_networkBack;
    Q_EMIT transferWake();
}

void DownloadManager::watchNetwork()
{
    // Where the platform tells of the network (NetworkManager on Linux, the system's list
    // on Windows), a connection that comes back ends the waits at once.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) {
        log(QStringLiteral("No network information on this system: waiting downloads keep their times"));
        return;
    }
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return;
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability r) {
        if (r == QNetworkInformation::Reachability::Online || r == QNetworkInformation::Reachability::Site
            || r == QNetworkInformation::Reachability::Local)
            retryWaitingNow();
    });
}

void DownloadManager::continueInterrupted(
    const std::function<std::optional<OfflineLesson>(const DownloadItem &)> &lessonFor)
{
    if (!m_initialized)
        return;
    for (const DownloadItem &item : m_list->items()) {
        if ((item.status != DownloadStatus::queued && item.status != DownloadStatus::downloading)
            || m_transfers.contains(item.key()) || m_active.contains(item.key()))
            continue;
        const std::optional<OfflineLesson> lesson = lessonFor(item);
        if (!lesson)
            continue;
        log(QStringLiteral("Continuing the download of %1").arg(item.key()));
        detach(startDownload(*lesson), this, lcDownloadManager(), "Continuing a download");
    }
}

void DownloadManager::startChapter(const QString &chapterTitle, const QList<OfflineLesson> &lessons)
{
    Chapter chapter{chapterTitle, {}, {}};
    for (const OfflineLesson &lesson : lessons)
        chapter.keys << DownloadItem::entryKey(lesson.subject, lesson.videoId);
    if (!chapter.keys.isEmpty())
        m_chapters.append(chapter);
    for (const OfflineLesson &lesson : lessons)
        detach(startDownload(lesson), this, lcDownloadManager(), "Chapter download");
}

void DownloadManager::finishChapterLesson(const QString &key, bool stored, const QString &reason)
{
    for (qsizetype i = 0; i < m_chapters.size();) {
        Chapter &chapter = m_chapters[i];
        if (!chapter.keys.contains(key)) {
            ++i;
            continue;
        }
        if (!stored) {
            const DownloadItem *e = m_list->find(key);
            const QString title = e ? e->title : key;
            const QString chapterTitle = chapter.title;
            m_chapters.removeAt(i);
            Q_EMIT chapterFailed(chapterTitle, title, reason);
            continue;
        }
        chapter.stored.insert(key);
        if (chapter.stored.size() >= chapter.keys.size()) {
            const QString chapterTitle = chapter.title;
            const int count = int(chapter.keys.size());
            m_chapters.removeAt(i);
            Q_EMIT chapterReady(chapterTitle, count);
            continue;
        }
        ++i;
    }
}

void DownloadManager::dropFromChapters(const QString &key)
{
    for (Chapter &chapter : m_chapters) {
        chapter.keys.removeAll(key);
        chapter.stored.remove(key);
    }
    // A chapter whose other lessons are all stored is done now; an emptied one says nothing.
    for (qsizetype i = 0; i < m_chapters.size();) {
        const Chapter chapter = m_chapters.at(i);
        if (chapter.keys.isEmpty()) {
            m_chapters.removeAt(i);
        } else if (chapter.stored.size() >= chapter.keys.size()) {
            m_chapters.removeAt(i);
            Q_EMIT chapterReady(chapter.title, int(chapter.keys.size()));
        } else {
            ++i;
        }
    }
}

QString DownloadManager::chapterReadyText(const QString &chapterTitle, int lessonCount)
{
    return lessonCount == 1
               ? QStringLiteral("1 lecture of \"%1\" is ready offline").arg(chapterTitle)
               : QStringLiteral("%1 lectures of \"%2\" are ready offline").arg(lessonCount).arg(chapterTitle);
}

QString DownloadManager::chapterFailedText(const QString &lessonTitle, const QString &reason)
{
    // The row's reason begins "Download failed: ", which the sentence already says.
    QString why = reason;
    const QString prefix = QStringLiteral("Download failed: ");
    if (why.startsWith(prefix))
        why = why.mid(prefix.size());
    return QStringLiteral("\"%1\" could not be downloaded: %2").arg(lessonTitle, why);
}

void DownloadManager::fail(const QString &key, const QString &message)
{
    if (!m_list->find(key))
        return;
    update(key, [&](DownloadItem &e) {
        e.status = DownloadStatus::failed;
        e.speedText.clear();
        e.errorText = message;
        e.retryInSeconds = 0;
    });
    Q_EMIT downloadFailed(key, message);
    finishChapterLesson(key, false, message);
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
    m_list->update(
        key,
        [&](DownloadItem &e) {
            e.downloadedBytes = bytes;
            e.totalBytes = total;
            if (total > 0)
                e.progress = std::clamp(double(bytes) / double(total), 0.0, 1.0);
            if (speed)
                e.speedText = *speed;
        },
        announce);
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
    // A transfer waiting in the queue or to try again hears of it now.
    Q_EMIT transferWake();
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
    dropFromChapters(key);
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
    m_chapters.clear();
    Q_EMIT transferWake();
    m_list->clear();
    notify();
    // Their lesson files go too: with the index gone nothing could list or remove them.
    detach(removeStudentFiles(m_active), this, lcDownloadManager(), "Removing the lesson files");
}

QCoro::Task<> DownloadManager::removeStudentFiles(QSet<QString> closing)
{
    const QPointer<DownloadManager> self(this);
    ++m_removals;
    const auto done = qScopeGuard([&] {
        if (!self)
            return;
        --m_removals;
        Q_EMIT studentFilesRemoved();
    });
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

QCoro::Task<> DownloadManager::shutdown()
{
    const auto self = guard(this);
    m_shuttingDown = true;
    while (self) {
        // A start that waited for a closing transfer of its file may begin a new one meanwhile.
        for (const auto &handle : std::as_const(m_transfers))
            handle->cancel();
        Q_EMIT transferWake();
        if (m_active.isEmpty() && m_removals == 0)
            co_return;
        co_await AnySignal(this, -1, &DownloadManager::transferClosed, &DownloadManager::studentFilesRemoved);
    }
}

} // namespace lumivesta
