// The service hands a lesson (or a call) on to another server with a redirect, the usual
// way to a CDN's signed address: the other server gets the request without the student's
// token, and a chain that comes back to the service's own origin has it again.
#include "offline/OfflineApi.h"
#include "support/ComputerClient.h"
#include "support/DevService.h"
#include "support/LessonFiles.h"
#include "support/NetworkFixtures.h"
#include "support/TempDir.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using namespace lumivesta;
using test::ComputerClient;

TEST(NetworkRedirect, TheTokenNeverReachesAnotherOrigin)
{
    test::TempDir media;
    const QByteArray video = test::makeLessonMp4(media.file(QStringLiteral("basics_1.mp4")), 8, 600);
    test::DevService service({QStringLiteral("--no-media"), QStringLiteral("--media-dir"), media.path()});
    test::TempDir certificates;
    test::TestAuthority authority(certificates.path());
    test::TempDir otherRoot;
    test::TlsFront servers(service.baseUrl(), authority, test::TestAuthority::Kind::Trusted, otherRoot.path());
    const QString other = servers.otherOrigin();
    // Every request to path is sent to target (only the first when once).
    const auto redirect = [&](const char *path, const QString &target, bool once = false) {
        QJsonObject fault{{QStringLiteral("path"), QLatin1String(path)}, {QStringLiteral("redirect"), target}};
        if (once)
            fault.insert(QStringLiteral("times"), 1);
        service.fault(fault);
    };
    const auto tokensSeenByOther = [&] { return servers.seenByOther().filter(QStringLiteral("auth=[Bearer")); };

    test::TempDir folder;
    ComputerClient client(folder.path(), service.baseUrl());
    ASSERT_TRUE(client.signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword));

    // An API call sent away and back: the hop away goes without the token, the service gets
    // it again (it answers only a signed-in student).
    redirect("/api/v1/app/entitlements", other + QStringLiteral("/back/api/v1/app/entitlements"), true);
    const ApiReply entitlements = QCoro::waitFor(client.api.send("GET", QStringLiteral("/api/v1/app/entitlements")));
    EXPECT_EQ(entitlements.status, 200) << entitlements.body.toStdString();
    EXPECT_EQ(entitlements.object().value_or(QJsonObject()).value(QLatin1String("success")), QJsonValue(true));
    EXPECT_EQ(servers.seenByOther().filter(QStringLiteral("/back/api/v1/app/entitlements 302")).size(), 1)
        << servers.seen().join(u'\n').toStdString();
    service.clearFaults();

    // The lesson file from a CDN: the download completes byte for byte.
    const QString served = folder.file(QStringLiteral("served.enc"));
    OfflineApi offlineApi(client.api);
    QCoro::waitFor(offlineApi.downloadEncryptedVideo(
        std::make_shared<CancelHandle>(), QStringLiteral("/api/v1/app/drm/download?subject=basics&videoId=1"), nullptr,
        served));
    const QByteArray file = test::readFile(served);
    ASSERT_GT(file.size(), 1000);
    test::writeFile(otherRoot.file(QStringLiteral("lesson.enc")), file);
    redirect("/api/v1/app/drm/download", other + QStringLiteral("/lesson.enc"));
    ASSERT_TRUE(client.storeFirstLesson());
    EXPECT_EQ(test::readFile(client.downloads.getItem(QStringLiteral("basics"), QStringLiteral("1"))->localEncPath),
              file);
    EXPECT_FALSE(servers.seenByOther().filter(QStringLiteral("/lesson.enc 200")).isEmpty())
        << servers.seen().join(u'\n').toStdString();
    QCoro::waitFor(client.downloads.deleteDownload(QStringLiteral("basics"), QStringLiteral("1")));
    service.clearFaults();

    // The streamed lesson from a CDN: it plays, read by the app and handed to the engine.
    test::writeFile(otherRoot.file(QStringLiteral("lesson.mp4")), video);
    redirect("/api/video/stream", other + QStringLiteral("/lesson.mp4"));
    auto controller = client.player(test::firstServiceLesson(), false, true);
    ASSERT_TRUE(ComputerClient::plays(*controller)) << controller->errorText().toStdString();
    EXPECT_FALSE(servers.seenByOther().filter(QStringLiteral("/lesson.mp4 206")).isEmpty())
        << servers.seen().join(u'\n').toStdString();
    controller.reset();

    EXPECT_TRUE(tokensSeenByOther().isEmpty()) << tokensSeenByOther().join(u'\n').toStdString();
}
