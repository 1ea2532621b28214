// The notes and questions holder against the development course service over real HTTP.
#include "core/ApiService.h"
#include "core/StorageKeys.h"
#include "playback/NotesQaProvider.h"
#include "support/DevService.h"
#include "support/SignIn.h"
#include "support/TempSecureStore.h"
#include "support/Unreachable.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// Runs a NotesQaProvider against a live development service and checks every outcome from three
// sides: the provider's own lists, the copies in the secure store, and what the service lists when
// asked directly. Faults queued on the service bend chosen requests by delay, status or body, and
// an ApiService with an unreachable address plays the computer without a network. The service and
// the notes it holds outlive a single test, so tests use lessons of their own, unique texts or
// only the newest entries. Asynchronous calls are run to their end with QCoro::waitFor, except
// where a test needs two of them to overlap.
const QString kNotesPath = QStringLiteral("/api/v1/app/notes");
const QString kQaPath = QStringLiteral("/api/v1/app/qa");

// The tests' captureless lambdas use service, so it has to remain a static member. Members are
// built in the order they are declared, and api asks service for its address, so the service must
// be running before a fixture object is made.
class NotesQaServiceTest : public test::DevServiceSuite<NotesQaServiceTest>, protected test::TempSecureStore {
protected:
    void SetUp() override
    {
        // Faults go first: the service is shared between tests, and one left unused by an earlier
        // test could hit this test's sign-in or first load. The store is opened before signIn,
        // which hands it to the sign-in call.
        service->clearFaults();
        QCoro::waitFor(secure.init());
        signIn();
    }

    // Signs the demo student in as sign-in does (a new session each time: every test starts
    // from the service's current notes, which earlier tests may have added to).
    void signIn()
    {
        const QString fingerprint = QCoro::waitFor(devices.getDeviceInfo()).deviceFingerprint;
        const QJsonObject answer = test::signInWithEmail(api, secure, test::DevService::enrolledEmail,
                                                         test::DevService::enrolledPassword, fingerprint,
                                                         QStringLiteral("notes-test"));
        // toString gives an empty string when the user or the id is missing or the id is not a
        // string, so the check below catches each of these before the provider is told of a
        // student.
        studentId = answer.value(QLatin1String("user")).toObject().value(QLatin1String("id")).toString();
        ASSERT_FALSE(studentId.isEmpty());
        provider.studentSignedIn(studentId);
    }

    // The student's notes on a lesson as the service lists them (its own answer, read here).
    QJsonArray serviceNotes(const QString &subject, const QString &videoId)
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("subject"), subject);
        query.addQueryItem(QStringLiteral("videoId"), videoId);
        // A local copy of the shared constant, so that send can take it over by move.
        QString path = kNotesPath;
        const ApiReply reply = QCoro::waitFor(api.send("GET", std::move(path), std::nullopt, std::move(query)));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failure the caller gets an empty array when the body is no JSON
        // object.
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.object().value_or(QJsonObject()).value(QLatin1String("notes")).toArray();
    }

    // Replaces the body of the next GET on the path only: POSTs pass untouched, and the load after
    // it gets the service's real list again. serviceNotes sends the same kind of request, so
    // calling it while the fault is armed would use the fault up.
    void answerWith(const QString &body, const QString &path = kNotesPath)
    {
        service->fault({{"path", path}, {"method", "GET"}, {"body", body}, {"times", 1}});
    }

    // Reads the store directly, past the provider, so a test sees what was written and not what
    // the provider holds in memory. No value means nothing is stored under the key, which differs
    // from a stored "[]".
    std::optional<QString> stored(const QString &key) { return QCoro::waitFor(secure.read(key)); }
    std::optional<QString> storedCopy(const QString &subject, const QString &videoId)
    {
        return stored(keys::cachedNotes(subject, videoId));
    }

    static QStringList contents(const QList<NoteModel> &notes)
    {
        QStringList list;
        for (const NoteModel &n : notes)
            list << n.content;
        return list;
    }
    // Keeps the service's order and one entry per note: a note without a text gives an empty
    // string, so positions and counts still match.
    static QStringList contents(const QJsonArray &notes)
    {
        QStringList list;
        for (const QJsonValue &n : notes)
            list << n.toObject().value(QLatin1String("content")).toString();
        return list;
    }

    // A note the service keeps; it fails the test when it is not accepted.
    void addOnline(NotesQaProvider &to, const QString &content, const QString &subject, const QString &videoId)
    {
        ASSERT_TRUE(QCoro::waitFor(to.addNote(content, subject, QStringLiteral("title"), videoId, 12.0)));
        // The true from addNote is not enough, since it also answers true for a note it could only
        // keep for later. An empty pending list shows that the service took this one.
        ASSERT_TRUE(to.pendingNotes().isEmpty()) << content.toStdString();
    }

    ApiService api{secure, ApiService::Options{service->baseUrl()}};
    // The same computer with the service out of reach.
    ApiService unreachable{secure, ApiService::Options{test::unreachableUrl()}};
    // Declared after api because it is built from it. Tests that need the service out of reach
    // make a second provider from unreachable and the same secure, and so share the stored copies
    // with this one.
    NotesQaProvider provider{api, secure};
    QString studentId;
};

} // namespace

TEST_F(NotesQaServiceTest, BothAnswerShapesGiveTheSameListAndAnEmptyWrappedListIsStored)
{
    addOnline(provider, QStringLiteral("first <i>note</i>"), QStringLiteral("basics"), QStringLiteral("1"));
    addOnline(provider, QStringLiteral("second"), QStringLiteral("basics"), QStringLiteral("1"));
    QCoro::waitFor(provider.fetchNotes(QStringLiteral("basics"), QStringLiteral("1")));
    const QList<NoteModel> wrapped = provider.notes();
    // Newest first, and only the two newest are compared, as the lesson may hold notes from
    // before. The markup must come back exactly as it was typed.
    ASSERT_EQ(contents(wrapped).mid(0, 2), (QStringList{"second", "first <i>note</i>"}));

    // The same notes as a bare array.
    answerWith(QString::fromUtf8(QJsonDocument(serviceNotes(QStringLiteral("basics"), QStringLiteral("1"))).toJson()));
    // The service's list was read before the fault was armed, because an argument is evaluated
    // before the call. This load is therefore the one that gets the bare array.
    QCoro::waitFor(provider.fetchNotes(QStringLiteral("basics"), QStringLiteral("1")));
    EXPECT_EQ(provider.notes(), wrapped);

    // A wrapped answer without `notes` is an empty list, and the stored copy follows it.
    answerWith(QStringLiteral(R"({"success":true})"));
    QCoro::waitFor(provider.fetchNotes(QStringLiteral("basics"), QStringLiteral("1")));
    EXPECT_TRUE(provider.notes().isEmpty());
    // A missing copy would fail here too: the empty list has to be written over the old one, or
    // the two notes would reappear at the next load without the service.
    EXPECT_EQ(storedCopy(QStringLiteral("basics"), QStringLiteral("1")), QStringLiteral("[]"));
}

TEST_F(NotesQaServiceTest, AnUnreadableOrFailedAnswerShowsTheStoredCopy)
{
    addOnline(provider, QStringLiteral("kept"), QStringLiteral("basics"), QStringLiteral("2"));
    QCoro::waitFor(provider.fetchNotes(QStringLiteral("basics"), QStringLiteral("2")));
    const QList<NoteModel> online = provider.notes();
    ASSERT_FALSE(online.isEmpty());
    // The stored text as the last good load left it. Each case compares against it, so even a
    // rewrite with the same notes in another form is noticed.
    const auto copy = storedCopy(QStringLiteral("basics"), QStringLiteral("2"));

    struct Case {
        const char *what;
        QJsonObject fault;
    };
    // In the first case one title is the number 5 while the other note is fine. The whole answer
    // has to be refused, not just the bad entry, or the student would see a shortened list.
    const Case cases[] = {
        {"one member of the wrong kind",
         {{"body", R"({"success":true,"notes":[{"id":"1","title":"fine"},{"id":"2","title":5}]})"}}},
        {"an entry that is not an object", {{"body", R"([{"id":"1"},"text"])"}}},
        {"a refusal", {{"status", 404}, {"body", R"({"success":false,"error":"Lesson not found"})"}}},
        {"a server failure", {{"status", 503}}},
        {"a page that is not JSON", {{"body", "<html>Bad gateway</html>"}, {"contentType", "text/html"}}},
    };
    for (const Case &c : cases) {
        // The case gives only what goes wrong. Path, method and a count of one are added to a
        // copy, so each case spends its fault on its own load and the next starts without it.
        QJsonObject fault = c.fault;
        fault.insert(QStringLiteral("path"), kNotesPath);
        fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        fault.insert(QStringLiteral("times"), 1);
        service->fault(fault);
        QCoro::waitFor(provider.fetchNotes(QStringLiteral("basics"), QStringLiteral("2")));
        EXPECT_EQ(provider.notes(), online) << c.what;
        EXPECT_EQ(storedCopy(QStringLiteral("basics"), QStringLiteral("2")), copy) << c.what << ": copy rewritten";
        EXPECT_FALSE(provider.isLoadingNotes()) << c.what;
    }

    // A fresh run without the service shows the stored copy too.
    NotesQaProvider offline(unreachable, secure);
    // This provider has listed nothing yet and cannot reach the service, so an equal list can only
    // come from the stored copy.
    offline.studentSignedIn(studentId);
    QCoro::waitFor(offline.fetchNotes(QStringLiteral("basics"), QStringLiteral("2")));
    EXPECT_EQ(offline.notes(), online);
}

TEST_F(NotesQaServiceTest, ALateAnswerForTheLessonLeftChangesNothingOfTheLessonOpened)
{
    const QString subject = QStringLiteral("technical-analysis");
    addOnline(provider, QStringLiteral("on lesson A"), subject, QStringLiteral("ta-01"));
    addOnline(provider, QStringLiteral("on lesson B"), subject, QStringLiteral("ta-02"));

    QCoro::waitFor(provider.fetchNotes(subject, QStringLiteral("ta-02")));
    // The full list is compared here, not just its start, so ta-01 and ta-02 must not be used by
    // another test that adds notes.
    ASSERT_EQ(contents(provider.notes()), QStringList{"on lesson B"});

    // The student opens lesson A, whose list comes slowly, and goes back to lesson B while it
    // is on its way.
    service->fault({{"path", kNotesPath}, {"method", "GET"}, {"delayMs", 1500}, {"times", 1}});
    // A QCoro task starts at once and is not waited for here, so lesson A's load stays open while
    // the test goes on.
    auto lessonA = provider.fetchNotes(subject, QStringLiteral("ta-01"));
    // A fault with a count of one leaves the list when a request takes it, so an empty list means
    // lesson A's request has arrived and owns the delay. Opening lesson B before that could give
    // the delay to B's request and turn the order of the answers round.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return service->admin("GET", QStringLiteral("/admin/faults"))
                .value(QLatin1String("faults"))
                .toArray()
                .isEmpty();
        },
        10000))
        << "lesson A's request never reached the service";
    ASSERT_FALSE(lessonA.isReady());
    EXPECT_TRUE(provider.notes().isEmpty()) << "nothing of the lesson left shows under lesson A";

    QCoro::waitFor(provider.fetchNotes(subject, QStringLiteral("ta-02")));
    EXPECT_EQ(contents(provider.notes()), QStringList{"on lesson B"});
    // Lesson B's load has ended, yet the flag stays set: it covers every load under way, not only
    // that of the lesson shown.
    EXPECT_TRUE(provider.isLoadingNotes()) << "lesson A's load is still under way";
    const auto copyOfB = storedCopy(subject, QStringLiteral("ta-02"));

    QCoro::waitFor(std::move(lessonA));
    EXPECT_EQ(contents(provider.notes()), QStringList{"on lesson B"});
    EXPECT_EQ(storedCopy(subject, QStringLiteral("ta-02")), copyOfB);
    // The late answer is still worth keeping: it is stored under the lesson it was requested for,
    // even though another one is open.
    const auto copyOfA = storedCopy(subject, QStringLiteral("ta-01"));
    ASSERT_TRUE(copyOfA);
    EXPECT_TRUE(copyOfA->contains(QStringLiteral("on lesson A"))) << "lesson A's list goes under lesson A's key";
    EXPECT_FALSE(copyOfA->contains(QStringLiteral("on lesson B")));
    EXPECT_FALSE(provider.isLoadingNotes());
}

TEST_F(NotesQaServiceTest, ANoteWrittenWithoutTheServiceIsKeptPendingAndSentWhenItIsBack)
{
    const QString subject = QStringLiteral("risk-management");
    const QString videoId = QStringLiteral("rm-01");
    // The time makes the text unique, so the counts of exactly one below cannot be upset by notes
    // from before.
    const QString text = QStringLiteral("written offline %1").arg(QDateTime::currentMSecsSinceEpoch());
    {
        // The provider lives only in this block. Whatever the next one knows of the note must have
        // been stored.
        NotesQaProvider offline(unreachable, secure);
        offline.studentSignedIn(studentId);
        QCoro::waitFor(offline.fetchNotes(subject, videoId));
        ASSERT_TRUE(QCoro::waitFor(offline.addNote(text, subject, QStringLiteral("t"), videoId, 4503.9)));
        ASSERT_EQ(offline.pendingNoteCount(), 1);
        const QVariantMap shown = offline.property("notes").toList().value(0).toMap();
        EXPECT_TRUE(shown.value(QStringLiteral("isPending")).toBool());
        EXPECT_TRUE(shown.value(QStringLiteral("id")).toString().startsWith(QLatin1String("local_")));
        // Whole minutes and whole seconds, with no hours: 4503.9 is 75 times 60 plus 3.9, shown as
        // 75:03.
        EXPECT_EQ(shown.value(QStringLiteral("formattedTimestamp")).toString(), QStringLiteral("75:03"));
    }

    // The app starts again, still without the service: the note is there, still pending,
    // also after a load of the lesson.
    {
        NotesQaProvider restarted(unreachable, secure);
        restarted.studentSignedIn(studentId);
        QCoro::waitFor(restarted.fetchNotes(subject, videoId));
        ASSERT_EQ(contents(restarted.pendingNotes()), QStringList{text});
        EXPECT_FALSE(contents(serviceNotes(subject, videoId)).contains(text));

        // The student signs out: the next student on this computer sees none of it ...
        restarted.forgetStudent();
        EXPECT_TRUE(restarted.property("notes").toList().isEmpty());
        // Sign-out clears the store, but the unsent note has to survive it, since the steps after
        // this block expect it to be sent once its writer is back. The other student's count of 0
        // shows that it is kept apart by student.
        QCoro::waitFor(secure.clearAll());
        restarted.studentSignedIn(QStringLiteral("someone-else"));
        QCoro::waitFor(restarted.fetchNotes(subject, videoId));
        EXPECT_EQ(restarted.pendingNoteCount(), 0);
    }

    // ... and the same student, signed in again with the service back, sees it sent.
    signIn();
    // One load both sends what is pending and fetches the list, so the note is already among the
    // listed ones when it ends.
    QCoro::waitFor(provider.fetchNotes(subject, videoId));
    EXPECT_EQ(provider.pendingNoteCount(), 0);
    EXPECT_TRUE(contents(provider.notes()).contains(text));
    EXPECT_EQ(contents(serviceNotes(subject, videoId)).count(text), 1);
    const QJsonObject sent = serviceNotes(subject, videoId).at(0).toObject();
    // The service gets the exact position, with the fraction that the displayed 75:03 leaves out.
    EXPECT_EQ(sent.value(QLatin1String("videoTimestamp")).toDouble(), 4503.9);

    // Sent once: later loads do not send it again.
    QCoro::waitFor(provider.fetchNotes(subject, videoId));
    EXPECT_EQ(contents(serviceNotes(subject, videoId)).count(text), 1);
}

TEST_F(NotesQaServiceTest, UnsentNotesNeverGoOutUnderTheNextStudentsSession)
{
    const QString subject = QStringLiteral("technical-analysis");
    const QString videoId = QStringLiteral("ta-04");
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    {
        NotesQaProvider offline(unreachable, secure);
        offline.studentSignedIn(studentId);
        // Two notes are needed: one to be caught in the middle of sending, and one still waiting
        // its turn when the student changes.
        for (const char *which : {"older", "newer"})
            ASSERT_TRUE(QCoro::waitFor(
                offline.addNote(QLatin1String(which) + stamp, subject, QStringLiteral("t"), videoId, 1)));
    }

    // The first one is on its way when the student signs out and the guest signs in.
    service->fault({{"path", kNotesPath}, {"method", "POST"}, {"delayMs", 1500}, {"times", 1}});
    // The delay applies to a POST, so once the fault is gone the service has the first note and
    // the provider is still waiting for the answer.
    auto load = provider.fetchNotes(subject, videoId);
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return service->admin("GET", QStringLiteral("/admin/faults"))
                .value(QLatin1String("faults"))
                .toArray()
                .isEmpty();
        },
        10000));
    provider.forgetStudent();
    QCoro::waitFor(secure.clearAll());
    const QString fingerprint = QCoro::waitFor(devices.getDeviceInfo()).deviceFingerprint;
    // The guest signs in through the same api and store, so anything the old load sends from here
    // on would carry the guest's session.
    const QJsonObject guest = test::signInWithEmail(api, secure, test::DevService::guestEmail,
                                                    test::DevService::guestPassword, fingerprint);
    provider.studentSignedIn(guest.value(QLatin1String("user")).toObject().value(QLatin1String("id")).toString());
    // The old load must run to its end before the check, or a note it sent late would be missed.
    QCoro::waitFor(std::move(load));

    // serviceNotes asks with the session now in force, so this is the guest's list.
    EXPECT_TRUE(serviceNotes(subject, videoId).isEmpty()) << "the guest's account got another student's note";
    signIn();
    QCoro::waitFor(provider.fetchNotes(subject, videoId));
    const QStringList mine = contents(serviceNotes(subject, videoId));
    // Exactly one of each: the first note was sent but its answer was still open at sign-out, so a
    // careless second sending would show as 2, and a lost note as 0.
    EXPECT_EQ(mine.count(QStringLiteral("older") + stamp), 1);
    EXPECT_EQ(mine.count(QStringLiteral("newer") + stamp), 1);
}

TEST_F(NotesQaServiceTest, ANoteTheServiceTurnsDownIsNeitherAddedNorKept)
{
    QCoro::waitFor(provider.fetchNotes(QStringLiteral("basics"), QStringLiteral("3")));
    const int before = int(provider.notes().size());
    // submitNote returns nothing to wait for and reports through this signal, so the spy has to be
    // in place before the call.
    QSignalSpy added(&provider, &NotesQaProvider::noteAdded);
    // The title has 201 characters, one more than the service accepts.
    provider.submitNote(QStringLiteral("text"), QStringLiteral("basics"), QString(201, QLatin1Char('t')),
                        QStringLiteral("3"), 5);
    ASSERT_TRUE(added.wait(10000));
    EXPECT_FALSE(added.at(0).at(0).toBool());
    EXPECT_EQ(provider.noteError(), QStringLiteral("Field 'title' is longer than 200 characters"));
    EXPECT_EQ(provider.notes().size(), before);
    // A refusal is final, unlike a service out of reach: kept as pending, the note would be sent
    // and refused again at later loads.
    EXPECT_EQ(provider.pendingNoteCount(), 0);
}

TEST_F(NotesQaServiceTest, QuestionsOfTheModuleWithNamesAndTheInstructorsAnswers)
{
    const QString title = QStringLiteral("Q %1").arg(QDateTime::currentMSecsSinceEpoch());
    QCoro::waitFor(provider.fetchQa(QStringLiteral("basics")));
    ASSERT_TRUE(QCoro::waitFor(provider.addQa(QStringLiteral("<b>why?</b>"), QStringLiteral("basics"), title, 30.0,
                                              QStringLiteral("What is a stock?"))));
    ASSERT_FALSE(provider.questions().isEmpty());
    EXPECT_EQ(provider.questions().first().title, title) << "shown first at once";

    // The lambda is called on the spot and waitFor blocks until its coroutine ends. The closure
    // holding the captured this lives until the end of the whole statement, so it outlasts each
    // suspension.
    const QJsonArray listed = QJsonDocument::fromJson(QCoro::waitFor([this]() -> QCoro::Task<QByteArray> {
                                  QUrlQuery query;
                                  query.addQueryItem(QStringLiteral("subject"), QStringLiteral("basics"));
                                  QString path = kQaPath;
                                  const ApiReply r = co_await api.send("GET", std::move(path), std::nullopt,
                                                                       std::move(query));
                                  co_return r.body;
                              }()))
                                  .object()
                                  .value(QLatin1String("questions"))
                                  .toArray();
    // The newest question comes first, so this is the one just asked.
    const QString id = listed.at(0).toObject().value(QLatin1String("id")).toString();
    // The id goes in without quotes and so becomes a JSON number: "7" gives
    // {"questionId":7,"content":"Because."}.
    service->admin("POST", QStringLiteral("/admin/qa/answer"),
                   QStringLiteral(R"({"questionId":%1,"content":"Because."})").arg(id).toUtf8());

    QCoro::waitFor(provider.fetchQa(QStringLiteral("basics")));
    ASSERT_FALSE(provider.questions().isEmpty());
    const QaQuestion &q = provider.questions().first();
    EXPECT_EQ(q.title, title);
    EXPECT_EQ(q.description, QStringLiteral("<b>why?</b>"));
    EXPECT_EQ(q.askerName, QStringLiteral("Demo Student"));
    // Fatal, because the next lines index the first answer.
    ASSERT_EQ(q.answers.size(), 1);
    EXPECT_EQ(q.answers[0].author, QStringLiteral("Instructor"));
    EXPECT_EQ(q.answers[0].content, QStringLiteral("Because."));

    // Another module's questions replace them, and nothing of this one shows meanwhile.
    service->fault({{"path", kQaPath}, {"method", "GET"}, {"status", 503}, {"times", 1}});
    // The single 503 leaves only a stored copy to show, and this test has not listed that module
    // before. An empty list thus proves that the basics questions were dropped and not left
    // standing.
    QCoro::waitFor(provider.fetchQa(QStringLiteral("risk-management")));
    EXPECT_TRUE(provider.questions().isEmpty());
    EXPECT_FALSE(provider.isLoadingQa());

    // A question without a name shows "Student".
    answerWith(QStringLiteral(R"([{"title":"anonymous"}])"), kQaPath);
    QCoro::waitFor(provider.fetchQa(QStringLiteral("risk-management")));
    ASSERT_EQ(provider.questions().size(), 1);
    EXPECT_EQ(provider.questions().first().askerName, QStringLiteral("Student"));
}

// Without the service the module's questions show from the copy stored with the last list
// (a question just asked is in it), marked as needing a connection, never as "none yet"; a
// question accepted while a load is under way stays first when that load answers without it.
TEST_F(NotesQaServiceTest, OfflineTheQuestionsShowFromTheStoredCopyWithAQuestionJustAsked)
{
    const QString subject = QStringLiteral("basics");
    const QString title = QStringLiteral("Asked %1").arg(QDateTime::currentMSecsSinceEpoch());
    QCoro::waitFor(provider.fetchQa(subject));
    EXPECT_FALSE(provider.qaNeedsConnection());
    ASSERT_TRUE(QCoro::waitFor(provider.addQa(QStringLiteral("d"), subject, title, 12.0, QStringLiteral("lesson"))));
    ASSERT_FALSE(provider.questions().isEmpty());
    EXPECT_EQ(provider.questions().first().title, title);
    // Read straight after addQa with no load in between, so the copy must have been updated by the
    // accepted question itself.
    const std::optional<QString> copy = stored(keys::cachedQa(subject));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->contains(title)) << "the question just asked is in the stored copy";

    NotesQaProvider offline(unreachable, secure);
    offline.studentSignedIn(studentId);
    QSignalSpy changes(&offline, &NotesQaProvider::questionsChanged);
    QCoro::waitFor(offline.fetchQa(subject));
    EXPECT_TRUE(offline.qaNeedsConnection());
    EXPECT_FALSE(offline.isLoadingQa());
    ASSERT_EQ(offline.questions().size(), provider.questions().size());
    EXPECT_EQ(offline.questions().first().title, title);
    // Compares whole questions, so a field lost in writing or reading the copy is noticed even
    // when the titles agree.
    EXPECT_EQ(offline.questions(), provider.questions()) << "the stored copy reads back as it was listed";
    // Asked for by name as well, as a property binding would: a renamed property still compiles
    // and shows up only here.
    EXPECT_TRUE(offline.property("qaNeedsConnection").toBool());
    EXPECT_GE(changes.count(), 1);

    // A module never listed on this computer: nothing to show, and it says why.
    QCoro::waitFor(offline.fetchQa(QStringLiteral("risk-management")));
    EXPECT_TRUE(offline.questions().isEmpty());
    EXPECT_TRUE(offline.qaNeedsConnection());

    // Back online the service's list replaces the stored copy and the mark goes.
    QCoro::waitFor(provider.fetchQa(QStringLiteral("risk-management")));
    EXPECT_FALSE(provider.qaNeedsConnection());

    // A load answering with a list taken before the question was accepted keeps it first.
    QCoro::waitFor(provider.fetchQa(subject));
    // An empty list, held back for 1.5 seconds, stands for an answer drawn up before the question
    // existed. The fault is limited to GET, so the POST of addQa is neither delayed nor replaced.
    service->fault({{"path", kQaPath}, {"method", "GET"}, {"body", "[]"}, {"delayMs", 1500}, {"times", 1}});
    bool loaded = false;
    // Leaves the load running and sets the flag when it ends, so the test can ask its question in
    // the meantime.
    QCoro::connect(provider.fetchQa(subject), &provider, [&] { loaded = true; });
    const QString during = QStringLiteral("During %1").arg(QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(QCoro::waitFor(provider.addQa(QStringLiteral("d"), subject, during, 3.0, QStringLiteral("lesson"))));
    // Proves the order the test depends on: the question was accepted before the load's answer
    // came in.
    EXPECT_FALSE(loaded) << "the load is still under way";
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 10000));
    ASSERT_FALSE(provider.questions().isEmpty());
    // The answer was "[]", so the question is here only because the provider put it back in front
    // of the list it received.
    EXPECT_EQ(provider.questions().first().title, during);
    const std::optional<QString> after = stored(keys::cachedQa(subject));
    ASSERT_TRUE(after);
    // The stored copy needs the same treatment, or the question would vanish at the next start
    // without the service.
    EXPECT_TRUE(after->contains(during));
}
