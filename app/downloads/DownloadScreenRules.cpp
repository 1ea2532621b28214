/*
 * Holds the download screens' rules as plain functions over statuses, entries and modules, with no
 * state and no signals. One function maps a lesson's status and running flag to its action, and
 * the progress line is built on that same mapping, so button and text cannot disagree. Others
 * decide what a chapter offers and find the lesson behind a stored entry.
 */
#include "downloads/DownloadScreenRules.h"

#include <algorithm>
#include <cmath>

namespace lumivesta {

// The stored status alone is not enough: an entry can say queued or downloading while no transfer
// is working on it, and it then offers Resume instead of a progress display that would never move.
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
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new status is not handled.
    return LessonAction::Download;
}

// Paused, failed and idle lessons start again, and so do queued or downloading ones whose transfer
// is not running.
bool chapterStartsLesson(std::optional<DownloadStatus> status, bool transferRunning)
{
    if (transferRunning)
        return false;
    return !status || *status != DownloadStatus::completed;
}

namespace {

int percentOf(double progress)
{
    // Clamping does not remove NaN, and converting NaN to int is undefined, so non-finite values
    // become 0 first. The cast cuts off the fraction: 0.999 shows as 99, not 100.
    const double clamped = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    return int(clamped * 100);
}

} // namespace

QString downloadingLine(double progress, const QString &speedText)
{
    const int percent = percentOf(progress);
    if (speedText.isEmpty())
        return QStringLiteral("Downloading: %1%").arg(percent);
    return QStringLiteral("Downloading: %1% (%2)").arg(percent).arg(speedText);
}

QString lessonLine(const DownloadItem &entry, bool transferRunning)
{
    switch (lessonActionFor(entry.status, transferRunning)) {
    case LessonAction::Running:
        // Tested before the retry time and progress, which describe a transfer that has already
        // begun.
        if (entry.status == DownloadStatus::queued)
            return QStringLiteral("Queued");
        if (entry.retryInSeconds > 0)
            return QStringLiteral("Waiting for the connection\u2026 retrying in %1s").arg(entry.retryInSeconds);
        return downloadingLine(entry.progress, entry.speedText);
    case LessonAction::Resume: {
        // How far it got, so that the student knows what Resume continues.
        const QString done = megabytesText(entry.downloadedBytes);
        // Without a known total there is no share to show, only the amount. With 5242880 of
        // 10485760 bytes and progress 0.5 the line reads: Paused: 50% (5.0 of 10.0 MB).
        if (entry.totalBytes > 0)
            return QStringLiteral("Paused: %1% (%2 of %3 MB)")
                .arg(percentOf(entry.progress))
                .arg(done, megabytesText(entry.totalBytes));
        return QStringLiteral("Paused: %1 MB").arg(done);
    }
    case LessonAction::Download:
    case LessonAction::PlayOffline:
        break;
    }
    return {};
}

ChapterOffer chapterOfferFor(const QList<std::optional<DownloadStatus>> &lessons)
{
    ChapterOffer offer;
    // all_of is true for an empty list, so without this return an empty chapter would count as
    // stored.
    if (lessons.isEmpty())
        return offer;
    offer.allStored = std::all_of(lessons.begin(), lessons.end(),
                                  [](const auto &status) { return status == DownloadStatus::completed; });
    offer.download = !offer.allStored;
    return offer;
}

QString megabytesText(qint64 bytes)
{
    // One MB is 1048576 bytes here, so 1572864 bytes give 1.5. Negative counts show as 0.0.
    return QString::number(double(std::max<qint64>(bytes, 0)) / 1048576.0, 'f', 1);
}

// Prefers the curriculum's own lesson and module, matched by module key and then video id. When
// neither is found, for example before the curriculum has loaded, it builds both from the entry so
// that a stored lesson can still be shown.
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
    // Only what the entry records is filled in; no stream or download address is set. The module
    // holds this single lesson, and a subject "physics" gives it the title "PHYSICS".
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
