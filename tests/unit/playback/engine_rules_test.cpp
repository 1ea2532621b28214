// The speed and volume controls and the system's media session against an engine the test
// drives: their rules without libmpv or a window.
#include "playback/MediaSession.h"
#include "playback/PlaybackControls.h"
#include "support/FakePlaybackEngine.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;
using test::FakePlaybackEngine;

TEST(SpeedControlRules, FollowsTheEngineAndStepsThroughTheMenu)
{
    FakePlaybackEngine engine;
    // Reported before the control is attached, so the label can come only from setPlayer reading
    // the engine's current rate, not from a later signal.
    engine.reportRate(1.3);
    SpeedControl control;
    QSignalSpy changes(&control, &SpeedControl::rateChanged);
    control.setPlayer(&engine);
    EXPECT_EQ(control.label(), QStringLiteral("1.3x")) << "a new engine's rate shows at once";

    // The engine reporting a rate (set elsewhere: the overview's presets, the system's controls)
    // moves the label; the same rate again, within rounding, is no change.
    changes.clear();
    engine.reportRate(1.75);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(control.label(), QStringLiteral("1.75x"));
    // 1.755 is 0.005 away from the shown 1.75, so no signal is expected and the menu still marks
    // 1.75.
    engine.reportRate(1.755);
    EXPECT_EQ(changes.size(), 1) << "within 0.01 of the shown rate";
    EXPECT_TRUE(control.isSelected(1.75));

    // From a rate between the menu's, [ and ] go to the nearest menu rate on that side.
    struct Case {
        double from;
        int direction;
        double to;
    };
    // From 1.3 the neighbours are 1.5 and 1.25. The ends are 0.75 and 2.0, where a step outwards
    // stays put; a rate outside them, such as 0.5 or 2.5, steps back in to the nearest end.
    const Case cases[] = {{1.3, +1, 1.5},   {1.3, -1, 1.25}, {1.0, +1, 1.25}, {2.0, +1, 2.0},
                          {0.75, -1, 0.75}, {0.5, +1, 0.75}, {2.5, -1, 2.0}};
    for (const Case &c : cases) {
        // Puts both engine and control at the starting rate; the commands are then cleared so that
        // those left come from the step alone.
        engine.reportRate(c.from);
        engine.commands.clear();
        control.step(c.direction);
        EXPECT_DOUBLE_EQ(control.rate(), c.to) << c.from << " step " << c.direction;
        // The command prints the number in its shortest form, so 2.0 is expected as "rate 2"
        // although the label would read 2.0x.
        if (c.to == c.from)
            EXPECT_TRUE(engine.commands.isEmpty()) << "no command at the end of the menu, from " << c.from;
        else
            EXPECT_EQ(engine.commands, QStringList{QStringLiteral("rate %1").arg(c.to)}) << c.from;
    }
}

TEST(SpeedControlRules, AChoiceShowsBeforeTheEngineAnswersAndAGoneEngineIsLetGo)
{
    // Held by pointer so that it can be destroyed later in the test while the control lives on.
    auto engine = std::make_unique<FakePlaybackEngine>();
    // The engine now records commands without carrying them out, which is why its own rate is
    // still 1.0 after the choice.
    engine->applies = false;
    SpeedControl control;
    control.setPlayer(engine.get());
    control.choose(1.5);
    EXPECT_EQ(engine->commands, QStringList{QStringLiteral("rate 1.5")});
    EXPECT_EQ(control.label(), QStringLiteral("1.5x")) << "the menu does not wait for the engine";
    EXPECT_DOUBLE_EQ(engine->rate(), 1.0);

    // Another lesson's engine brings its own rate.
    FakePlaybackEngine next;
    next.reportRate(2.0);
    control.setPlayer(&next);
    EXPECT_EQ(control.label(), QStringLiteral("2.0x"));
    // The first engine is still alive and still signals, so this fails if setPlayer left the old
    // connection in place. The 0.75 also becomes the rate read when this engine is attached again
    // below.
    engine->reportRate(0.75);
    EXPECT_EQ(control.label(), QStringLiteral("2.0x")) << "the engine before no longer moves it";

    control.setPlayer(engine.get());
    // The control must notice that its engine is gone, or player() would return a dangling
    // pointer. The last rate stays on the label and is where the next step starts: 0.75 goes up to
    // 1.0.
    engine.reset();
    EXPECT_EQ(control.player(), nullptr);
    EXPECT_EQ(control.label(), QStringLiteral("0.75x"));
    control.step(+1);
    EXPECT_DOUBLE_EQ(control.rate(), 1.0) << "without an engine the menu still answers";
}

TEST(VolumeControlRules, MuteRemembersTheVolumeAndFollowsTheEngine)
{
    FakePlaybackEngine engine;
    engine.reportVolume(140);
    VolumeControl control;
    QSignalSpy changes(&control, &VolumeControl::volumeChanged);
    control.setPlayer(&engine);
    EXPECT_EQ(control.percentText(), QStringLiteral("140%"));
    EXPECT_EQ(control.tooltip(), QStringLiteral("Volume: 140% (Boosted)"));

    // Attaching may have sent commands of its own; from here the list holds what the mute button
    // causes.
    engine.commands.clear();
    control.toggleMute();
    EXPECT_EQ(engine.commands, QStringList{QStringLiteral("volume 0")});
    EXPECT_EQ(control.icon(), VolumeControl::IconKind::Muted);
    control.toggleMute();
    EXPECT_EQ(engine.commands.last(), QStringLiteral("volume 140")) << "unmute gives back the volume before";

    // A volume the engine reports (the system's controls, the keys) is the one mute keeps.
    engine.reportVolume(30);
    EXPECT_EQ(control.icon(), VolumeControl::IconKind::Low);
    // Muting and unmuting must return to 30, the volume last reported, and not to the 140
    // remembered from the earlier mute.
    control.toggleMute();
    control.toggleMute();
    EXPECT_DOUBLE_EQ(engine.volume(), 30);

    // A change under half a percent is no change to the panel.
    changes.clear();
    // 30.3 is 0.3 away from the shown 30 and stays silent; 60 is a real change and signals once.
    engine.reportVolume(30.3);
    EXPECT_EQ(changes.size(), 0);
    engine.reportVolume(60);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(control.icon(), VolumeControl::IconKind::Full);

    // The arrow keys' steps stay within 0 to 200 %.
    struct Case {
        double from;
        double delta;
        double to;
    };
    // 198 + 5 would be 203 and is held at 200, and 3 - 5 would be -2 and is held at 0. The result
    // is read from the engine, so a step at a limit passes whether or not it sends a command.
    const Case cases[] = {{60, 5, 65}, {3, -5, 0}, {198, 5, 200}, {200, 5, 200}, {0, -5, 0}};
    for (const Case &c : cases) {
        engine.reportVolume(c.from);
        control.nudge(c.delta);
        EXPECT_DOUBLE_EQ(engine.volume(), c.to) << c.from << " + " << c.delta;
    }
}

TEST(VolumeControlRules, AudioSwitchesSetTheEngineAndARefusalIsKeptQuiet)
{
    FakePlaybackEngine engine;
    VolumeControl control;
    control.setPlayer(&engine);
    // Dual stereo starts switched on, so turning it off is a change. It resets the channel layout
    // and empties the filter list, in that order.
    control.setDualStereo(false);
    EXPECT_EQ(engine.commands,
              (QStringList{QStringLiteral("set audio-channels=auto-safe"), QStringLiteral("set af=")}));
    engine.commands.clear();
    control.setDualStereo(false);
    EXPECT_TRUE(engine.commands.isEmpty()) << "the same switch again sets nothing";
    // The booster is a separate switch, yet changing it sends the channel layout again first.
    control.setLoudnessBooster(false);
    EXPECT_EQ(engine.commands.first(), QStringLiteral("set audio-channels=auto-safe"));

    // An engine that refuses the property leaves the switch as the student set it.
    engine.refused << QStringLiteral("audio-channels");
    // The switch and the engine part ways here: dualStereo() is true while the property keeps its
    // former value, and the refusal does not undo the choice.
    control.setDualStereo(true);
    EXPECT_TRUE(control.dualStereo());
    EXPECT_EQ(engine.properties.value(QStringLiteral("audio-channels")), QStringLiteral("auto-safe"));
}

namespace {

// Kept outside the recorder because the session owns that, and the test still has to read what was
// told. The -1 values cannot be mistaken for a reported position, rate or volume.
struct Told {
    MediaCommands commands;
    MediaInfo info;
    MediaStatus status = MediaStatus::Stopped;
    double position = -1;
    double rate = -1;
    double volume = -1;
    QList<double> seeks;
};

class RecordingControls final : public MediaControls {
public:
    explicit RecordingControls(Told &told) : m_told(told) {}
    bool active() const override { return true; }
    void setInfo(const MediaInfo &info) override { m_told.info = info; }
    void setStatus(MediaStatus status) override { m_told.status = status; }
    void setPosition(double seconds) override { m_told.position = seconds; }
    void seeked(double seconds) override { m_told.seeks << seconds; }
    void setRate(double rate) override { m_told.rate = rate; }
    void setVolume(double volume) override { m_told.volume = volume; }

private:
    Told &m_told;
};

} // namespace

TEST(MediaSessionRules, TellsTheSystemWhatTheEngineReportsAndKeepsSeeksInsideTheLesson)
{
    FakePlaybackEngine engine;
    // Duration, playing state and volume are set before follow, so the first checks show that a
    // new session passes on the state it finds, without waiting for a change.
    engine.setDuration(60);
    engine.setPlaying(true);
    engine.reportVolume(150);
    Told told;
    MediaSession *session = MediaSession::follow(engine, QStringLiteral("Candles"), QStringLiteral("Charts"),
                                                 [&told](MediaCommands commands) {
                                                     // The commands are kept so that the test can play
                                                     // the system's part and press its buttons.
                                                     told.commands = std::move(commands);
                                                     return std::make_unique<RecordingControls>(told);
                                                 });
    ASSERT_TRUE(session);
    EXPECT_EQ(told.info.durationSeconds, 60);
    EXPECT_EQ(told.status, MediaStatus::Playing);
    EXPECT_DOUBLE_EQ(told.volume, 1.5) << "the system's volume is a fraction";

    engine.setPosition(12);
    EXPECT_EQ(told.position, 12);
    engine.reportRate(1.25);
    EXPECT_EQ(told.rate, 1.25);
    // The fraction is turned back into a percentage on the way in: 0.4 becomes 40.
    told.commands.setVolume(0.4);
    EXPECT_EQ(engine.commands.last(), QStringLiteral("volume 40"));

    struct Case {
        double offset;
        const char *command;
    };
    // Counted from 12 seconds in a lesson of 60: 12 - 30 is held at 0, 12 + 10 gives 22, and 12 +
    // 100 is held at 60.
    const Case cases[] = {{-30, "seekTo 0"}, {10, "seekTo 22"}, {100, "seekTo 60"}};
    for (const Case &c : cases) {
        told.commands.seekBy(c.offset);
        EXPECT_EQ(engine.commands.last(), QString::fromLatin1(c.command)) << c.offset;
        // A seek may have moved the engine, so it goes back to 12 for the next offset.
        engine.setPosition(12);
    }

    // The first frame of the lesson is where it starts; a later restart is a jump, told
    // once the engine has reported where it landed.
    engine.showFrame();
    EXPECT_TRUE(told.seeks.isEmpty());
    engine.setPosition(30);
    engine.showFrame();
    EXPECT_TRUE(told.seeks.isEmpty()) << "read after the events of this batch";
    // The jump is told from the event loop, so the test has to let it run. By then the position of
    // 30 is in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.seeks.isEmpty(); }, 2000));
    EXPECT_EQ(told.seeks, QList<double>{30});

    // Stop pauses, keeping the place; Play on an ended lesson starts it again.
    told.commands.stop();
    EXPECT_EQ(engine.commands.last(), QStringLiteral("pause"));
    EXPECT_EQ(told.status, MediaStatus::Paused);
    engine.setEnded(true);
    EXPECT_EQ(told.status, MediaStatus::Stopped);
    // On an ended lesson Play sends togglePause, which starts it again; the second Play finds it
    // running and sends a plain play.
    told.commands.play();
    EXPECT_EQ(engine.commands.last(), QStringLiteral("togglePause"));
    EXPECT_EQ(told.status, MediaStatus::Playing);
    told.commands.play();
    EXPECT_EQ(engine.commands.last(), QStringLiteral("play"));
}
