// Students on school and office networks reach the service through an HTTP proxy: the app
// follows the system's proxy settings (here the environment), the stream and the lesson
// download go through it, and the app's own loopback servers never do.
#include "core/NetworkAccess.h"
#include "support/ComputerClient.h"
#include "support/DevService.h"
#include "support/LessonFiles.h"
#include "support/NetworkFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace lumivesta;
using test::ComputerClient;

TEST(NetworkProxy, SignInStreamAndDownloadGoThroughTheProxyAndStoredLessonsDoNot)
{
    test::TempDir media;
    test::makeLessonMp4(media.file(QStringLiteral("basics_1.mp4")), 8, 600);
    test::DevService service({QStringLiteral("--no-media"), QStringLiteral("--media-dir"), media.path()});
    test::TempDir certificates;
    test::TestAuthority authority(certificates.path());
    test::TlsFront front(service.baseUrl(), authority, test::TestAuthority::Kind::Trusted);
    test::ForwardProxy proxy;

    // The system's proxy settings, as a student's session on Linux has them.
    qputenv("http_proxy", proxy.address().toLatin1());
    qputenv("https_proxy", proxy.address().toLatin1());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    ASSERT_EQ(configureProcessNetwork(authority.authorityFile()), QString());
    // The engine's network code reads these variables itself: loopback is kept off the proxy.
    for (const char *variable : {"no_proxy", "NO_PROXY"})
        EXPECT_TRUE(qgetenv(variable).split(',').contains("127.0.0.1")) << variable;

    // The service by this machine's name: Qt never proxies an address that is loopback by
    // itself, while a school's proxy stands between the student and a named server.
    const QUrl baseUrl = front.namedBaseUrl();
    const QString connect = QStringLiteral("CONNECT %1:%2").arg(baseUrl.host()).arg(baseUrl.port());

    test::TempDir folder;
    ComputerClient client(folder.path(), baseUrl);
    ASSERT_TRUE(client.signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword))
        << client.auth.errorMessage().value_or(QString()).toStdString();
    EXPECT_GE(proxy.requests().filter(connect).size(), 1) << proxy.requests().join(u'\n').toStdString();

    const qsizetype beforeLessons = proxy.requests().size();
    auto online = client.player(test::firstServiceLesson(), false);
    ASSERT_TRUE(ComputerClient::plays(*online)) << online->errorText().toStdString();
    online.reset();
    EXPECT_FALSE(front.seenByFront().filter(QStringLiteral("/api/video/stream")).isEmpty());

    ASSERT_TRUE(client.storeFirstLesson());
    EXPECT_FALSE(front.seenByFront().filter(QStringLiteral("/api/v1/app/drm/download")).isEmpty());
    // The stream and the download opened connections of their own through the proxy.
    EXPECT_GE(proxy.requests().mid(beforeLessons).filter(connect).size(), 2)
        << proxy.requests().join(u'\n').toStdString();

    // A stored lesson is read from the loopback stream proxy, never through the other one.
    auto stored = client.player(test::firstServiceLesson(), true);
    ASSERT_TRUE(ComputerClient::plays(*stored)) << stored->errorText().toStdString();
    EXPECT_TRUE(stored->offlinePlayback());
    const QStringList toLoopback = proxy.requests().filter(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(toLoopback.isEmpty()) << toLoopback.join(u'\n').toStdString();
    stored.reset();

    qunsetenv("http_proxy");
    qunsetenv("https_proxy");
}
