// The notes holder as the root wires it to the session: what a sign-out takes away from the
// screens and what it must keep for the student who left.
#include "account/AuthProvider.h"
#include "core/AppServices.h"
#include "playback/NotesQaProvider.h"
#include "shell/LumivestaApp.h"
#include "support/DevService.h"
#include "support/TempAppServices.h"

#include <QCoroTask>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

class NotesSessionTest : public test::DevServiceSuite<NotesSessionTest> {
protected:
    static AppConfig config(const test::TempDir &dir)
    {
        AppConfig c = test::TempAppServices::configIn(dir);
        c.baseUrl = service->baseUrl();
        return c;
    }

    void signIn(const char *email, const char *password)
    {
        ASSERT_TRUE(QCoro::waitFor(auth->loginWithEmail(QString::fromLatin1(email), QString::fromLatin1(password))));
    }

    QStringList shownContents() const
    {
        QStringList list;
        for (const QVariant &note : notes->property("notes").toList())
            list << note.toMap().value(QStringLiteral("content")).toString();
        return list;
    }

    test::TempDir dir;
    AppServices services{config(dir)};
    LumivestaApp root{services};
    NotesQaProvider *notes = root.notesQaProvider();
    AuthProvider *auth = root.authProvider();
    const QString subject = QStringLiteral("basics");
    const QString videoId = QStringLiteral("2");
};

} // namespace

TEST_F(NotesSessionTest, ASignOutHidesTheNotesButKeepsTheUnsentOnesForTheSameStudent)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    QCoro::waitFor(notes->fetchNotes(subject, videoId));

    // The service is down for the one request that would take this note.
    service->fault({{"path", "/api/v1/app/notes"}, {"method", "POST"}, {"status", 503}, {"times", 1}});
    const QString text = QStringLiteral("unsent %1").arg(QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(QCoro::waitFor(notes->addNote(text, subject, QStringLiteral("t"), videoId, 7)));
    ASSERT_EQ(notes->pendingNoteCount(), 1);

    QCoro::waitFor(auth->logout());
    EXPECT_TRUE(notes->property("notes").toList().isEmpty()) << "nothing of the student who left stays shown";
    EXPECT_EQ(notes->pendingNoteCount(), 0);

    // Another student on this computer never sees it.
    signIn(test::DevService::guestEmail, test::DevService::guestPassword);
    QCoro::waitFor(notes->fetchNotes(subject, videoId));
    EXPECT_FALSE(shownContents().contains(text));
    EXPECT_EQ(notes->pendingNoteCount(), 0);
    QCoro::waitFor(auth->logout());

    // The student who wrote it signs in again: it is sent and shown as the service's own.
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    QCoro::waitFor(notes->fetchNotes(subject, videoId));
    EXPECT_EQ(notes->pendingNoteCount(), 0);
    EXPECT_TRUE(shownContents().contains(text));
    const QVariantMap shown = notes->property("notes").toList().value(0).toMap();
    EXPECT_EQ(shown.value(QStringLiteral("content")).toString(), text);
    EXPECT_FALSE(shown.value(QStringLiteral("isPending")).toBool());
}
