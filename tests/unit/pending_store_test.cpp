// The store of what students made that the service has not accepted yet: the keys and stored
// layouts of the earlier versions, the order entries come in, and sign-out's clear-all.
#include "core/PendingStore.h"
#include "core/StorageKeys.h"
#include "support/TempSecureStore.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// The tag of "student-1" (the first 16 hex digits of its SHA-256) and the keys earlier versions
// wrote, spelt out so that a change of either is seen here.
const QString kTag = QStringLiteral("600bf3b156895804");
const QString kNotesKey = QStringLiteral("pending_notes_600bf3b156895804_basics_v-7");
const QString kPaymentKey = QStringLiteral("pending_payment_600bf3b156895804");

QJsonArray entries(std::initializer_list<const char *> ids)
{
    QJsonArray list;
    for (const char *id : ids)
        list.append(QJsonObject{{QStringLiteral("id"), QLatin1String(id)}});
    return list;
}

QString compact(const QJsonArray &list)
{
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

class PendingStoreTest : public ::testing::Test, protected test::TempSecureStore {
protected:
    void SetUp() override { QCoro::waitFor(secure.init()); }

    QJsonArray read(PendingStore &store, const QString &key) { return QCoro::waitFor(store.read(key)); }
    void write(PendingStore &store, const QString &key, QJsonArray list)
    {
        QCoro::waitFor(store.write(key, std::move(list)));
    }
    std::optional<QString> raw(const QString &key) { return QCoro::waitFor(secure.read(key)); }

    PendingStore notes{secure, PendingStore::StoredOrder::newestFirst};
    PendingStore payments{secure, PendingStore::StoredOrder::oldestFirst};
};

} // namespace

TEST_F(PendingStoreTest, TheKeysAreTheOnesEarlierVersionsWrote)
{
    EXPECT_EQ(keys::studentTag(QStringLiteral("student-1")), kTag);
    EXPECT_EQ(keys::pendingNotes(kTag, QStringLiteral("basics"), QStringLiteral("v-7")), kNotesKey);
    EXPECT_EQ(keys::pendingPayment(kTag), kPaymentKey);
    EXPECT_TRUE(PendingStore::isPendingKey(kNotesKey));
    EXPECT_TRUE(PendingStore::isPendingKey(kPaymentKey));
    EXPECT_FALSE(PendingStore::isPendingKey(QString::fromLatin1(keys::authToken)));
}

// Notes were stored newest first (as they are shown), payments oldest first: both come out
// oldest first, and are written back in the layout they were found in.
TEST_F(PendingStoreTest, EntriesOfAnEarlierVersionAreFoundOldestFirst)
{
    QCoro::waitFor(secure.write(kNotesKey, compact(entries({"newest", "middle", "oldest"}))));
    QCoro::waitFor(secure.write(kPaymentKey, compact(entries({"first", "second"}))));

    EXPECT_EQ(read(notes, kNotesKey), entries({"oldest", "middle", "newest"}));
    EXPECT_EQ(read(payments, kPaymentKey), entries({"first", "second"}));

    write(notes, kNotesKey, entries({"oldest", "middle", "newest", "added"}));
    write(payments, kPaymentKey, entries({"first", "second", "third"}));
    EXPECT_EQ(raw(kNotesKey), compact(entries({"added", "newest", "middle", "oldest"})));
    EXPECT_EQ(raw(kPaymentKey), compact(entries({"first", "second", "third"})));
}

TEST_F(PendingStoreTest, NoneMissingOrUnreadableAndAnEmptyListRemovesTheEntry)
{
    EXPECT_TRUE(read(notes, kNotesKey).isEmpty()) << "nothing kept";
    for (const QString &unreadable : {QStringLiteral("{not json"), QStringLiteral(R"({"id":"x"})"), QString()}) {
        QCoro::waitFor(secure.write(kPaymentKey, unreadable));
        EXPECT_TRUE(read(payments, kPaymentKey).isEmpty()) << unreadable.toStdString();
    }
    write(payments, kPaymentKey, entries({"first"}));
    ASSERT_TRUE(raw(kPaymentKey));
    write(payments, kPaymentKey, {});
    EXPECT_EQ(raw(kPaymentKey), std::nullopt);
    EXPECT_FALSE(preferences.keys().contains(QStringLiteral("sec_") + kPaymentKey));
}

TEST_F(PendingStoreTest, SignOutsClearAllSparesTheKeptEntriesOnly)
{
    write(notes, kNotesKey, entries({"note"}));
    write(payments, kPaymentKey, entries({"payment"}));
    QCoro::waitFor(secure.write(QString::fromLatin1(keys::authToken), QStringLiteral("t0k3n")));
    QCoro::waitFor(
        secure.write(keys::cachedNotes(QStringLiteral("basics"), QStringLiteral("v-7")), QStringLiteral("[]")));
    QCoro::waitFor(secure.clearAll());
    EXPECT_EQ(read(notes, kNotesKey), entries({"note"}));
    EXPECT_EQ(read(payments, kPaymentKey), entries({"payment"}));
    EXPECT_EQ(raw(QString::fromLatin1(keys::authToken)), std::nullopt);
    EXPECT_EQ(raw(keys::cachedNotes(QStringLiteral("basics"), QStringLiteral("v-7"))), std::nullopt);
}
