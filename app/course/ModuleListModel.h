#pragma once

#include "course/CurriculumModels.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

// A list of modules for the lecture lists: one row per module, numbered from 1 by position,
// with its videos as a list of plain maps for the rows under the card.
class ModuleListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The curriculum provider owns its module lists")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        TitleRole,
        TotalVideosRole,
        VideoCountRole,
        VideosRole,
        NumberRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_modules.size()); }
    const QList<ModuleItem> &modules() const { return m_modules; }
    // Replaces every row; views rebuild their cards, so the first card is the expanded one.
    void setModules(QList<ModuleItem> modules);

    // The lesson as the screens hand it on (to the player, the download manager).
    static QVariantMap videoMap(const VideoItem &video);

Q_SIGNALS:
    void countChanged();

private:
    QList<ModuleItem> m_modules;
};

} // namespace lumivesta
