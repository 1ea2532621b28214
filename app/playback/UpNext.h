#pragma once

#include "course/CurriculumModels.h"

#include <optional>

namespace lumivesta {

// The lesson that follows (moduleKey, videoId) in its module's order, as the curriculum lists
// it. None after a module's last lesson, and none for a lesson the curriculum does not hold
// (not loaded yet, or gone since the player opened): the card never guesses a lesson.
std::optional<VideoItem> nextLessonInModule(const QList<ModuleItem> &modules, const QString &moduleKey,
                                            const QString &videoId);

} // namespace lumivesta
