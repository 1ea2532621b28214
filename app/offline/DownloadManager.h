#pragma once

#include "offline/DownloadListModel.h"
#include "offline/OfflineApi.h"
#include "offline/OfflineRecords.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QTimer>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace lumivesta {

class DeviceService;
class SecureStorageService;

// The lesson a download is started for: the fields of a curriculum video that a download
// needs. `from` takes any video record with id, moduleKey, title, filename,
// durationSeconds and downloadUrl.
struct OfflineLesson {
    QString videoId;
    QString subject;
    QString title;
    QString filename;
    qint64 durationSeconds = 0;
    QString downloadUrl;

    template <typename Video>
    static OfflineLesson from(const Video &video)
    {
        return {video.id, video.moduleKey, video.title, video.filename, video.durationSeconds, video.downloadUrl};
    }
};

// Turns transfer progress into a speed text, at most once per 500 ms.
class SpeedSampler {
public:
    static constexpr qint64 kMinIntervalMs = 500;

    void reset(qint64 bytes, qint64 nowMs)
    {
        m_bytes = bytes;
        m_timeMs = nowMs;
    }
    // The new speed text, or nothing when under 500 ms have passed since the last sample
    // (or when the count went back: a server that started the file again).
    std::optional<QString> sample(qint64 bytes, qint64 nowMs);
    static QString format(double kilobytesPerSecond);

private:
    qint64 m_bytes = 0;
    qint64 m_timeMs = 0;
};

// An id from the service used in a file name: one that could leave the storage folder
// (a separator, "..", a drive letter) or that Windows cannot take in a file name (a refused
// character, a trailing dot or space, a device name such as NUL or COM1) is refused.
bool isSafeLessonId(const QString &id);

// The student's offline lessons: the entries, their files and licences, and the transfers.
class DownloadManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool initialized READ isInitialized NOTIFY downloadsChanged)
    // The entries, for the screens; it tells them of each change itself.
    Q_PROPERTY(lumivesta::DownloadListModel *items READ itemModel CONSTANT)
    Q_PROPERTY(QVariantList completedDownloads READ completedForQml NOTIFY downloadsChanged)
    Q_PROPERTY(qint64 totalDownloadedSizeBytes READ totalDownloadedSizeBytes NOTIFY downloadsChanged)
    Q_PROPERTY(QString storageFolder READ storageFolder NOTIFY downloadsChanged)
    // Bytes free for lessons in the storage folder; -1 while there is no folder (before init,
    // or without a documents folder) or when the system cannot tell.
    Q_PROPERTY(qint64 freeSpaceBytes READ freeSpaceBytes NOTIFY downloadsChanged)

public:
    static constexpr qint64 kMinimumLessonBytes = 102400; // a finished file must be longer
    // Left free beside a lesson, so that a full disk never stops the rest of the system.
    static constexpr qint64 kFreeSpaceMarginBytes = 64LL << 20;
    // The bytes free in a folder, or -1 when the system cannot tell.
    using FreeSpaceProbe = std::function<qint64(const QString &folder)>;

    // When a transfer that failed for a passing reason is tried again: after each of the
    // delays in turn, then every `thenEveryMs`, until `giveUpAfterMs` have passed since the
    // first failure of the run (a try that brought bytes starts the run again).
    struct RetryPolicy {
        QList<int> delaysMs{5000, 15000, 45000};
        int thenEveryMs = 120000;
        qint64 giveUpAfterMs = 30LL * 60 * 1000;
        // The wait before try number `attempt` (0 for the first retry).
        int delayBefore(int attempt) const { return attempt < delaysMs.size() ? delaysMs.at(attempt) : thenEveryMs; }
    };
    static constexpr int kDefaultParallelDownloads = 3;
    static constexpr int kMinParallelDownloads = 1;
    static constexpr int kMaxParallelDownloads = 6;

    DownloadManager(SecureStorageService &storage, DeviceService &devices, std::unique_ptr<OfflineApi> api,
                    QString documentsFolder, QObject *parent = nullptr);
    ~DownloadManager() override;

    // The root's instance for QML, created the first time a screen reads it.
    static DownloadManager *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    QCoro::Task<> init();
    std::optional<DownloadItem> getItem(const QString &subject, const QString &videoId) const;
    Q_INVOKABLE bool isDownloaded(const QString &subject, const QString &videoId) const;
    QCoro::Task<> startDownload(OfflineLesson video);
    Q_INVOKABLE void pauseDownload(const QString &subject, const QString &videoId);
    QCoro::Task<> cancelDownload(QString subject, QString videoId);
    QCoro::Task<> deleteDownload(QString subject, QString videoId);
    QCoro::Task<> restartDownload(OfflineLesson video);

    QList<DownloadItem> completedDownloads() const;
    qint64 totalDownloadedSizeBytes() const;
    QList<DownloadItem> items() const { return m_list->items(); }
    DownloadListModel *itemModel() const { return m_list; }
    bool isInitialized() const { return m_initialized; }
    QString storageFolder() const { return m_folder; }
    qint64 freeSpaceBytes() const;
    // True while a transfer of that entry runs (the transfer table holds its handle), also
    // while it waits in the queue or to try again.
    bool isTransferRunning(const QString &key) const { return m_transfers.contains(key); }

    // -- queue and retries --
    void setRetryPolicy(RetryPolicy policy) { m_retry = std::move(policy); }
    const RetryPolicy &retryPolicy() const { return m_retry; }
    // How many lessons transfer at once (clamped to 1..6); the rest wait as queued, in the
    // order they were asked for.
    void setMaxParallelDownloads(int count);
    int maxParallelDownloads() const { return m_maxParallel; }
    // While a lesson streams, its stream keeps priority: at most one transfer runs, and the
    // others go back to the queue (their partial files kept) until it ends.
    Q_INVOKABLE void setStreaming(bool streaming);
    // Transfers actually moving bytes or waiting to try again, queued ones not counted.
    int transfersHoldingASlot() const { return int(m_slots.size()); }
    // The network came back: every transfer waiting to try again tries now.
    void retryWaitingNow();
    // Has the platform's network information end the waits when the connection comes back.
    void watchNetwork();
    // After sign-in: entries that an earlier run left queued or downloading (the app closed
    // or crashed) continue by themselves; paused ones stay paused. `lessonFor` finds the
    // lesson of an entry (its address is the curriculum's); an entry it does not find waits
    // for the next call.
    void continueInterrupted(const std::function<std::optional<OfflineLesson>(const DownloadItem &)> &lessonFor);
    // Starts every lesson of a chapter and tells, once, when all of them are stored or one
    // has failed for good (chapterReady, chapterFailed).
    void startChapter(const QString &chapterTitle, const QList<OfflineLesson> &lessons);
    // What the app and the desktop say when a chapter download ends.
    static QString chapterReadyText(const QString &chapterTitle, int lessonCount);
    static QString chapterFailedText(const QString &lessonTitle, const QString &reason);
    // Ends every transfer and waits until each has closed its file and saved the index, and
    // until the files of a student who signed out are removed: after it nothing of the
    // manager is left waiting. For the end of the program and of a test; a transfer started
    // meanwhile is ended too.
    QCoro::Task<> shutdown();
    // -- end queue and retries --

    // Milliseconds on a monotonic clock, for the speed samples; tests move time by hand.
    void setClock(std::function<qint64()> nowMs) { m_now = std::move(nowMs); }
    // How free space is read (the file system's figure by default); tests give a disk size.
    void setFreeSpaceProbe(FreeSpaceProbe probe) { m_freeSpace = std::move(probe); }
    // The student-readable refusal of a lesson the disk cannot take.
    static QString notEnoughSpaceText(const QString &title, qint64 needed, qint64 free);

    // -- sign-out --
    // Forgets the student who left (their encrypted index is already gone): running
    // transfers are cancelled, the list is emptied, and their lesson files are removed once
    // the transfers have closed them, so the next student on this computer finds nothing.
    void forgetStudent();
    // -- end sign-out --

Q_SIGNALS:
    void downloadsChanged();
    // The index has been read (once, at the end of the first init).
    void initializedChanged();
    // A transfer has ended and saved the index (also after a cancel).
    void transferClosed(const QString &key);
    // An entry has turned failed; message is its errorText.
    void downloadFailed(const QString &key, const QString &message);
    // A lesson file is about to be removed (emitted synchronously, the file still there):
    // whoever reads it must let go first.
    void removingFile(const QString &path);
    // Every lesson a chapter download started is stored.
    void chapterReady(const QString &chapterTitle, int lessonCount);
    // A lesson of a chapter download failed for good; reason is its errorText.
    void chapterFailed(const QString &chapterTitle, const QString &lessonTitle, const QString &reason);
    // Something a waiting transfer may be waiting for happened: a slot came free, a
    // transfer was cancelled, the network came back. Each waiter checks its own condition.
    void transferWake();
    // The lesson files of a student who signed out have been removed.
    void studentFilesRemoved();

private:
    QVariantList completedForQml() const;
    // Changes the entry with that key, if there is one, and tells the screens at once.
    void update(const QString &key, const std::function<void(DownloadItem &)> &change) { m_list->update(key, change); }
    QCoro::Task<> saveIndex();
    // One try of the transfer, the licence first while the entry has none.
    QCoro::Task<> transferOnce(OfflineLesson video, QString path, std::shared_ptr<CancelHandle> attempt,
                               std::shared_ptr<bool> progressed);
    QCoro::Task<> fetchLicense(OfflineLesson video);
    // Waits until the entry may move bytes (its turn in the queue and a free slot).
    QCoro::Task<> takeSlot(QString key, std::shared_ptr<CancelHandle> handle);
    void releaseSlot(const QString &key);
    int slotLimit() const { return m_streaming ? 1 : m_maxParallel; }
    // Sends surplus transfers back to the queue when the limit went down.
    void enforceSlotLimit();
    // Waits before the next try; false when the network came back early.
    // Waits before the next try, until the time is up, the network came back, or `waiting` is
    // cancelled to send the transfer back to the queue; throws TransferCancelled on a pause.
    QCoro::Task<> waitBeforeRetry(QString key, std::shared_ptr<CancelHandle> handle,
                                  std::shared_ptr<CancelHandle> waiting, qint64 ms);
    void tickRetryCountdowns();
    void finishChapterLesson(const QString &key, bool stored, const QString &reason);
    void dropFromChapters(const QString &key);
    QCoro::Task<> waitUntilClosed(QString key);
    void onProgress(const QString &key, SpeedSampler &sampler, qint64 bytes, qint64 total);
    void notify() { Q_EMIT downloadsChanged(); }
    // The entry turns failed for that reason, and the screens are told why.
    void fail(const QString &key, const QString &message);
    // Throws NotEnoughSpace when writing bytes would leave less than the margin free.
    void ensureRoomFor(const QString &title, qint64 bytes) const;
    void removeLessonFile(const QString &path);
    // Removes every lesson file in the folder but those of the current entries and transfers,
    // once the transfers in closing have closed their files.
    QCoro::Task<> removeStudentFiles(QSet<QString> closing);

    SecureStorageService &m_storage;
    DeviceService &m_devices;
    std::unique_ptr<OfflineApi> m_api;
    QString m_documentsFolder;
    QString m_folder;

    DownloadListModel *m_list;                                 // the entries in insertion order
    QHash<QString, std::shared_ptr<CancelHandle>> m_transfers; // running transfers
    // Counts sign-outs: an answer that comes back under another count is the student's who left.
    int m_student = 0;
    QSet<QString> m_active; // transfers not yet closed, cancelled ones included
    int m_removals = 0;     // removals of a signed-out student's files not yet done
    bool m_initialized = false;
    bool m_initializing = false;
    QElapsedTimer m_clock;
    std::function<qint64()> m_now;
    FreeSpaceProbe m_freeSpace;

    RetryPolicy m_retry;
    int m_maxParallel = kDefaultParallelDownloads;
    bool m_streaming = false;
    bool m_shuttingDown = false;
    quint64 m_nextTurn = 0;
    QMap<quint64, QString> m_queue;                        // turn to key: the entries waiting for a slot
    QHash<QString, quint64> m_turn;                        // key to the turn it was asked in
    QHash<QString, std::shared_ptr<CancelHandle>> m_slots; // key to the try moving bytes
    QSet<QString> m_sentBack;                              // tries cancelled to give their slot back
    QHash<QString, qint64> m_retryAt;                      // key to when it tries again (m_waitClock ms)
    QElapsedTimer m_waitClock;
    QTimer *m_countdown;
    int m_networkBack = 0; // counts the times the network came back
    struct Chapter {
        QString title;
        QStringList keys;
        QSet<QString> stored;
    };
    QList<Chapter> m_chapters;
};

} // namespace lumivesta
