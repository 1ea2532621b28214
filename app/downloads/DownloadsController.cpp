/*
 * Feeds the stored lessons screen from the download manager and passes the student's choices back
 * to it. setContext connects the signals and takes the first reading; after that refresh runs on
 * downloadsChanged and renews the cached list and free space text. The list and the count come
 * from that cache, while storageUsed asks the manager on each read. The manager pointer may be
 * null: the getters then give empty or zero values, and play and remove do nothing.
 */
#include "downloads/DownloadsController.h"

#include "account/AuthProvider.h"
#include "core/Tasks.h"
#include "course/CurriculumProvider.h"
#include "course/ModuleListModel.h"
#include "offline/DownloadManager.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDownloadsScreen, "DownloadsScreen")

namespace lumivesta {

DownloadsController::DownloadsController(QObject *parent) : QObject(parent) {}

void DownloadsController::classBegin()
{
    // QML calls this before it sets the object's properties, so bindings already find a context.
    // An object built in C++ gets no such call and needs setContext.
    setContext(DownloadsContext::fromEngine(qmlEngine(this)));
}

void DownloadsController::setContext(const DownloadsContext &context)
{
    // The old connections go first, or a replaced manager would still trigger refresh, and setting
    // the same context twice would run it twice per change.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_context = context;
    if (m_context.screen.auth)
        m_connections << connect(m_context.screen.auth, &AuthProvider::accessChanged, this,
                                 &DownloadsController::enrolledChanged);
    if (m_context.downloads)
        m_connections << connect(m_context.downloads, &DownloadManager::downloadsChanged, this,
                                 &DownloadsController::refresh);
    Q_EMIT enrolledChanged();
    // Both caches are filled before their signals go out, since QML reads the getters again while
    // the signal is being delivered.
    m_stored = m_context.downloads ? m_context.downloads->completedDownloads() : QList<DownloadItem>();
    m_freeSpace = freeSpaceText();
    Q_EMIT storedChanged();
    Q_EMIT freeSpaceChanged();
}

void DownloadsController::refresh()
{
    QList<DownloadItem> stored = m_context.downloads ? m_context.downloads->completedDownloads()
                                                     : QList<DownloadItem>();
    if (stored != m_stored) {
        m_stored = std::move(stored);
        Q_EMIT storedChanged();
    }
    QString free = freeSpaceText();
    // The texts are compared, not the byte counts: a fall from 72.04 to 72.01 gibibytes reads
    // "72.0 GB" both times and stays silent.
    if (free != m_freeSpace) {
        m_freeSpace = std::move(free);
        Q_EMIT freeSpaceChanged();
    }
}

bool DownloadsController::enrolled() const
{
    return m_context.screen.auth && m_context.screen.auth->isEnrolled();
}

QVariantList DownloadsController::storedLessons() const
{
    QVariantList list;
    for (const DownloadItem &item : m_stored)
        list << QVariant::fromValue(item);
    return list;
}

int DownloadsController::count() const
{
    return int(m_stored.size());
}

QString DownloadsController::storageUsed() const
{
    return megabytesText(m_context.downloads ? m_context.downloads->totalDownloadedSizeBytes() : 0);
}

QString DownloadsController::freeSpaceText() const
{
    // A negative figure means unknown and gives an empty text, whereas 0 is a real reading of a
    // full disk.
    const qint64 free = m_context.downloads ? m_context.downloads->freeSpaceBytes() : -1;
    if (free < 0)
        return {};
    // Disks are told in gigabytes; megabytes only once little is left.
    constexpr qint64 gibibyte = 1LL << 30;
    return free >= gibibyte ? QString::number(double(free) / double(gibibyte), 'f', 1) + QStringLiteral(" GB")
                            : megabytesText(free) + QStringLiteral(" MB");
}

std::pair<QVariantMap, QVariantMap> DownloadsController::playerInputs(const StoredLesson &lesson)
{
    const QVariantMap video = ModuleListModel::videoMap(lesson.video);
    const QVariantMap module{{QStringLiteral("key"), lesson.module.key},
                             {QStringLiteral("title"), lesson.module.title}};
    return {video, module};
}

void DownloadsController::play(const QString &subject, const QString &videoId)
{
    if (!m_context.downloads)
        return;
    const auto entry = m_context.downloads->getItem(subject, videoId);
    if (!entry)
        return;
    // Without a curriculum the lookup runs over this empty list, so storedLessonFor rebuilds
    // lesson and module from the entry.
    static const QList<ModuleItem> none;
    const QList<ModuleItem> &modules = m_context.screen.curriculum ? m_context.screen.curriculum->modules() : none;
    const auto [video, module] = playerInputs(storedLessonFor(modules, *entry));
    Q_EMIT openPlayer(video, module, false, false);
}

void DownloadsController::remove(const QString &subject, const QString &videoId)
{
    // The card stays until deleteDownload has removed the entry and refresh reads a shorter list.
    // That coroutine takes its strings by value, so these references need not outlive the call.
    if (m_context.downloads)
        detach(m_context.downloads->deleteDownload(subject, videoId), m_context.downloads, lcDownloadsScreen(),
               "Download removal");
}

void DownloadsController::refreshAccessStatus()
{
    m_context.screen.refreshAccessThen(this, [this] { Q_EMIT accessStatusRefreshed(); });
}

} // namespace lumivesta
