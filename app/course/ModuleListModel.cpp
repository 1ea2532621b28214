/*
 * Serves a list of modules to QML views and turns each module's lessons into plain maps when a
 * view asks for them. The whole list is swapped at once inside a model reset, and the row count
 * and row data are then read straight from it. The lesson maps carry the key names that the
 * download and streaming controllers receive back from the screens, so a renamed key breaks them
 * as well.
 */
#include "course/ModuleListModel.h"

namespace lumivesta {

int ModuleListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_modules.size());
}

QVariant ModuleListModel::data(const QModelIndex &index, int role) const
{
    // Rejects rows outside the list, so the at() below cannot run out of range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ModuleItem &module = m_modules.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return module.title;
    case KeyRole:
        return module.key;
    case TotalVideosRole:
        return module.totalVideos;
    case VideoCountRole:
        return int(module.videos.size());
    // The list is built anew on each read; nothing is cached between calls.
    case VideosRole: {
        QVariantList videos;
        videos.reserve(module.videos.size());
        for (const VideoItem &video : module.videos)
            videos.append(videoMap(video));
        return videos;
    }
    case NumberRole:
        return index.row() + 1;
    default:
        return {};
    }
}

QHash<int, QByteArray> ModuleListModel::roleNames() const
{
    return {{KeyRole, "moduleKey"},         {TitleRole, "title"},   {TotalVideosRole, "totalVideos"},
            {VideoCountRole, "videoCount"}, {VideosRole, "videos"}, {NumberRole, "number"}};
}

void ModuleListModel::setModules(QList<ModuleItem> modules)
{
    // Compared before the move, while the old size is still there. Replacing 5 modules by 5 others
    // resets the views but leaves countChanged() silent.
    const bool countChanges = modules.size() != m_modules.size();
    beginResetModel();
    m_modules = std::move(modules);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

QVariantMap ModuleListModel::videoMap(const VideoItem &video)
{
    return {{QStringLiteral("id"), video.id},
            {QStringLiteral("title"), video.title},
            {QStringLiteral("filename"), video.filename},
            {QStringLiteral("durationSeconds"), video.durationSeconds},
            {QStringLiteral("formattedDuration"), video.formattedDuration()},
            {QStringLiteral("downloadUrl"), video.downloadUrl},
            {QStringLiteral("streamUrl"), video.streamUrl},
            {QStringLiteral("moduleKey"), video.moduleKey}};
}

} // namespace lumivesta
