/*
 * Runs the lesson and chapter buttons of the course downloads list on top of the download manager.
 * Lessons arrive from QML as plain maps, are looked up by subject and video id, and are converted
 * back to typed lessons when a download starts. The manager's entries are the only record of
 * progress; this controller reads them on each call and leaves the choice of action and wording to
 * the shared screen rules. Starting a new lesson or chapter needs enrolment, while resuming,
 * pausing and cancelling do not.
 */
#include "downloads/CourseDownloadsController.h"
#include "core/Wording.h"

#include "account/AuthProvider.h"
#include "core/AppContext.h"
#include "core/Tasks.h"
#include "course/CurriculumProvider.h"
#include "offline/DownloadManager.h"

#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCourseDownloadsScreen, "CourseDownloadsScreen")

namespace lumivesta {

DownloadsContext DownloadsContext::fromEngine(QQmlEngine *engine)
{
    DownloadsContext context;
    // Without an engine the context stays empty, and the methods below treat each null holder as
    // nothing to do or nothing known.
    if (!engine)
        return context;
    context.screen = ScreenContext::fromEngine(engine);
    context.downloads = AppContext::fromEngine(engine).holder<DownloadManager>();
    return context;
}

namespace {

// Goes through JSON so that the lesson is parsed by the same VideoItem::fromJson a JSON lesson
// would use. The module key is also passed on its own; a map without one yields an empty key.
OfflineLesson lessonFrom(const QVariantMap &video)
{
    const QJsonObject json = QJsonObject::fromVariantMap(video);
    return OfflineLesson::from(VideoItem::fromJson(json, json.value(QLatin1String("moduleKey")).toString()));
}

} // namespace

CourseDownloadsController::CourseDownloadsController(QObject *parent) : QObject(parent) {}

void CourseDownloadsController::classBegin()
{
    setContext(DownloadsContext::fromEngine(qmlEngine(this)));
}

void CourseDownloadsController::setContext(const DownloadsContext &context)
{
    // Drops the link to the previous auth provider first. Otherwise a replaced provider would go
    // on signalling, and setting the same one twice would signal twice. On the first call there is
    // no connection yet, and disconnecting is harmless.
    disconnect(m_accessConnection);
    m_context = context;
    if (m_context.screen.auth)
        m_accessConnection = connect(m_context.screen.auth, &AuthProvider::accessChanged, this,
                                     &CourseDownloadsController::enrolledChanged);
    Q_EMIT enrolledChanged();
}

bool CourseDownloadsController::enrolled() const
{
    return m_context.screen.auth && m_context.screen.auth->isEnrolled();
}

// Writes running on every path, false when there is no manager or no entry, so callers may read it
// without checking the returned status.
std::optional<DownloadStatus> CourseDownloadsController::statusOf(const QString &subject, const QString &videoId,
                                                                  bool *running) const
{
    *running = false;
    if (!m_context.downloads)
        return std::nullopt;
    const auto item = m_context.downloads->getItem(subject, videoId);
    if (!item)
        return std::nullopt;
    *running = m_context.downloads->isTransferRunning(item->key());
    return item->status;
}

QVariantMap CourseDownloadsController::lessonState(const QString &subject, const QString &videoId) const
{
    const auto item = m_context.downloads ? m_context.downloads->getItem(subject, videoId) : std::nullopt;
    // The item is empty when the manager is null, so this test covers both pointers before they
    // are used.
    const bool running = item && m_context.downloads->isTransferRunning(item->key());
    const auto status = item ? std::optional(item->status) : std::nullopt;
    const LessonAction action = lessonActionFor(status, running);
    // Running also covers queued entries and transfers waiting to retry, and neither of those is
    // moving data. A downloading entry at progress 0 with no retry pending is therefore
    // indeterminate; at 0.02 it shows a measured bar, and with 5 seconds left to a retry it is not
    // indeterminate either.
    const bool moving = action == LessonAction::Running && status == DownloadStatus::downloading
                        && item->retryInSeconds == 0;
    const double progress = item ? item->progress : 0.0;
    return {
        {QStringLiteral("action"), int(action)},
        {QStringLiteral("status"), item ? item->statusName() : QString()},
        {QStringLiteral("progress"), progress},
        {QStringLiteral("indeterminate"), moving && progress <= 0.0},
        {QStringLiteral("line"), item ? lessonLine(*item, running) : QString()},
        {QStringLiteral("errorText"), item && item->status == DownloadStatus::failed ? item->errorText : QString()},
    };
}

void CourseDownloadsController::start(const QVariantMap &video)
{
    if (!m_context.downloads)
        return;
    // The task is detached, so the caller gets control back without waiting for the download to
    // end.
    detach(m_context.downloads->startDownload(lessonFrom(video)), m_context.downloads, lcCourseDownloadsScreen(),
           "Offline download");
}

void CourseDownloadsController::download(const QVariantMap &video)
{
    if (!enrolled()) {
        Q_EMIT enrolmentRequired();
        return;
    }
    start(video);
    Q_EMIT notice(QStringLiteral("Downloading \"%1\"...").arg(video.value(QStringLiteral("title")).toString()),
                  QStringLiteral("success"), kLessonNoticeMs);
}

void CourseDownloadsController::resume(const QVariantMap &video)
{
    start(video);
}

void CourseDownloadsController::pause(const QString &subject, const QString &videoId)
{
    if (m_context.downloads)
        m_context.downloads->pauseDownload(subject, videoId);
}

void CourseDownloadsController::cancel(const QString &subject, const QString &videoId)
{
    if (m_context.downloads)
        detach(m_context.downloads->cancelDownload(subject, videoId), m_context.downloads, lcCourseDownloadsScreen(),
               "Download cancel");
}

// Collects one status per listed lesson, in order, with an empty one for a lesson that has no
// entry. The running flag is required by statusOf but plays no part here, because the offer
// depends on stored lessons alone.
QVariantMap CourseDownloadsController::chapterState(const QVariantList &videos) const
{
    QList<std::optional<DownloadStatus>> statuses;
    for (const QVariant &value : videos) {
        const QVariantMap video = value.toMap();
        bool running = false;
        statuses << statusOf(video.value(QStringLiteral("moduleKey")).toString(),
                             video.value(QStringLiteral("id")).toString(), &running);
    }
    // Statuses of completed, completed and none give offerDownload true and allStored false.
    const ChapterOffer offer = chapterOfferFor(statuses);
    return {{QStringLiteral("offerDownload"), offer.download}, {QStringLiteral("allStored"), offer.allStored}};
}

int CourseDownloadsController::downloadChapter(const QVariantList &videos, const QString &moduleTitle)
{
    // Comes before the enrolment check, so an empty chapter does not prompt anyone to enrol.
    if (videos.isEmpty())
        return 0; // a chapter without lessons offers nothing to download
    if (!enrolled()) {
        Q_EMIT enrolmentRequired();
        return -1;
    }
    // Decided for every lesson before any starts: a start changes the entries it looks at.
    QList<OfflineLesson> starting;
    // Starts as true and is cleared by the first lesson that is not completed; a lesson without an
    // entry counts as not completed. The empty list was turned away above, so true here means that
    // real lessons are stored.
    bool allStored = true;
    for (const QVariant &value : videos) {
        const QVariantMap video = value.toMap();
        bool running = false;
        const auto status = statusOf(video.value(QStringLiteral("moduleKey")).toString(),
                                     video.value(QStringLiteral("id")).toString(), &running);
        allStored = allStored && status == DownloadStatus::completed;
        // Of five lessons that are completed, running, paused, failed and without an entry, the
        // last three are started and the count is 3.
        if (chapterStartsLesson(status, running))
            starting << lessonFrom(video);
    }
    // The chapter goes to the manager as one batch, in the order in which the card lists its
    // lessons.
    if (m_context.downloads && !starting.isEmpty())
        m_context.downloads->startChapter(moduleTitle, starting);
    const int count = int(starting.size());
    Q_EMIT notice(chapterNoticeText(count, allStored, moduleTitle), QStringLiteral("success"), kChapterNoticeMs);
    return count;
}

QString CourseDownloadsController::chapterNoticeText(int started, bool allStored, const QString &moduleTitle)
{
    // A positive count settles the text on its own; allStored matters only when nothing was
    // started.
    if (started > 0)
        return QStringLiteral("Downloading %1 in \"%2\"...")
            .arg(countText(started, u"lecture", u"lectures"), moduleTitle);
    // Nothing started because some are still on their way: "already downloaded" would be untrue.
    if (!allStored)
        return QStringLiteral("Every lecture in \"%1\" is already downloaded or downloading.").arg(moduleTitle);
    return QStringLiteral("All lectures in \"%1\" are already downloaded!").arg(moduleTitle);
}

void CourseDownloadsController::refreshAccessStatus()
{
    // The refresh may outlast the screen, so this is passed along to have the callback dropped
    // once the controller is gone.
    m_context.screen.refreshAccessThen(this, [this] { Q_EMIT accessStatusRefreshed(); });
}

void CourseDownloadsController::afterFirstFrame()
{
    if (m_context.screen.curriculum)
        m_context.screen.curriculum->load();
}

} // namespace lumivesta
