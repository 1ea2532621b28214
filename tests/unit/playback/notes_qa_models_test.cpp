// Notes and questions as the service sends them: strict reading, defaults, both list shapes.
#include "core/ApiService.h"
#include "playback/NotesQaApi.h"
#include "playback/NotesQaModels.h"
#include "support/JsonText.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// Builds an answer from literal text. The body is read up to its terminating null, so it cannot
// hold binary data.
ApiReply reply(int status, const char *body)
{
    return ApiReply{status, QByteArray(body), {}};
}

// Two spellings of the same kind of record: the first has text ids and a date, the second numeric
// ids and no date.
const char *const kNoteA = R"({"id":"n1","subject":"basics","videoId":"1","videoTimestamp":61.5,"title":"A",)"
                           R"("content":"<b>x</b>","createdAt":"2026-01-02T03:04:05.000Z"})";
const char *const kNoteB = R"({"id":7,"subject":"basics","videoId":1,"videoTimestamp":3,"title":"B","content":"y"})";

} // namespace

TEST(NoteModel, ReadsEveryMemberAndWritesThemBack)
{
    const NoteModel a = NoteModel::fromJson(test::jsonObject(kNoteA));
    EXPECT_EQ(a.id, QStringLiteral("n1"));
    EXPECT_EQ(a.subject, QStringLiteral("basics"));
    EXPECT_EQ(a.videoId, QStringLiteral("1"));
    EXPECT_EQ(a.videoTimestamp, 61.5);
    EXPECT_EQ(a.title, QStringLiteral("A"));
    EXPECT_EQ(a.content, QStringLiteral("<b>x</b>")) << "plain text, kept as written";
    // The Z makes this a UTC time, so the expected value must be UTC too or the test would depend
    // on the computer's zone.
    EXPECT_EQ(a.createdAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(NoteModel::fromJson(a.toJson()), a) << "the stored copy reads back the same";
    // The milliseconds are written even when they are zero, which keeps the text in the form it
    // arrived in.
    EXPECT_EQ(a.toJson().value(QLatin1String("createdAt")).toString(), QStringLiteral("2026-01-02T03:04:05.000Z"));

    const NoteModel b = NoteModel::fromJson(test::jsonObject(kNoteB));
    EXPECT_EQ(b.id, QStringLiteral("7")) << "a numeric id is kept as its text";
    EXPECT_EQ(b.videoId, QStringLiteral("1"));
}

TEST(NoteModel, AbsentOrBadDatesAndAbsentIdsTakeTheCurrentTime)
{
    struct Case {
        const char *json;
        // Whether the id should be the current time in milliseconds, written as text, instead of
        // "x".
        bool idIsNow;
    };
    // A null member is treated like an absent one. A date that is text but cannot be read falls
    // back to the current time and does not fail the note.
    const Case cases[] = {
        {R"({"id":"x","title":"no date"})", false}, {R"({"id":"x","createdAt":"yesterday"})", false},
        {R"({"id":"x","createdAt":""})", false},    {R"({"title":"no id"})", true},
        {R"({"id":null,"createdAt":null})", true},
    };
    for (const Case &c : cases) {
        // The clock is read on both sides of the call, so the time taken inside must lie between
        // the two readings, however slowly the test runs.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const NoteModel n = NoteModel::fromJson(test::jsonObject(c.json));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        EXPECT_GE(n.createdAt.toMSecsSinceEpoch(), before) << c.json;
        EXPECT_LE(n.createdAt.toMSecsSinceEpoch(), after) << c.json;
        if (c.idIsNow) {
            bool ok = false;
            const qint64 id = n.id.toLongLong(&ok);
            EXPECT_TRUE(ok && id >= before && id <= after) << c.json << " gave id " << n.id.toStdString();
        } else {
            EXPECT_EQ(n.id, QStringLiteral("x")) << c.json;
        }
    }
}

TEST(NoteModel, AMemberOfTheWrongKindMakesTheNoteUnreadable)
{
    // Here the JSON kind is wrong, which throws where an absent member would take a default. A
    // date as a number is refused although unreadable date text is accepted, and an id may be text
    // or a number but not an object or a boolean.
    const char *const cases[] = {
        R"({"title":5})",
        R"({"content":["x"]})",
        R"({"subject":1})",
        R"({"videoTimestamp":"12"})",
        R"({"createdAt":1700000000})",
        R"({"id":{"n":1}})",
        R"({"videoId":true})",
    };
    for (const char *json : cases)
        EXPECT_THROW(NoteModel::fromJson(test::jsonObject(json)), ApiFormatError) << json;
}

TEST(NoteModel, FormattedTimestampCountsWholeMinutesWithoutWrapping)
{
    struct Case {
        double seconds;
        const char *shown;
    };
    // 4503.9 loses its fraction and splits into 75 * 60 + 3, shown as 75:03 without an hours part.
    // 59.99 stays at 00:59 because seconds are cut and not rounded, 6000 needs three digits for
    // its minutes, and a negative time shows as 00:00.
    const Case cases[] = {{4503.9, "75:03"}, {0, "00:00"},     {59.99, "00:59"}, {60, "01:00"},
                          {3599, "59:59"},   {6000, "100:00"}, {-3, "00:00"},    {9.5, "00:09"}};
    for (const Case &c : cases) {
        NoteModel n;
        n.videoTimestamp = c.seconds;
        EXPECT_EQ(n.formattedTimestamp(), QString::fromLatin1(c.shown)) << c.seconds;
    }
    NoteModel n;
    n.videoTimestamp = 4503.9;
    // The argument marks the note as pending in the map; the timestamp there must be the same text
    // the method gives.
    const QVariantMap shown = n.toVariantMap(true);
    EXPECT_EQ(shown.value(QStringLiteral("formattedTimestamp")).toString(), QStringLiteral("75:03"));
    EXPECT_TRUE(shown.value(QStringLiteral("isPending")).toBool());
}

TEST(QaQuestion, NamesAndDefaults)
{
    struct Case {
        const char *json;
        const char *asker;
        // The expected author of each answer in order; its length is also the expected
        // answerCount.
        QStringList authors;
    };
    // userName wins over author, and an empty name counts as missing, so two empty ones end at
    // "Student". An answer without an author is by "Instructor". In the last row ids of the wrong
    // kind and a textual isInstructor are tolerated, unlike the members refused further down.
    const Case cases[] = {
        {R"({"title":"q"})", "Student", {}},
        {R"({"author":"Asha"})", "Asha", {}},
        {R"({"userName":"Ravi","author":"Asha"})", "Ravi", {}},
        {R"({"userName":"","author":""})", "Student", {}},
        {R"({"answers":[{"content":"a"},{"author":"Coach","content":"b"}]})", "Student", {"Instructor", "Coach"}},
        {R"({"id":true,"answers":[{"id":[1],"isInstructor":"yes","content":"c"}]})", "Student", {"Instructor"}},
    };
    for (const Case &c : cases) {
        const QaQuestion q = QaQuestion::fromJson(test::jsonObject(c.json));
        EXPECT_EQ(q.askerName, QString::fromLatin1(c.asker)) << c.json;
        QStringList authors;
        for (const QaAnswer &a : q.answers)
            authors << a.author;
        EXPECT_EQ(authors, c.authors) << c.json;
        EXPECT_EQ(q.toVariantMap().value(QStringLiteral("answerCount")).toInt(), c.authors.size()) << c.json;
    }
}

// The stored copy of a module's questions reads back as the service listed them.
TEST(QaQuestion, WrittenForTheStoredCopyItReadsBackTheSame)
{
    // Covers a numeric id with answers, a text id, no id at all and an id of a kind that is
    // dropped. Values filled in on reading, such as the asker's name, must survive being written
    // out.
    const char *listed[] = {
        R"({"id":12,"title":"Why?","description":"<b>d</b>","userName":"Asha","answers":[{"author":"Coach","content":"Because."},{"content":"x"}]})",
        R"({"id":"q-7","title":"t","author":"Ravi"})",
        R"({"title":"anonymous"})",
        R"({"id":true,"title":"odd id"})",
    };
    for (const char *json : listed) {
        SCOPED_TRACE(json);
        const QaQuestion read = QaQuestion::fromJson(test::jsonObject(json));
        const QaQuestion again = QaQuestion::fromJson(read.toJson());
        EXPECT_EQ(again, read);
        // Compares the map as well, since it holds derived values such as the answer count.
        EXPECT_EQ(again.toVariantMap(), read.toVariantMap());
    }
    EXPECT_EQ(QaQuestion::fromJson(test::jsonObject(listed[0])).id, QStringLiteral("12"));
    EXPECT_EQ(QaQuestion::fromJson(test::jsonObject(listed[3])).id, QString()) << "an id of another kind is not kept";
    // Each question is read once and that same object is used on both sides, so the comparison
    // tests the list functions alone.
    const QList<QaQuestion> list{QaQuestion::fromJson(test::jsonObject(listed[0])),
                                 QaQuestion::fromJson(test::jsonObject(listed[2]))};
    EXPECT_EQ(questionsFromJson(questionsToJson(list)), list);
}

TEST(QaQuestion, AMemberOfTheWrongKindMakesTheQuestionUnreadable)
{
    // A fault inside one answer makes the whole question unreadable; the answer is not quietly
    // left out. The ids are missing from this list because a wrong kind there is accepted.
    const char *const cases[] = {
        R"({"title":1})",
        R"({"description":false})",
        R"({"userName":3})",
        R"({"author":{}})",
        R"({"subject":2})",
        R"({"videoTimestamp":"1"})",
        R"({"createdAt":5})",
        R"({"answers":"none"})",
        R"({"answers":["text"]})",
        R"({"answers":[{"author":1}]})",
        R"({"answers":[{"content":2}]})",
        R"({"answers":[{"createdAt":3}]})",
    };
    for (const char *json : cases)
        EXPECT_THROW(QaQuestion::fromJson(test::jsonObject(json)), ApiFormatError) << json;
}

TEST(NotesAnswer, BothShapesGiveTheSameListAndOtherBodiesFail)
{
    // Both notes carry their time: one without it would get the time it was read, which the
    // two readings below need not share.
    const char *const datedB = R"({"id":7,"subject":"basics","videoId":1,"videoTimestamp":3,"title":"B",)"
                               R"("content":"y","createdAt":"2026-03-01T10:00:00Z"})";
    // The wrapped body is built around the very same array, so a difference between the results
    // can come only from how the wrapper is handled.
    const QByteArray bare = QByteArray("[") + kNoteA + "," + datedB + "]";
    const QByteArray wrapped = R"({"success":true,"notes":)" + bare + "}";
    const auto fromBare = NotesQaApi::interpretNotes(ApiReply{200, bare, {}});
    const auto fromWrapped = NotesQaApi::interpretNotes(ApiReply{200, wrapped, {}});
    // Stops the test before the data is dereferenced, as a failed result need not hold any.
    ASSERT_TRUE(fromBare.success) << fromBare.error.toStdString();
    ASSERT_TRUE(fromWrapped.success) << fromWrapped.error.toStdString();
    ASSERT_EQ(fromBare.data->size(), 2);
    EXPECT_EQ(*fromBare.data, *fromWrapped.data);

    struct Case {
        const char *what;
        ApiReply reply;
        bool success;
        int count;
    };
    // Missing notes in a successful answer mean an empty list, while notes of another kind are a
    // failure. One bad entry fails the whole list even when the others are readable. The status
    // counts as well: an empty array succeeds with 200 and fails with 404. Status 0 stands for no
    // answer at all.
    const Case cases[] = {
        {"wrapped without notes", reply(200, R"({"success":true})"), true, 0},
        {"empty array", reply(200, "[]"), true, 0},
        {"one member of the wrong kind", reply(200, R"({"success":true,"notes":[{"title":"ok"},{"title":5}]})"), false,
         0},
        {"an entry that is no object", reply(200, R"([{"title":"ok"},"x"])"), false, 0},
        {"notes that are no list", reply(200, R"({"success":true,"notes":{}})"), false, 0},
        {"refusal", reply(404, R"({"success":false,"error":"Lesson not found"})"), false, 0},
        {"server failure", reply(503, R"({"success":false})"), false, 0},
        {"no answer", reply(0, ""), false, 0},
        {"not JSON", reply(200, "<html>proxy</html>"), false, 0},
        {"array with an error status", reply(404, "[]"), false, 0},
    };
    for (const Case &c : cases) {
        const auto r = NotesQaApi::interpretNotes(c.reply);
        EXPECT_EQ(r.success, c.success) << c.what << ": " << r.error.toStdString();
        // The list is looked at only after a success; a failure must instead bring some error text
        // to show.
        if (c.success)
            EXPECT_EQ(r.data->size(), c.count) << c.what;
        else
            EXPECT_FALSE(r.error.isEmpty()) << c.what;
    }
    // The service's own message is passed on unchanged when it sends one.
    EXPECT_EQ(NotesQaApi::interpretNotes(reply(404, R"({"success":false,"error":"Lesson not found"})")).error,
              QStringLiteral("Lesson not found"));
}

TEST(QuestionsAnswer, BothShapesGiveTheSameList)
{
    // Neither question has a date, yet the two readings must be equal, so a missing date must not
    // be filled with the time of reading as it is for notes.
    const QByteArray bare = R"([{"title":"q1","answers":[{"content":"a"}]},{"title":"q2"}])";
    const auto fromBare = NotesQaApi::interpretQuestions(ApiReply{200, bare, {}});
    const auto fromWrapped = NotesQaApi::interpretQuestions(
        ApiReply{200, R"({"success":true,"questions":)" + bare + "}", {}});
    ASSERT_TRUE(fromBare.success && fromWrapped.success);
    EXPECT_EQ(*fromBare.data, *fromWrapped.data);
    EXPECT_EQ(fromBare.data->size(), 2);
    const auto empty = NotesQaApi::interpretQuestions(reply(200, R"({"success":true})"));
    EXPECT_TRUE(empty.success && empty.data->isEmpty());
    // The number in the answers list is no object, and that one entry makes the whole reply fail.
    EXPECT_FALSE(NotesQaApi::interpretQuestions(reply(200, R"([{"answers":[1]}])")).success);
}
