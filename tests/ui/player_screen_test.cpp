// The lesson player in a real window: a streamed lesson is drawn, controlled from the
// keyboard, and closed with Escape.
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "shell/AppServices.h"
#include "support/DevService.h"
#include "support/TestMedia.h"
#include "ui/UiHarness.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

QString makeMedia(const TempDir &dir)
{
    makeLessonVideo(dir.file(QStringLiteral("media/basics_1.mp4")), 20, QStringLiteral("640x360"));
    return dir.file(QStringLiteral("media"));
}

QObject *findObject(QQuickItem *from, const char *className)
{
    for (QObject *child : from->children()) {
        if (child->inherits(className))
            return child;
    }
    for (QQuickItem *child : from->childItems()) {
        if (QObject *found = findObject(child, className))
            return found;
    }
    return nullptr;
}

} // namespace

TEST(PlayerWindow, StreamsALessonAndClosesWithEscape)
{
    TempDir media;
    DevService service({QStringLiteral("--no-media"), QStringLiteral("--media-dir"), makeMedia(media)});
    ASSERT_TRUE(service.ready());
    TempDir dir;
    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), service.baseUrl().toString());

    // A first start signs in the way the login screen does, so the next start restores it.
    {
        AppRuntime first(testConfig(dir, env));
        ASSERT_TRUE(QCoro::waitFor(first.start()));
        const DeviceInfo info = QCoro::waitFor(first.services().devices->getDeviceInfo());
        QJsonObject request = info.toJson();
        request.insert(QStringLiteral("email"), QString::fromLatin1(DevService::enrolledEmail));
        request.insert(QStringLiteral("password"), QString::fromLatin1(DevService::enrolledPassword));
        const ApiReply reply =
            QCoro::waitFor(first.services().api->send("POST", QStringLiteral("/api/v1/app/auth/email"), request));
        ASSERT_EQ(reply.status, 200);
        const QJsonObject answer = *reply.object();
        const QString tokenKey = QString::fromLatin1(keys::authToken);
        const QString userKey = QString::fromLatin1(keys::cachedUser);
        const QString token = answer.value(QStringLiteral("token")).toString();
        const QString user = QString::fromUtf8(QJsonDocument(answer.value(QStringLiteral("user")).toObject()).toJson());
        QCoro::waitFor(first.services().storage->write(tokenKey, token));
        QCoro::waitFor(first.services().storage->write(userKey, user));
    }

    AppRuntime app(testConfig(dir, env));
    ASSERT_TRUE(QCoro::waitFor(app.start()));
    QQuickWindow *window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitUntil([&] { return findItem(window, QStringLiteral("mainNavigationScreen")) != nullptr; }, 15000));

    const QVariantMap video{{"id", "1"},
                            {"title", "How the Stock Market Works"},
                            {"moduleKey", "basics"},
                            {"durationSeconds", 20},
                            {"streamUrl", "/api/video/stream?subject=basics&videoId=1"}};
    const QVariantMap module{{"key", "basics"}, {"title", "Stock Market Basics"}};
    QVariant pushed;
    ASSERT_TRUE(QMetaObject::invokeMethod(window, "openPlayer", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, video),
                                          Q_ARG(QVariant, module), Q_ARG(QVariant, false), Q_ARG(QVariant, true)));
    QQuickItem *screen = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (screen = findItem(window, QStringLiteral("videoPlayerScreen"))); }));
    QObject *controller = findObject(screen, "lumivesta::VideoPlayerController");
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
        << controller->property("errorText").toString().toStdString();
    EXPECT_FALSE(controller->property("offlinePlayback").toBool());
    QTest::qWait(1500);

    // The picture is drawn: the test pattern's colours, not a black box.
    QQuickItem *box = findItem(window, QStringLiteral("videoItem"));
    ASSERT_TRUE(box);
    const QImage shot = screenshot(window, QStringLiteral("player-1-streaming"));
    const QPointF centre = box->mapToScene(QPointF(box->width() * 0.55, box->height() * 0.3));
    const QColor colour = shot.pixelColor(centre.toPoint());
    EXPECT_GT(colour.red() + colour.green() + colour.blue(), 120) << "the video area is dark";

    // Space pauses; Escape leaves the player.
    QQuickItem *playerBox = findItem(window, QStringLiteral("playerBox"));
    ASSERT_TRUE(playerBox);
    playerBox->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return !controller->property("playing").toBool(); }));
    screenshot(window, QStringLiteral("player-2-paused"));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return findItem(window, QStringLiteral("videoPlayerScreen")) == nullptr; }));
    EXPECT_TRUE(findItem(window, QStringLiteral("mainNavigationScreen")) != nullptr);
}
