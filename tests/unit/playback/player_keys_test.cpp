// The player's keys and the Up next countdown, without a window.
#include "playback/PlayerKeys.h"
#include "playback/UpNext.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;
using Action = PlayerKeys::Action;

TEST(PlayerKeys, EachKeyIsItsCommand)
{
    struct Case {
        int key;
        Action action;
    };
    const Case cases[] = {
        {Qt::Key_Space, Action::TogglePause},
        {Qt::Key_K, Action::TogglePause},
        {Qt::Key_Left, Action::SeekBack},
        {Qt::Key_Right, Action::SeekForward},
        {Qt::Key_Up, Action::VolumeUp},
        {Qt::Key_Down, Action::VolumeDown},
        {Qt::Key_M, Action::ToggleMute},
        {Qt::Key_F, Action::ToggleFullscreen},
        {Qt::Key_BracketLeft, Action::SlowerSpeed},
        {Qt::Key_BracketRight, Action::FasterSpeed},
        // Not the player's: they go on to the focused control (Tab, Enter on a button).
        {Qt::Key_Tab, Action::None},
        {Qt::Key_Return, Action::None},
        {Qt::Key_J, Action::None},
        {Qt::Key_L, Action::None},
    };
    for (const Case &c : cases) {
        for (bool fullscreen : {false, true})
            EXPECT_EQ(PlayerKeys::actionFor(c.key, false, fullscreen), c.action) << "key " << Qt::hex << c.key;
    }
    EXPECT_EQ(PlayerKeys::kSeekStep, 10);
    EXPECT_EQ(PlayerKeys::kVolumeStep, 5);
}

TEST(PlayerKeys, EscapeClosesTheInnermostFirst)
{
    EXPECT_EQ(PlayerKeys::actionFor(Qt::Key_Escape, true, true), Action::CancelUpNext);
    EXPECT_EQ(PlayerKeys::actionFor(Qt::Key_Escape, true, false), Action::CancelUpNext);
    EXPECT_EQ(PlayerKeys::actionFor(Qt::Key_Escape, false, true), Action::LeaveFullscreen);
    EXPECT_EQ(PlayerKeys::actionFor(Qt::Key_Escape, false, false), Action::Close);
}

TEST(UpNextCountdown, CountsDownAndFinishesOnce)
{
    UpNextCountdown countdown;
    countdown.setStepMs(10);
    countdown.setSeconds(3);
    QSignalSpy finished(&countdown, &UpNextCountdown::finished);
    QList<int> shown;
    QObject::connect(&countdown, &UpNextCountdown::remainingChanged, &countdown,
                     [&] { shown << countdown.remaining(); });

    countdown.reset(false);
    EXPECT_TRUE(countdown.counting());
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_EQ(shown, (QList<int>{3, 2, 1, 0}));
    EXPECT_FALSE(countdown.counting()) << "it stops at 0";
    QTest::qWait(50);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(countdown.remaining(), 0);

    // Offered again, it starts from the full length.
    countdown.reset(false);
    EXPECT_EQ(countdown.remaining(), 3);
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_EQ(finished.size(), 2);
}

TEST(UpNextCountdown, HeldWhileTheStudentWritesAndCancelledForGood)
{
    UpNextCountdown countdown;
    countdown.setStepMs(10);
    QSignalSpy finished(&countdown, &UpNextCountdown::finished);
    QSignalSpy counting(&countdown, &UpNextCountdown::countingChanged);

    // Offered while writing: it shows the full count and waits.
    countdown.reset(true);
    EXPECT_FALSE(countdown.counting());
    EXPECT_EQ(countdown.remaining(), 5);
    QTest::qWait(100);
    EXPECT_EQ(countdown.remaining(), 5);
    EXPECT_EQ(finished.size(), 0);

    // Done writing: it counts on from where it was; held again, it keeps what was left.
    countdown.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return countdown.remaining() <= 3; }, 2000));
    countdown.stop();
    const int left = countdown.remaining();
    EXPECT_GT(left, 0);
    QTest::qWait(100);
    EXPECT_EQ(countdown.remaining(), left);
    EXPECT_EQ(finished.size(), 0);
    countdown.resume();
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_EQ(counting.size(), 4) << "on, off, on, off at the end";

    // Cancelled part way, nothing plays; the next offer counts the whole length again.
    countdown.reset(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return countdown.remaining() <= 3; }, 2000));
    countdown.stop();
    QTest::qWait(100);
    EXPECT_EQ(finished.size(), 1);
    countdown.reset(true);
    EXPECT_EQ(countdown.remaining(), 5);
}
