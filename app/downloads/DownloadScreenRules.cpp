/*
 * Turns a lesson's status, its entry and raw byte counts into what the download screens offer and
 * print. The functions keep no state, so a caller asks again after each change. Each one takes
 * missing or odd input and still gives a usable answer.
 */
#include "downloads/DownloadScreenRules.h"

#include <cmath>

namespace lumivesta {

LessonAction lessonActionFor(std::optional<DownloadStatus> status, bool transferRunning)
{
    if (!status)
        return LessonAction::Download;
    switch (*status) {
    case DownloadStatus::completed:
        return LessonAction::PlayOffline;
    case DownloadStatus::queued:
    case DownloadStatus::downloading:
        return transferRunning ? LessonAction::Running : LessonAction::Resume;
    case DownloadStatus::paused:
        return LessonAction::Resume;
    case DownloadStatus::idle:
    case DownloadStatus::failed:
        return LessonAction::Download;
    }
    // Catches a value that no case names, so each path returns an action.
    return LessonAction::Download;
}

bool chapterStartsLesson(std::optional<DownloadStatus> status, bool transferRunning)
{
    if (transferRunning)
        return false;
    return !status || *status != DownloadStatus::completed;
}

QString downloadingLine(double progress, const QString &speedText)
{
    // A NaN would pass through std::clamp unchanged, and converting it to int is undefined.
    // Infinity counts as 0 too, not as 1.
    const double clamped = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    // Truncation keeps 100 for a finished transfer: 0.999 gives 99.
    const int percent = int(clamped * 100);
    return QStringLiteral("Downloading: %1% (%2)").arg(percent).arg(speedText);
}

QString megabytesText(qint64 bytes)
{
    // 13107200 bytes / 1048576 gives "12.5"; a negative count gives "0.0".
    return QString::number(double(std::max<qint64>(bytes, 0)) / 1048576.0, 'f', 1);
}

StoredLesson storedLessonFor(const QList<ModuleItem> &modules, const DownloadItem &entry)
{
    for (const ModuleItem &module : modules) {
        if (module.key != entry.subject)
            continue;
        for (const VideoItem &video : module.videos) {
            if (video.id == entry.videoId)
                return {video, module, true};
        }
    }
    // Reached when the module is gone or no longer lists the video. fromCurriculum stays false,
    // and the module holds just this lesson.
    StoredLesson built;
    built.video.id = entry.videoId;
    built.video.title = entry.title;
    built.video.filename = entry.filename;
    built.video.durationSeconds = entry.durationSeconds;
    built.video.moduleKey = entry.subject;
    built.module.key = entry.subject;
    built.module.title = entry.subject.toUpper();
    built.module.totalVideos = 1;
    built.module.videos = {built.video};
    return built;
}

} // namespace lumivesta
