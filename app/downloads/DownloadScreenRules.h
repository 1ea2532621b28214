#pragma once

#include "course/CurriculumModels.h"
#include "offline/OfflineRecords.h"

#include <QList>
#include <QString>
#include <optional>

namespace lumivesta {

// What a lesson row of the course downloads list offers, by the lesson's entry.
enum class LessonAction {
    Download,    // no entry, or an idle or failed one
    Running,     // a transfer runs: the progress ring with pause, and cancel
    Resume,      // paused, or left queued or downloading by an earlier run: resume, and cancel
    PlayOffline, // stored
};

// transferRunning: whether the manager runs a transfer for the entry right now. An entry
// restored as queued or downloading from an earlier run has none, and pausing it would do
// nothing: it is offered as paused, so the student can resume or cancel it.
LessonAction lessonActionFor(std::optional<DownloadStatus> status, bool transferRunning);

// Whether "Download Chapter" starts the lesson: every lesson neither stored nor already
// transferring, so that the count it reports is the number that really started.
bool chapterStartsLesson(std::optional<DownloadStatus> status, bool transferRunning);

// "Downloading: {percent}% ({speed})", the percent truncated; without the brackets while no
// speed has been measured yet.
QString downloadingLine(double progress, const QString &speedText);

// The line under a lesson's title, by its entry: how far a running, queued, waiting or
// paused transfer got; "" when nothing is under way (no entry, stored, failed).
QString lessonLine(const DownloadItem &entry, bool transferRunning);

// What a chapter's header offers: "Download Chapter" only while at least one of its lessons
// is not stored; a chapter without lessons offers nothing.
struct ChapterOffer {
    bool download = false;
    bool allStored = false;
};
ChapterOffer chapterOfferFor(const QList<std::optional<DownloadStatus>> &lessons);

// Bytes as mebibytes with one decimal, without a unit ("0.0", "12.5").
QString megabytesText(qint64 bytes);

// The lesson and module a stored entry plays with: the curriculum's own when its module and
// lesson are still there, else both rebuilt from the entry so that it plays without them.
struct StoredLesson {
    VideoItem video;
    ModuleItem module;
    bool fromCurriculum = false;
};
StoredLesson storedLessonFor(const QList<ModuleItem> &modules, const DownloadItem &entry);

} // namespace lumivesta
