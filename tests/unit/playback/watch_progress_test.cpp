// The place in a lesson and its saving, against an engine the test drives: every tick while the
// lesson plays, never while it is paused, once as the screen goes.
#include "playback/VideoPlayerController.h"
#include "playback/WatchProgress.h"
#include "support/FakePlaybackEngine.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;
using test::FakePlaybackEngine;

namespace {

struct Saved {
    double position;
    double duration;
    bool operator==(const Saved &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Saved &s)
{
    return out << s.position << "/" << s.duration;
}

// A progress whose ticks come only when the test asks (an hour apart otherwise).
struct Recorded {
    std::vector<Saved> saves;
    WatchProgress progress{[this](double position, double duration) {
                               saves.push_back({position, duration});
                           },
                           3600 * 1000};
};

} // namespace

TEST(WatchProgressRules, TicksSaveWhileTheLessonPlaysAndLeavingSavesOnce)
{
    FakePlaybackEngine engine;
    engine.setDuration(12.6);
    engine.setPosition(3.7);
    engine.play();
    Recorded r;
    r.progress.follow(&engine);
    EXPECT_TRUE(r.progress.ticking());

    r.progress.tick();
    EXPECT_EQ(r.saves, (std::vector<Saved>{{3, 12}})) << "whole seconds";

    engine.pause();
    engine.setPosition(5.2); // a seek while paused
    r.progress.tick();
    r.progress.tick();
    EXPECT_EQ(r.saves.size(), 1u) << "a tick while paused saves nothing";

    engine.play();
    engine.setPosition(8.9);
    r.progress.tick();
    EXPECT_EQ(r.saves.back(), (Saved{8, 12}));

    engine.pause();
    r.saves.clear();
    r.progress.finish();
    EXPECT_EQ(r.saves, (std::vector<Saved>{{8, 12}})) << "leaving a paused lesson saves its place";
    EXPECT_FALSE(r.progress.ticking());
    r.progress.finish();
    engine.play();
    r.progress.tick();
    r.progress.follow(&engine);
    r.progress.tick();
    EXPECT_EQ(r.saves.size(), 1u) << "once: nothing is saved after the last save";
}

TEST(WatchProgressRules, TheTimerTicksAtItsIntervalWhilePlaying)
{
    FakePlaybackEngine engine;
    engine.setDuration(60);
    engine.play();
    std::vector<double> saves;
    WatchProgress progress([&](double position, double) { saves.push_back(position); }, 20);
    EXPECT_EQ(progress.intervalMs(), 20);
    progress.follow(&engine);
    engine.setPosition(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saves.size() >= 2; }, 5000));
    EXPECT_EQ(saves.front(), 4);

    // The screen's own progress ticks at the cadence the controller names.
    VideoPlayerController controller;
    EXPECT_EQ(controller.progress().intervalMs(), VideoPlayerController::kProgressIntervalMs);
    EXPECT_FALSE(controller.progress().ticking()) << "no ticks before a lesson plays";
}

TEST(WatchProgressRules, ALessonOfUnknownLengthIsNeverSaved)
{
    FakePlaybackEngine engine;
    engine.setPosition(2);
    engine.play();
    Recorded r;
    r.progress.follow(&engine);
    r.progress.tick();
    engine.setDuration(0.4); // under a second: no whole length either
    r.progress.tick();
    r.progress.finish();
    EXPECT_TRUE(r.saves.empty());

    Recorded unfollowed;
    unfollowed.progress.finish();
    EXPECT_TRUE(unfollowed.saves.empty()) << "a screen left before its lesson opened";
}

TEST(WatchProgressRules, FollowsTheEngineAndTellsWhatChanged)
{
    FakePlaybackEngine engine;
    engine.setDuration(30);
    engine.setPosition(7);
    Recorded r;
    QSignalSpy changed(&r.progress, &WatchProgress::changed);
    QSignalSpy playing(&r.progress, &WatchProgress::playingChanged);
    r.progress.follow(&engine);
    EXPECT_EQ(changed.size(), 1) << "the engine's state is taken at once";
    EXPECT_EQ(r.progress.position(), 7);
    EXPECT_EQ(r.progress.duration(), 30);
    EXPECT_FALSE(r.progress.playing());

    engine.play();
    EXPECT_TRUE(r.progress.playing());
    EXPECT_EQ(playing.size(), 1);
    EXPECT_EQ(changed.size(), 2);
    engine.setPosition(8);
    EXPECT_EQ(r.progress.position(), 8);
    EXPECT_EQ(playing.size(), 1);
    EXPECT_EQ(changed.size(), 3);
    engine.setDuration(0); // reported while a lesson loads
    EXPECT_EQ(r.progress.duration(), 30) << "the known length stays";
    EXPECT_EQ(changed.size(), 3);

    // Followed afresh (a set-up run again): the engine before is let go.
    FakePlaybackEngine next;
    next.setDuration(20);
    r.progress.follow(&next);
    engine.setPosition(25);
    EXPECT_EQ(r.progress.position(), 0);
    EXPECT_EQ(r.progress.duration(), 20);
}
