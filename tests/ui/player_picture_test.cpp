// What the student sees in the player box, in a real window: the lesson's picture the right
// way up, streamed and stored, in the page and in fullscreen; and a video engine that cannot
// start shown as an error the student can leave.
#include "ui/PictureCheck.h"
#include "ui/PlayerWindow.h"

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

class PlayerPicture : public PlayerWindowSuite<PlayerPicture> {
public:
    static QStringList serviceArguments()
    {
        TempDir &media = mediaFolder();
        makeOrientationVideo(media.file(QStringLiteral("media/basics_1.mp4")), 30,
                             QStringLiteral("%1x%2").arg(kPictureWidth).arg(kPictureHeight));
        return servingMediaFrom(media.file(QStringLiteral("media")));
    }

protected:
    void expectUprightPicture(const QString &name) { test::expectUprightPicture(window(), name); }

    // Waits until the lesson plays, from the source the header's badge names.
    void expectPlaying(QObject *controller, const QString &badge)
    {
        ASSERT_TRUE(controller);
        ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
            << controller->property("errorText").toString().toStdString();
        ASSERT_EQ(text(QStringLiteral("modeBadgeText")), badge);
    }

    // F fills the window with the player box; the picture stays the right way up there.
    void expectUprightInFullscreen(const QString &name)
    {
        QQuickItem *screen = item(QStringLiteral("videoPlayerScreen"));
        ASSERT_TRUE(screen);
        QTest::keyClick(window(), Qt::Key_F);
        ASSERT_TRUE(waitUntil([&] { return screen->property("fullscreen").toBool(); }));
        QQuickItem *box = item(QStringLiteral("playerBox"));
        ASSERT_TRUE(waitUntil([&] {
            return std::abs(box->width() - window()->width()) < 1 && std::abs(box->height() - window()->height()) < 1;
        })) << box->width()
            << "x" << box->height();
        expectUprightPicture(name);
        QTest::keyClick(window(), Qt::Key_F);
        ASSERT_TRUE(waitUntil([&] { return !screen->property("fullscreen").toBool(); }));
    }
};

// The app with a video engine that cannot start.
class PlayerWithoutEngine : public PlayerWindowSuite<PlayerWithoutEngine> {
protected:
    // The player screen has slid into its place: its buttons are where a click lands.
    bool playerInPlace() const
    {
        QQuickItem *screen = item(QStringLiteral("videoPlayerScreen"));
        return screen && screen->mapToScene(QPointF(0, 0)) == QPointF(0, 0);
    }
};

} // namespace

TEST_F(PlayerPicture, TheLessonIsUprightStreamedAndStoredInThePageAndInFullscreen)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));

    ASSERT_NO_FATAL_FAILURE(expectPlaying(streamFromLectureList(QStringLiteral("1")), QStringLiteral("● ONLINE")));
    ASSERT_NO_FATAL_FAILURE(expectUprightPicture(QStringLiteral("picture-1-streamed")));
    ASSERT_NO_FATAL_FAILURE(expectUprightInFullscreen(QStringLiteral("picture-2-streamed-fullscreen")));

    // Downloaded from the player's header, then opened from Home: the stored copy.
    click(window(), item(QStringLiteral("playerDownload")));
    ASSERT_TRUE(waitUntil(
        [&] {
            QQuickItem *pin = item(QStringLiteral("offlinePin"));
            return pin && pin->isVisible();
        },
        30000))
        << "the lesson is downloaded";
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return playerClosed(); }));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("onlineStreamScreen")) != nullptr; }));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("dashboardScreen")) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !text(QStringLiteral("continueVideoTitle")).isEmpty(); }, 15000));
    ASSERT_NO_FATAL_FAILURE(
        expectPlaying(openPlayerWith(QStringLiteral("continueButton")), QStringLiteral("● OFFLINE DRM")));
    ASSERT_NO_FATAL_FAILURE(expectUprightPicture(QStringLiteral("picture-3-stored")));
    ASSERT_NO_FATAL_FAILURE(expectUprightInFullscreen(QStringLiteral("picture-4-stored-fullscreen")));

    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return playerClosed(); }));
}

// The computer's engine setting holds a value libmpv refuses: the player shows why in its
// error overlay, "Retry" fails the same way, and the student leaves it and goes on.
TEST_F(PlayerWithoutEngine, ShowsTheReasonAndTheAppGoesOn)
{
    QProcessEnvironment setting;
    setting.insert(QStringLiteral("LUMIVESTA_VIDEO_ENGINE_OPTIONS"), QStringLiteral("video-sync=sometimes"));
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword, setting));

    QObject *controller = streamFromLectureList(QStringLiteral("1"));
    ASSERT_TRUE(controller);
    const auto overlayShown = [&] {
        QQuickItem *overlay = item(QStringLiteral("errorOverlay"));
        return overlay && overlay->isVisible();
    };
    ASSERT_TRUE(waitUntil(overlayShown, 20000));
    ASSERT_TRUE(waitUntil([&] { return playerInPlace(); }));
    const QString reason = text(QStringLiteral("errorText"));
    EXPECT_TRUE(reason.contains(QStringLiteral("The video engine could not start"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("video-sync=sometimes"))) << reason.toStdString();
    EXPECT_FALSE(controller->property("loading").toBool());
    screenshot(window(), QStringLiteral("picture-5-engine-cannot-start"));

    click(window(), item(QStringLiteral("retryButton")));
    ASSERT_TRUE(waitUntil(overlayShown));
    EXPECT_EQ(text(QStringLiteral("errorText")), reason);

    click(window(), item(QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return playerClosed(); }));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("onlineStreamScreen")) != nullptr; }));
    click(window(), item(QStringLiteral("sidebarItem0")));
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("dashboardScreen")) != nullptr; }));
}
