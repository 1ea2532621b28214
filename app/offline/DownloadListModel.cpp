/*
 * Holds the rows and shows them to Qt views, with roles numbered from DownloadItem's meta-object,
 * so that data, roleNames and changedRoles agree. put, update and remove find their row by key,
 * and put keeps keys unique by replacing an entry it already has. update compares the entry before
 * and after a change and gathers the changed roles on the row until they are announced.
 */
#include "offline/DownloadListModel.h"

#include <QMetaProperty>
#include <utility>

namespace lumivesta {

namespace {

constexpr int kFirstRole = Qt::UserRole + 1;

// The roles follow DownloadItem's properties, so a field the screens can read is never missing.
const QMetaObject &item()
{
    return DownloadItem::staticMetaObject;
}

QMetaProperty propertyOf(int role)
{
    const int index = item().propertyOffset() + role - kFirstRole;
    // Built-in roles such as Qt::DisplayRole lie below kFirstRole; they and roles past the last
    // property give an invalid property, which data answers with an empty value.
    if (role < kFirstRole || index >= item().propertyCount())
        return {};
    return item().property(index);
}

} // namespace

DownloadListModel::DownloadListModel(QObject *parent) : QAbstractListModel(parent) {}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QMetaProperty property = propertyOf(role);
    if (!property.isValid())
        return {};
    return property.readOnGadget(&m_rows.at(index.row()).item);
}

QHash<int, QByteArray> DownloadListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = item().propertyOffset(); i < item().propertyCount(); ++i)
        names.insert(kFirstRole + i - item().propertyOffset(), item().property(i).name());
    return names;
}

int DownloadListModel::roleOf(const char *property)
{
    const int index = item().indexOfProperty(property);
    // An unknown name gives -1, which is below the offset even when that is 0, so one test covers
    // unknown and inherited properties.
    return index < item().propertyOffset() ? -1 : kFirstRole + index - item().propertyOffset();
}

QVariant DownloadListModel::entry(const QString &subject, const QString &videoId) const
{
    const DownloadItem *found = find(DownloadItem::entryKey(subject, videoId));
    // A null pointer value reaches QML as null; an empty QVariant would arrive as undefined.
    return found ? QVariant::fromValue(*found) : QVariant::fromValue(nullptr);
}

// The pointer holds only until the list next changes, so a coroutine copies what it needs before
// it waits.
const DownloadItem *DownloadListModel::find(const QString &key) const
{
    const int row = rowOf(key);
    return row < 0 ? nullptr : &m_rows.at(row).item;
}

QList<DownloadItem> DownloadListModel::items() const
{
    QList<DownloadItem> list;
    list.reserve(m_rows.size());
    for (const Row &row : m_rows)
        list << row.item;
    return list;
}

void DownloadListModel::put(const DownloadItem &item)
{
    if (rowOf(item.key()) >= 0) {
        // Going through update keeps the row's place and names only the roles that differ.
        update(item.key(), [&](DownloadItem &entry) { entry = item; });
        return;
    }
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    m_rows.append({item, {}});
    endInsertRows();
    Q_EMIT countChanged();
}

void DownloadListModel::update(const QString &key, const std::function<void(DownloadItem &)> &change, Announce announce)
{
    const int row = rowOf(key);
    if (row < 0)
        return;
    Row &entry = m_rows[row];
    const DownloadItem before = entry.item;
    // The change must not add or remove rows, because entry refers into m_rows, and it should
    // leave the key as it is.
    change(entry.item);
    for (const int role : changedRoles(before, entry.item)) {
        if (!entry.unannounced.contains(role))
            entry.unannounced << role;
    }
    // data already returns the new values; only the signal is held back. If one call changes
    // progress quietly and the next changes speedText with Announce::now, that one signal names
    // both roles.
    if (announce == Announce::withNextChange || entry.unannounced.isEmpty())
        return;
    // The list is emptied before the signal, so a slot that updates the same row does not announce
    // these roles again.
    const QList<int> roles = std::exchange(entry.unannounced, {});
    Q_EMIT dataChanged(index(row), index(row), roles);
}

void DownloadListModel::remove(const QString &key)
{
    const int row = rowOf(key);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

void DownloadListModel::clear()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
    // Sent after the reset has ended, so that a handler reading the model finds it complete and
    // empty.
    Q_EMIT countChanged();
}

int DownloadListModel::rowOf(const QString &key) const
{
    // A student keeps tens of lessons, not thousands: a scan is as quick as an index to keep.
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).item.key() == key)
            return row;
    }
    return -1;
}

QList<int> DownloadListModel::changedRoles(const DownloadItem &before, const DownloadItem &after)
{
    QList<int> roles;
    for (int i = item().propertyOffset(); i < item().propertyCount(); ++i) {
        const QMetaProperty property = item().property(i);
        // Only properties are compared: a field of DownloadItem that is not one can change without
        // any dataChanged.
        if (property.readOnGadget(&before) != property.readOnGadget(&after))
            roles << kFirstRole + i - item().propertyOffset();
    }
    return roles;
}

} // namespace lumivesta
