/*
 * Keeps lists of JSON entries as compact JSON text in the secure storage and turns them to and
 * from the stored order. A write first records its value in the shared unwritten map; one running
 * write per key then stores values until none is left for that key. A read looks in that map
 * before it asks the storage, so it sees a value still on its way.
 */
#include "core/PendingStore.h"

#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"

#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPendingStore, "PendingStore")

namespace lumivesta {

namespace {

QJsonArray reversed(const QJsonArray &entries)
{
    QJsonArray out;
    for (qsizetype i = entries.size() - 1; i >= 0; --i)
        out.append(entries.at(i));
    return out;
}

} // namespace

PendingStore::PendingStore(SecureStorageService &storage, StoredOrder order) : m_storage(storage), m_order(order) {}

bool PendingStore::isPendingKey(const QString &key)
{
    return key.startsWith(QLatin1String(keys::pendingPrefix));
}

QCoro::Task<QJsonArray> PendingStore::read(QString key)
{
    // Copied before the wait: the holder that owns this store may be gone when it ends.
    const StoredOrder order = m_order;
    std::optional<QString> stored;
    // An entry holding nothing is a removal under way: the read gives an empty list although the
    // storage may still hold the old one.
    if (const auto unwritten = m_writes->unwritten.constFind(key); unwritten != m_writes->unwritten.cend())
        stored = *unwritten;
    else
        stored = co_await m_storage.read(key);
    if (!stored || stored->isEmpty())
        co_return QJsonArray();
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    if (!document.isArray()) {
        qCWarning(lcPendingStore) << "Kept entries that are not a list were left unread";
        co_return QJsonArray();
    }
    co_return order == StoredOrder::newestFirst ? reversed(document.array()) : document.array();
}

QCoro::Task<> PendingStore::write(QString key, QJsonArray oldestFirst)
{
    const std::shared_ptr<Writes> writes = m_writes;
    SecureStorageService &storage = m_storage; // the services outlive every holder
    std::optional<QString> value;
    if (!oldestFirst.isEmpty()) {
        const QJsonArray stored = m_order == StoredOrder::newestFirst ? reversed(oldestFirst) : oldestFirst;
        value = QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact));
    }
    writes->unwritten.insert(key, value);
    // This caller returns before its value is stored, and a storage failure is thrown from the
    // running write.
    if (writes->writing.contains(key))
        co_return; // the running write takes the new value next
    writes->writing.insert(key);
    try {
        for (auto next = writes->unwritten.constFind(key); next != writes->unwritten.cend();
             next = writes->unwritten.constFind(key)) {
            const std::optional<QString> taken = *next;
            if (taken)
                co_await storage.write(key, *taken);
            else
                co_await storage.remove(key);
            // Looked up again because the wait may have changed the map. If B replaced A while A
            // was being stored, B stays and the next round stores it.
            const auto now = writes->unwritten.constFind(key);
            if (now != writes->unwritten.cend() && *now == taken)
                writes->unwritten.remove(key);
        }
    } catch (...) {
        // Both marks must go: a key left in writing would make every later write return unstored,
        // and one left in unwritten would hide the storage from reads.
        writes->unwritten.remove(key);
        writes->writing.remove(key);
        throw;
    }
    writes->writing.remove(key);
}

} // namespace lumivesta
