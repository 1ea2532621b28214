// The student's token on a real network: the app over an https front (HTTP/2, an authority
// of the test's own trusted through the setting), servers whose certificates must not be
// trusted, and redirects to another server that must never receive the token.
#include "core/NetworkAccess.h"
#include "playback/NotesQaApi.h"
#include "support/Await.h"
#include "support/ComputerClient.h"
#include "support/DevService.h"
#include "support/LessonFiles.h"
#include "support/NetworkFixtures.h"
#include "support/TempDir.h"
#include "updates/InAppUpdateService.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <gtest/gtest.h>

using namespace lumivesta;
using test::ComputerClient;
using Kind = test::TestAuthority::Kind;

namespace {

class NetworkTrustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_media = new test::TempDir;
        test::makeLessonMp4(s_media->file(QStringLiteral("basics_1.mp4")), 8, 600);
        s_certificates = new test::TempDir;
        s_authority = new test::TestAuthority(s_certificates->path());
        // What the program does with the ca_certificates setting.
        EXPECT_EQ(configureProcessNetwork(s_authority->authorityFile()), QString());
    }
    static void TearDownTestSuite()
    {
        delete s_authority;
        delete s_certificates;
        delete s_media;
    }

    test::DevService service{{QStringLiteral("--no-media"), QStringLiteral("--media-dir"), s_media->path()}};
    test::TempDir folder;

    static inline test::TempDir *s_media = nullptr;
    static inline test::TempDir *s_certificates = nullptr;
    static inline test::TestAuthority *s_authority = nullptr;
};

} // namespace

// The authority of the setting is trusted beside the system's own, never in place of them.
TEST_F(NetworkTrustTest, TheSettingsAuthorityIsAddedToTheSystemsSet)
{
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    ASSERT_FALSE(system.isEmpty()) << "the machine has no system authorities to keep";
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate &authority : system)
        ASSERT_TRUE(trusted.contains(authority)) << authority.subjectDisplayName().toStdString();
    const QList<QSslCertificate> ours = QSslCertificate::fromPath(s_authority->authorityFile());
    ASSERT_EQ(ours.size(), 1);
    EXPECT_TRUE(trusted.contains(ours.first()));
    EXPECT_FALSE(configureProcessNetwork(folder.file(QStringLiteral("missing.pem"))).isEmpty());
}

// The production form: the service behind an https front speaking HTTP/2. Sign-in,
// entitlements, the curriculum, a note, the update check, a streamed lesson (played and
// seeked) and a lesson stored and played from the disk.
TEST_F(NetworkTrustTest, TheAppWorksOverHttpsAndHttp2)
{
    test::TlsFront front(service.baseUrl(), *s_authority, Kind::Trusted);
    ComputerClient client(folder.path(), front.baseUrl());

    ASSERT_TRUE(client.signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword))
        << client.auth.errorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(client.auth.entitlements());
    EXPECT_TRUE(client.auth.entitlements()->hasCourseAccess);

    QCoro::waitFor(client.curriculum.loadCurriculum());
    EXPECT_FALSE(client.curriculum.modules().isEmpty());

    // HTTP/2 was negotiated with the front (ALPN), and the token went with the request.
    QNetworkRequest request(client.api.resolve(QStringLiteral("/api/v1/app/entitlements")));
    const QByteArray verb("GET");
    Exchange exchange = QCoro::waitFor(client.api.open(client.api.network(), request, verb, QByteArray(), true));
    ASSERT_EQ(exchange.status(), 200) << exchange.failure().toStdString();
    EXPECT_TRUE(exchange.reply()->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());

    NotesQaApi notes(client.api);
    const NoteUpload note = QCoro::waitFor(notes.addNote(QStringLiteral("Support holds at 100"),
                                                         QStringLiteral("basics"), QStringLiteral("Support"),
                                                         QStringLiteral("1"), 4.0));
    EXPECT_TRUE(note.answer.success) << note.answer.error.toStdString();

    InAppUpdateService updates(front.baseUrl(), nullptr);
    QSignalSpy toasts(&updates, &InAppUpdateService::noticeRequested);
    QCoro::waitFor(updates.checkForInAppUpdate(&updates, true));
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_TRUE(toasts.first().first().toString().contains(QLatin1String("up to date with the latest version")))
        << toasts.first().first().toString().toStdString();

    auto online = client.player(test::firstServiceLesson(), false);
    ASSERT_TRUE(ComputerClient::plays(*online)) << online->errorText().toStdString();
    EXPECT_FALSE(online->offlinePlayback());
    QCoro::waitFor(online->player()->seek(5));
    EXPECT_TRUE(test::eventually([&] { return online->player()->position() >= 5.0; }));
    online.reset();

    ASSERT_TRUE(client.storeFirstLesson());
    auto stored = client.player(test::firstServiceLesson(), true);
    ASSERT_TRUE(ComputerClient::plays(*stored)) << stored->errorText().toStdString();
    EXPECT_TRUE(stored->offlinePlayback());

    // Every request reached the service through the front, none around it.
    EXPECT_FALSE(front.seenByFront().filter(QStringLiteral("/api/video/stream")).isEmpty());
    EXPECT_FALSE(front.seenByFront().filter(QStringLiteral("/api/v1/app/drm/download")).isEmpty());
}

// A certificate nobody trusts, one that has expired and one for another name: the app says
// "not secure", never "no connection" or offline, and the server gets no request at all.
TEST_F(NetworkTrustTest, AServerThatCannotBeTrustedGetsNothing)
{
    // The student signed in earlier, on a network where the service was reachable.
    ComputerClient earlier(folder.path(), service.baseUrl());
    ASSERT_TRUE(earlier.signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword));

    for (const Kind kind : {Kind::SelfSigned, Kind::Expired, Kind::OtherName}) {
        SCOPED_TRACE(int(kind));
        test::TlsFront front(service.baseUrl(), *s_authority, kind);
        test::TempDir elsewhere;
        ComputerClient client(elsewhere.path(), front.baseUrl());

        // E-mail sign-in on the login screen.
        EXPECT_FALSE(client.signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword));
        const QString refusal = client.auth.errorMessage().value_or(QString());
        EXPECT_TRUE(refusal.startsWith(QLatin1String("The connection to the Lumivesta service is not secure: ")))
            << refusal.toStdString();

        // The start-up check of a stored session: the login screen with the reason, not offline.
        ComputerClient returning(folder.path(), front.baseUrl());
        EXPECT_FALSE(QCoro::waitFor(returning.auth.checkAuthSession()));
        EXPECT_FALSE(returning.auth.isOffline());
        EXPECT_FALSE(returning.auth.user());
        EXPECT_TRUE(returning.auth.errorMessage().value_or(QString()).contains(QLatin1String("not secure")))
            << returning.auth.errorMessage().value_or(QString()).toStdString();

        EXPECT_TRUE(front.seenByFront().isEmpty()) << front.seenByFront().join(u'\n').toStdString();
    }
}

// The player's own message for a lesson server that cannot be trusted, and nothing sent.
TEST_F(NetworkTrustTest, ThePlayerSaysTheLessonServerIsNotSecure)
{
    test::TlsFront front(service.baseUrl(), *s_authority, Kind::SelfSigned);
    // Signed in with the service itself; the lessons come from the untrusted address.
    ComputerClient client(folder.path(), service.baseUrl());
    ASSERT_TRUE(client.signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword));
    VideoItem lesson = test::firstServiceLesson();
    lesson.streamUrl = front.baseUrl().toString() + QStringLiteral("/api/video/stream?subject=basics&videoId=1");
    client.baseUrl = front.baseUrl(); // the token would go with it, were the connection made
    auto player = client.player(lesson, false);
    player->start();
    ASSERT_TRUE(test::eventually([&] { return !player->loading(); }));
    EXPECT_TRUE(player->errorText().startsWith(QLatin1String("The connection to the lesson server is not secure: ")))
        << player->errorText().toStdString();
    EXPECT_TRUE(front.seenByFront().isEmpty()) << front.seenByFront().join(u'\n').toStdString();

    // The engine itself, handed an https address, checks the certificate too.
    MpvPlayer engine(MpvPlayer::Output::Headless);
    EXPECT_TRUE(test::failsWith<PlaybackError>(test::failureOf(
        engine.open(QUrl(front.baseUrl().toString() + QStringLiteral("/api/video/stream?subject=basics&videoId=1"))))));
    EXPECT_TRUE(front.seenByFront().isEmpty());
}
