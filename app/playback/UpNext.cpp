/*
 * Finds a lesson's successor by a linear search, first for the module, then for the lesson within
 * it.
 */
#include "playback/UpNext.h"

namespace lumivesta {

std::optional<VideoItem> nextLessonInModule(const QList<ModuleItem> &modules, const QString &moduleKey,
                                            const QString &videoId)
{
    for (const ModuleItem &module : modules) {
        if (module.key != moduleKey)
            continue;
        // Stops one short of the end, so i + 1 is valid and an empty module is skipped.
        for (qsizetype i = 0; i + 1 < module.videos.size(); ++i) {
            if (module.videos[i].id == videoId)
                return module.videos[i + 1];
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace lumivesta
