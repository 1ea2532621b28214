#pragma once

#include "course/CurriculumModels.h"

#include <functional>
#include <optional>

namespace lumivesta {

// The lesson that follows (moduleKey, videoId) in its module's order, as the curriculum lists
// it. None after a module's last lesson, and none for a lesson the curriculum does not hold
// (not loaded yet, or gone since the player opened): the card never guesses a lesson.
std::optional<VideoItem> nextLessonInModule(const QList<ModuleItem> &modules, const QString &moduleKey,
                                            const QString &videoId);

// Without a connection only a stored lesson can play: the first one after (moduleKey,
// videoId) in its module's order that isStored accepts, passing over those that are not;
// none when no later lesson of the module is stored.
std::optional<VideoItem> nextStoredLessonInModule(const QList<ModuleItem> &modules, const QString &moduleKey,
    const QString &videoId, const std::function<bool(const VideoItem &)> &isStored);

// Where a lesson opens, from its saved position and its length (0 when not known): at the
// saved second, or at the start when that is within the first 5 seconds, or when the lesson
// was watched to its end (within its last 5 seconds, or past 95 %): opened there, it would
// end at once and offer the next lesson again, and Up next would race through the module.
double resumePosition(double savedSeconds, double durationSeconds);

} // namespace lumivesta
