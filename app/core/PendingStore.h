#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace lumivesta {

class SecureStorageService;

// What a student made that the service has not accepted yet (a note written without a
// connection, a paid checkout not yet confirmed): a list of JSON entries, encrypted, under a key
// that names the student by tag (keys::pendingNotes, keys::pendingPayment; all begin with
// keys::pendingPrefix). Sign-out's clearAll spares these entries: they go to the service when
// the same student signs in again, and dropping them would lose what the student was told is
// saved, or paid for.
//
// Entries come and go oldest first. Each kind keeps the order its entries have always been
// stored in, so that what an earlier version kept is still read the right way round.
class PendingStore {
public:
    enum class StoredOrder { oldestFirst, newestFirst };

    PendingStore(SecureStorageService &storage, StoredOrder order);

    // The entries under key, oldest first; none when there are none or they are not a list.
    // Throws what the store throws when it cannot be used at all.
    QCoro::Task<QJsonArray> read(QString key);
    // Keeps the entries (oldest first), or removes the key when there are none. Overlapping
    // writes of one key are stored in turn and the last one stays; a read meanwhile sees it.
    // Throws what the store throws.
    QCoro::Task<> write(QString key, QJsonArray oldestFirst);

    // Whether a key (without the store's "sec_" prefix) is one of the kept entries.
    static bool isPendingKey(const QString &key);

private:
    struct Writes {
        QHash<QString, std::optional<QString>> unwritten; // nothing: to be removed
        QSet<QString> writing;
    };

    SecureStorageService &m_storage;
    StoredOrder m_order;
    // Shared with the writes under way, which may outlive the holder that made them.
    std::shared_ptr<Writes> m_writes = std::make_shared<Writes>();
};

} // namespace lumivesta
