// What the student sees in the player box, in a real window: the lesson's picture the right
// way up, streamed and stored, in the page and in fullscreen; and a video engine that cannot
// start shown as an error the student can leave.
#include "support/TestMedia.h"
#include "ui/PlayerWindow.h"

#include <QImage>
#include <algorithm>
#include <array>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

constexpr double kPictureWidth = 640;
constexpr double kPictureHeight = 360;

enum class Hue { None, Red, Green, Blue };

const char *nameOf(Hue hue)
{
    switch (hue) {
    case Hue::Red:
        return "red";
    case Hue::Green:
        return "green";
    case Hue::Blue:
        return "blue";
    case Hue::None:
        break;
    }
    return "no clear colour";
}

// The channel that stands out; the watermark's pale text or its shadow over a spot shifts
// the brightness, not which channel leads.
Hue hueOf(const QColor &colour)
{
    const int r = colour.red(), g = colour.green(), b = colour.blue();
    constexpr int lead = 60;
    if (r > g + lead && r > b + lead)
        return Hue::Red;
    if (g > r + lead && g > b + lead)
        return Hue::Green;
    if (b > r + lead && b > g + lead)
        return Hue::Blue;
    return Hue::None;
}

// What most of a 17×17 patch around the point shows.
Hue hueAround(const QImage &shot, QPointF scenePoint)
{
    const QPoint centre = (scenePoint * shot.devicePixelRatio()).toPoint();
    std::array<int, 4> votes {};
    for (int dy = -8; dy <= 8; dy += 4) {
        for (int dx = -8; dx <= 8; dx += 4) {
            const QPoint at = centre + QPoint(dx, dy);
            if (shot.rect().contains(at))
                ++votes[size_t(hueOf(shot.pixelColor(at)))];
        }
    }
    const auto most = std::max_element(votes.begin() + 1, votes.end());
    return *most > 12 ? Hue(most - votes.begin()) : Hue::None;
}

// Spots of the lesson's picture as fractions of its width and height, clear of the centre
// button and the bottom bar of the controls.
struct Spot {
    const char *where;
    double x;
    double y;
    Hue expected;
};
const Spot kSpots[] = {
    {"the top-left corner (the marker)", 0.08, 0.10, Hue::Green},
    {"the top, right of the marker", 0.40, 0.10, Hue::Red},
    {"the top-right corner", 0.92, 0.10, Hue::Red},
    {"the upper half, left, under the marker", 0.08, 0.38, Hue::Red},
    {"the lower half, left", 0.08, 0.66, Hue::Blue},
    {"the lower half, right", 0.92, 0.66, Hue::Blue},
};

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
    // Where the picture lies in the window: fitted into the video item, letter-boxed.
    QRectF pictureRect() const
    {
        QQuickItem *video = item(QStringLiteral("videoItem"));
        if (!video)
            return {};
        const double scale = std::min(video->width() / kPictureWidth, video->height() / kPictureHeight);
        const QSizeF size(kPictureWidth * scale, kPictureHeight * scale);
        const QPointF corner((video->width() - size.width()) / 2, (video->height() - size.height()) / 2);
        return video->mapRectToScene(QRectF(corner, size));
    }
    Hue hueAt(const QImage &shot, const Spot &spot) const
    {
        const QRectF picture = pictureRect();
        return hueAround(shot, picture.topLeft() + QPointF(spot.x * picture.width(), spot.y * picture.height()));
    }

    // Waits for a frame of the lesson in the video area, saves the window as `name` and
    // checks every spot of the picture.
    void expectUprightPicture(const QString &name)
    {
        const Spot rightTop {"", 0.92, 0.10, Hue::None};
        const Spot rightBottom {"", 0.92, 0.66, Hue::None};
        const bool drawn = waitUntil(
            [&] {
                const QImage shot = window()->grabWindow();
                return hueAt(shot, rightTop) != Hue::None && hueAt(shot, rightBottom) != Hue::None;
            },
            15000);
        const QImage shot = screenshot(window(), name);
        ASSERT_TRUE(drawn) << "no frame of the lesson in the video area; see " << name.toStdString() << ".png";
        for (const Spot &spot : kSpots) {
            EXPECT_STREQ(nameOf(hueAt(shot, spot)), nameOf(spot.expected))
                << spot.where << " of the picture, in " << name.toStdString() << ".png";
        }
    }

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
        })) << box->width() << "x" << box->height();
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
