// The lesson player in a real window: a streamed lesson is drawn, controlled from the
// keyboard, and closed with Escape once no popup of it is open.
#include "support/TestMedia.h"
#include "ui/Contrast.h"
#include "ui/PlayerWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <cmath>
#include <cstdio>
#include <unistd.h>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

QString makeMedia(const TempDir &dir)
{
    makeLessonVideo(dir.file(QStringLiteral("media/basics_1.mp4")), 40, QStringLiteral("640x360"));
    return dir.file(QStringLiteral("media"));
}

// The engine of a player screen, read through its properties.
struct MpvPlayerView {
    QObject *controller = nullptr;
    QObject *player() const { return controller ? controller->property("player").value<QObject *>() : nullptr; }
    double number(const char *name) const { return player() ? player()->property(name).toDouble() : -1; }
    double position() const { return number("position"); }
    double volume() const { return number("volume"); }
    double rate() const { return number("rate"); }
    bool playing() const { return controller && controller->property("playing").toBool(); }
};

// One development service with a real 40-second lesson for the suite; each test starts the
// app afresh with a student signed in.
class PlayerWindow : public PlayerWindowSuite<PlayerWindow> {
public:
    static QStringList serviceArguments() { return servingMediaFrom(makeMedia(mediaFolder())); }

protected:
    QObject *openPlayer(bool forceOnline) { return openFirstLesson(false, forceOnline); }
    static MpvPlayerView engine(QObject *controller) { return MpvPlayerView{controller}; }

    // The colour drawn in the upper middle of the video area, where the test pattern is bright.
    QColor pictureColour()
    {
        QQuickItem *box = item(QStringLiteral("videoItem"));
        if (!box)
            return {};
        const QPointF at = box->mapToScene(QPointF(box->width() * 0.55, box->height() * 0.3));
        return window()->grabWindow().pixelColor(at.toPoint());
    }
    // The lesson's picture is drawn in the video area: its colours, not a black box.
    void expectPictureDrawn(const QString &shotName)
    {
        QColor colour;
        EXPECT_TRUE(waitUntil(
            [&] {
                colour = pictureColour();
                return colour.red() + colour.green() + colour.blue() > 120;
            },
            10000))
            << "the video area stays dark: " << colour.name().toStdString();
        screenshot(window(), shotName);
    }
};

} // namespace

// Run by the player's test as a second program: a window of its own that takes the focus and
// keeps it until the test closes this program's input.
TEST(FocusHelper, DISABLED_AnotherProgramTakesTheFocus)
{
    QWindow window;
    window.resize(240, 160);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bool released = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte = 0;
        released = ::read(STDIN_FILENO, &byte, 1) <= 0;
    });
    std::printf("focused\n");
    std::fflush(stdout);
    EXPECT_TRUE(waitUntil([&] { return released; }, 60000));
}

TEST_F(PlayerWindow, StreamsALessonAndClosesWithEscape)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    // "Stream" on the lecture list.
    QObject *controller = streamFromLectureList(QStringLiteral("1"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
        << controller->property("errorText").toString().toStdString();
    EXPECT_FALSE(controller->property("offlinePlayback").toBool());
    EXPECT_EQ(text(QStringLiteral("modeBadgeText")), QStringLiteral("● ONLINE"));
    expectPictureDrawn(QStringLiteral("player-1-streaming"));

    // Another program's window taking the focus leaves the lesson playing; hiding the window
    // (the app going to the background) pauses it.
    {
        QProcess other;
        other.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=FocusHelper.DISABLED_AnotherProgramTakesTheFocus")});
        ASSERT_TRUE(other.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return other.readAllStandardOutput().contains("focused"); }, 20000));
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }))
            << "the other program has the focus";
        // The lesson plays on: it moves a second further without the focus.
        const double unfocusedAt = engine(controller).position();
        EXPECT_TRUE(waitUntil([&] { return engine(controller).position() > unfocusedAt + 1; }, 10000))
            << "losing the focus is not going to the background";
        EXPECT_TRUE(controller->property("playing").toBool()) << "losing the focus is not going to the background";
        other.closeWriteChannel();
        if (!other.waitForFinished())
            other.kill();
    }
    ASSERT_TRUE(activate(window()));
    window()->hide();
    EXPECT_TRUE(waitUntil([&] { return !controller->property("playing").toBool(); }));
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    ASSERT_TRUE(activate(window()));
    QMetaObject::invokeMethod(engine(controller).player(), "play");
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }));

    // Space pauses; Escape leaves the player.
    QQuickItem *playerBox = item(QStringLiteral("playerBox"));
    ASSERT_TRUE(playerBox);
    playerBox->forceActiveFocus();
    QTest::keyClick(window(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return !controller->property("playing").toBool(); }));
    screenshot(window(), QStringLiteral("player-2-paused"));
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return playerClosed(); }));
    EXPECT_TRUE(item(QStringLiteral("mainNavigationScreen")) != nullptr);

    // The window's own shortcuts work again once the player is gone: Escape on the lecture
    // list returns Home.
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("onlineStreamScreen")) != nullptr; }));
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("dashboardScreen")) != nullptr; }));
}

// Downloaded from the player's header, then opened from the dashboard's "Continue Learning":
// the stored copy plays through the loopback proxy, where the last visit left off, and the
// keyboard drives it, in and out of fullscreen.
TEST_F(PlayerWindow, ADownloadedLessonResumesOfflineFromTheDashboard)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    QObject *controller = openPlayer(true);
    ASSERT_TRUE(controller);
    const MpvPlayerView first = engine(controller);
    ASSERT_TRUE(waitUntil([&] { return first.playing(); }, 20000))
        << controller->property("errorText").toString().toStdString();

    // The transfer is slowed to about four seconds, so that its progress can be seen growing.
    const qint64 lessonBytes = QFileInfo(mediaFolder().file(QStringLiteral("media/basics_1.mp4"))).size();
    service->fault({{"path", "/api/v1/app/drm/download"}, {"bytesPerSecond", lessonBytes / 4}, {"times", 1}});
    QQuickItem *download = item(QStringLiteral("playerDownload"));
    ASSERT_TRUE(download && download->isVisible());
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("playerDownload")));
    ASSERT_TRUE(waitUntil(
        [&] {
            QQuickItem *percent = item(QStringLiteral("downloadPercent"));
            const int shown = percent && percent->isVisible()
                                  ? text(QStringLiteral("downloadPercent")).chopped(1).toInt()
                                  : 0;
            return shown > 0 && shown < 100;
        },
        15000))
        << "the header shows the download's progress while it runs";
    screenshot(window(), QStringLiteral("player-download-progress"));
    ASSERT_TRUE(waitUntil(
        [&] {
            QQuickItem *pin = item(QStringLiteral("offlinePin"));
            return pin && pin->isVisible();
        },
        30000))
        << "the header's indicator follows the download to its end";

    // Past 5 s, so the next visit resumes; leaving saves the position. From a known place,
    // however long the download took.
    QMetaObject::invokeMethod(first.player(), "seekTo", Q_ARG(double, 2.0));
    ASSERT_TRUE(waitUntil([&] { return first.position() >= 2 && first.position() < 5; }));
    QTest::keyClick(window(), Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return first.position() >= 12; }));
    QTest::keyClick(window(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !first.playing(); })) << "keys reach the player after a click on its header";
    const double left = first.position();
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return playerClosed(); }));

    // Home now offers to resume this lesson; its button opens the stored copy.
    ASSERT_TRUE(
        waitUntil([&] { return text(QStringLiteral("continueButton")) == QStringLiteral("Resume Video"); }, 15000))
        << text(QStringLiteral("continueButton")).toStdString() << " / "
        << text(QStringLiteral("continueVideoTitle")).toStdString();
    EXPECT_EQ(text(QStringLiteral("continueVideoTitle")), QStringLiteral("How the Stock Market Works"));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("continueButton")));
    controller = waitForPlayer();
    ASSERT_TRUE(controller);
    const MpvPlayerView player = engine(controller);
    ASSERT_TRUE(
        waitUntil([&] { return text(QStringLiteral("modeBadgeText")) == QStringLiteral("● OFFLINE DRM"); }, 20000))
        << controller->property("errorText").toString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return player.playing(); }, 20000));
    EXPECT_GE(player.position(), std::floor(left) - 0.5) << "resumed where the last visit left off";
    const double resumedAt = player.position();
    ASSERT_TRUE(waitUntil([&] { return player.position() > resumedAt + 1; })) << "the stored lesson plays";

    // The picture with the student's name over it.
    QQuickItem *mark = item(QStringLiteral("watermarkText"));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->property("text").toString(), QStringLiteral("student@lumivesta.dev"));
    EXPECT_TRUE(mark->isVisible());
    expectPictureDrawn(QStringLiteral("player-3-offline-drm"));

    // The keyboard: pause, seek, volume, mute, speed.
    QTest::keyClick(window(), Qt::Key_K);
    ASSERT_TRUE(waitUntil([&] { return !player.playing(); }));
    const double paused = player.position();
    QTest::keyClick(window(), Qt::Key_Left);
    EXPECT_TRUE(waitUntil([&] { return std::abs(player.position() - std::max(0.0, paused - 10)) < 1; }))
        << player.position() << " after ← from " << paused;
    QTest::keyClick(window(), Qt::Key_Right);
    EXPECT_TRUE(waitUntil([&] { return std::abs(player.position() - std::max(10.0, paused)) < 1; }))
        << player.position();
    const double volume = player.volume();
    QTest::keyClick(window(), Qt::Key_Up);
    EXPECT_TRUE(waitUntil([&] { return player.volume() == volume + 5; })) << player.volume();
    QTest::keyClick(window(), Qt::Key_Down);
    QTest::keyClick(window(), Qt::Key_Down);
    EXPECT_TRUE(waitUntil([&] { return player.volume() == volume - 5; })) << player.volume();
    QTest::keyClick(window(), Qt::Key_M);
    EXPECT_TRUE(waitUntil([&] { return player.volume() == 0; })) << player.volume();
    QTest::keyClick(window(), Qt::Key_M);
    EXPECT_TRUE(waitUntil([&] { return player.volume() == volume - 5; })) << "unmuting restores the volume";
    QTest::keyClick(window(), Qt::Key_BracketRight);
    EXPECT_TRUE(waitUntil([&] { return player.rate() > 1.0; })) << player.rate();
    QTest::keyClick(window(), Qt::Key_BracketLeft);
    QTest::keyClick(window(), Qt::Key_BracketLeft);
    EXPECT_TRUE(waitUntil([&] { return player.rate() < 1.0; })) << player.rate();
    QTest::keyClick(window(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return player.playing(); }));

    // F fills the window with the video, its controls and the watermark; Escape comes back
    // to the screen, a second Escape leaves it.
    QQuickItem *screen = item(QStringLiteral("videoPlayerScreen"));
    QTest::keyClick(window(), Qt::Key_F);
    ASSERT_TRUE(waitUntil([&] { return screen->property("fullscreen").toBool(); }));
    QQuickItem *playerBox = item(QStringLiteral("playerBox"));
    EXPECT_TRUE(waitUntil([&] { return std::abs(playerBox->width() - window()->width()) < 1; })) << playerBox->width();
    // A frame drawn at the new size.
    ASSERT_TRUE(nextFrame(window()));
    screenshot(window(), QStringLiteral("player-4-fullscreen"));
    EXPECT_TRUE(item(QStringLiteral("watermarkText"))->isVisible());
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !screen->property("fullscreen").toBool(); }));
    EXPECT_FALSE(playerClosed()) << "Escape in fullscreen only leaves fullscreen";
    EXPECT_LT(item(QStringLiteral("playerBox"))->height(), window()->height());

    // A double click on the picture goes fullscreen and back, as in desktop players.
    const auto doubleClickPicture = [&] {
        QQuickItem *pictureBox = item(QStringLiteral("playerBox"));
        const QPoint at =
            pictureBox->mapToScene(QPointF(pictureBox->width() * 0.25, pictureBox->height() * 0.3)).toPoint();
        QTest::mouseDClick(window(), Qt::LeftButton, Qt::NoModifier, at);
    };
    doubleClickPicture();
    ASSERT_TRUE(waitUntil([&] { return screen->property("fullscreen").toBool(); }));
    doubleClickPicture();
    ASSERT_TRUE(waitUntil([&] { return !screen->property("fullscreen").toBool(); }));

    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return playerClosed(); }));
}

TEST_F(PlayerWindow, AStudentWithoutAccessSeesTheLockedPanel)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::guestEmail, DevService::guestPassword));
    QObject *controller = openPlayer(false);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("locked").toBool(); }, 20000));
    QQuickItem *panel = item(QStringLiteral("lockedPanel"));
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_FALSE(item(QStringLiteral("modeBadge"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("errorOverlay"))->isVisible()) << "no access is not a failure";
    EXPECT_EQ(engine(controller).playing(), false);
    settledScreenshot(window(), QStringLiteral("player-5-locked"));

    // Still locked after a refresh: the hint, and the panel stays.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("refreshAccess")));
    EXPECT_TRUE(waitUntil(
        [&] { return text(QStringLiteral("noticeText")).startsWith(QStringLiteral("Account status refreshed.")); },
        10000))
        << text(QStringLiteral("noticeText")).toStdString();
    EXPECT_TRUE(controller->property("locked").toBool());
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("lockedGoBack")));
    EXPECT_TRUE(waitUntil([&] { return playerClosed(); }));
}

namespace {

// The player's popups, read and closed in the student's theme.
class PlayerPopups : public PlayerWindow, public ::testing::WithParamInterface<bool> {
protected:
    const char *themeName() const { return GetParam() ? "dark" : "light"; }
    QString shot(const char *what) const
    {
        return QStringLiteral("player-popups-%1-%2").arg(QLatin1String(what), QLatin1String(themeName()));
    }
    // Escape closes the open popup and nothing else: the player, and fullscreen, stay.
    void escapeCloses(const QString &popup)
    {
        ASSERT_TRUE(waitUntil([&] { return dialogOpened(popup); })) << popup.toStdString();
        QTest::keyClick(window(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return dialogClosed(popup); })) << popup.toStdString() << " stays open";
        ASSERT_TRUE(nextFrame(window()));
        EXPECT_FALSE(playerClosed()) << "Escape in " << popup.toStdString() << " closed the player";
    }
    void readable(const char *what, const QStringList &mustMeasure)
    {
        ContrastOptions options;
        options.exempt << QStringLiteral("watermarkText"); // faint on purpose
        expectReadable(window(), shot(what), mustMeasure, options);
    }
};

} // namespace

// Escape closes the innermost popup first, everywhere in the player (the volume panel, the
// speed menu, in fullscreen, the note dialog and the question sheet); with none open it
// closes the player. The speed and volume the student chose come back with the next lesson.
TEST_P(PlayerPopups, EscapeClosesTheInnermostPopupAndTheSpeedAndVolumeAreKept)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_NO_FATAL_FAILURE(useTheme(GetParam()));
    QObject *controller = streamFromLectureList(QStringLiteral("1"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
        << controller->property("errorText").toString().toStdString();
    MpvPlayerView player = engine(controller);
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("centrePlayPause")));
    ASSERT_TRUE(waitUntil([&] { return !player.playing(); }));

    // The speed menu: 1.5x chosen with the mouse; opened again, Escape closes only the menu.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("speedButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("speedMenu")); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("speed_1.5")));
    ASSERT_TRUE(waitUntil([&] { return player.rate() == 1.5; })) << player.rate();
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("speedMenu")); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("speedButton")));
    ASSERT_NO_FATAL_FAILURE(escapeCloses(QStringLiteral("speedMenu")));

    // The volume panel: read, then Escape closes it and only it; the keys are the player's again.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("volumeButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("volumePanel")); }));
    readable("volume-panel",
             {QStringLiteral("100%"), QStringLiteral("150%⚡"), QStringLiteral("Loudness Booster: Active"),
              QStringLiteral("Dual Stereo (Both Ears): On")});
    ASSERT_NO_FATAL_FAILURE(escapeCloses(QStringLiteral("volumePanel")));
    QTest::keyClick(window(), Qt::Key_Up);
    QTest::keyClick(window(), Qt::Key_Up);
    EXPECT_TRUE(waitUntil([&] { return player.volume() == 110; })) << player.volume();

    // In fullscreen: Escape closes the panel, then leaves fullscreen, and only then the player.
    QQuickItem *screen = item(QStringLiteral("videoPlayerScreen"));
    ASSERT_TRUE(screen);
    QTest::keyClick(window(), Qt::Key_F);
    ASSERT_TRUE(waitUntil([&] { return screen->property("fullscreen").toBool(); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("volumeButton")));
    ASSERT_NO_FATAL_FAILURE(escapeCloses(QStringLiteral("volumePanel")));
    EXPECT_TRUE(screen->property("fullscreen").toBool()) << "Escape in the panel leaves fullscreen alone";
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("speedButton")));
    ASSERT_NO_FATAL_FAILURE(escapeCloses(QStringLiteral("speedMenu")));
    EXPECT_TRUE(screen->property("fullscreen").toBool());
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !screen->property("fullscreen").toBool(); }));
    EXPECT_FALSE(playerClosed());

    // The note dialog and the question sheet.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("tabNotes")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("addNoteButton")));
    ASSERT_NO_FATAL_FAILURE(escapeCloses(QStringLiteral("addNoteDialog")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("tabQa")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("askDoubtButton")));
    ASSERT_NO_FATAL_FAILURE(escapeCloses(QStringLiteral("askDoubtSheet")));

    // Nothing open: Escape closes the player.
    item(QStringLiteral("playerBox"))->forceActiveFocus();
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return playerClosed() && stackSettled(); }));

    // The next lesson opened starts at the speed and volume the student left.
    controller = openPlayerWith(QStringLiteral("streamButton_1"));
    ASSERT_TRUE(controller);
    player = engine(controller);
    ASSERT_TRUE(waitUntil([&] { return player.playing(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return player.rate() == 1.5 && player.volume() == 110; }))
        << player.rate() << " " << player.volume();
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("volumeButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("volumePanel")); }));
    readable("kept-choices", {QStringLiteral("1.5x"), QStringLiteral("110%")});
    ASSERT_NO_FATAL_FAILURE(escapeCloses(QStringLiteral("volumePanel")));
}

INSTANTIATE_TEST_SUITE_P(BothThemes, PlayerPopups, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "dark" : "light");
                         });
