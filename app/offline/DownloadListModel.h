#pragma once

#include "offline/OfflineRecords.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace lumivesta {

// The student's offline entries in the order they were added, for the screens: one row per
// entry, one role per property of DownloadItem under the same name ("status", "progress",
// ...). The download manager changes it one row at a time: a new entry inserts a row, a
// deleted one removes it, and a change names the roles whose values changed.
class DownloadListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The download manager owns the list of downloads")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // When the screens hear of a change: at once, or with the row's next announced change
    // (transfer progress, which the screens show at most twice a second).
    enum class Announce { now, withNextChange };

    explicit DownloadListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    // The role of a DownloadItem property, or -1.
    static int roleOf(const char *property);

    // A lesson's entry as a downloadItem, or null when it has none.
    Q_INVOKABLE QVariant entry(const QString &subject, const QString &videoId) const;

    const DownloadItem *find(const QString &key) const;
    QList<DownloadItem> items() const;

    // Appends the entry, or replaces the one with its key in its place.
    void put(const DownloadItem &item);
    // Changes the entry with that key, if there is one.
    void update(const QString &key, const std::function<void(DownloadItem &)> &change,
                Announce announce = Announce::now);
    void remove(const QString &key);
    void clear();

Q_SIGNALS:
    void countChanged();

private:
    struct Row {
        DownloadItem item;
        QList<int> unannounced; // roles changed but not yet announced
    };
    int rowOf(const QString &key) const;
    static QList<int> changedRoles(const DownloadItem &before, const DownloadItem &after);

    QList<Row> m_rows;
};

} // namespace lumivesta
