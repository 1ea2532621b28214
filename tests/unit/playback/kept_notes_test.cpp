// Notes a student wrote without a connection, kept by an earlier version of the app: found
// again under the same key and layout, and kept in that layout when more are added.
#include "core/ApiService.h"
#include "playback/NotesQaProvider.h"
#include "support/TempSecureStore.h"
#include "support/Unreachable.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// The key an earlier version wrote for "student-1"'s notes on lesson v-7 of basics, spelt out.
const QString kKeptKey = QStringLiteral("pending_notes_600bf3b156895804_basics_v-7");

QStringList ids(const QList<NoteModel> &notes)
{
    QStringList out;
    for (const NoteModel &n : notes)
        out << n.id;
    return out;
}

class KeptNotesTest : public ::testing::Test, protected test::TempSecureStore {
protected:
    void SetUp() override { QCoro::waitFor(secure.init()); }

    QStringList storedIds()
    {
        const QString stored = QCoro::waitFor(secure.read(kKeptKey)).value_or(QString());
        QStringList out;
        for (const QJsonValue &v : QJsonDocument::fromJson(stored.toUtf8()).array())
            out << v.toObject().value(QStringLiteral("id")).toString();
        return out;
    }

    ApiService api{secure, ApiService::Options{test::unreachableUrl()}};
};

} // namespace

TEST_F(KeptNotesTest, NotesKeptByAnEarlierVersionAreShownAndKeptInTheirLayout)
{
    // Stored newest first, as earlier versions wrote them.
    const char *earlier = R"([
        {"id":"local_2000","subject":"basics","videoId":"v-7","videoTimestamp":20,"title":"t","content":"second","createdAt":"2026-01-02T10:00:00.000Z"},
        {"id":"local_1000","subject":"basics","videoId":"v-7","videoTimestamp":10,"title":"t","content":"first","createdAt":"2026-01-01T10:00:00.000Z"}])";
    QCoro::waitFor(secure.write(kKeptKey, QString::fromUtf8(earlier)));

    NotesQaProvider provider(api, secure);
    provider.studentSignedIn(QStringLiteral("student-1"));
    QCoro::waitFor(provider.fetchNotes(QStringLiteral("basics"), QStringLiteral("v-7")));
    ASSERT_EQ(ids(provider.pendingNotes()), (QStringList{"local_2000", "local_1000"})) << "shown newest first";
    EXPECT_EQ(provider.pendingNotes().last().content, QStringLiteral("first"));

    ASSERT_TRUE(QCoro::waitFor(provider.addNote(QStringLiteral("third"), QStringLiteral("basics"), QStringLiteral("t"),
                                                QStringLiteral("v-7"), 30)));
    const QString added = provider.pendingNotes().first().id;
    EXPECT_EQ(ids(provider.pendingNotes()), (QStringList{added, "local_2000", "local_1000"}));
    EXPECT_EQ(storedIds(), (QStringList{added, "local_2000", "local_1000"})) << "still stored newest first";

    // Another student on this computer finds none of them.
    provider.forgetStudent();
    provider.studentSignedIn(QStringLiteral("student-2"));
    QCoro::waitFor(provider.fetchNotes(QStringLiteral("basics"), QStringLiteral("v-7")));
    EXPECT_TRUE(provider.pendingNotes().isEmpty());
}
