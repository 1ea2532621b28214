// The speed and volume controls and the watermark's placement, against a headless engine.
#include "playback/MpvPlayer.h"
#include "playback/PlaybackControls.h"
#include "playback/WatermarkPlacement.h"

#include <QEasingCurve>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {
// Runs the event loop until the condition holds, and gives false if 5 seconds pass first. Reports
// of the engine and steps of the glide arrive through that loop, so a blocking sleep would hold
// them up.
bool waitUntil(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 5000);
}
} // namespace

TEST(SpeedControl, LabelsAndSelection)
{
    struct Case {
        double rate;
        const char *label;
    };
    // A whole rate keeps one decimal (2.0x), while the others show just the digits they need:
    // 1.5x, not 1.50x.
    const Case cases[] = {{1.0, "1.0x"}, {2.0, "2.0x"},   {0.75, "0.75x"}, {1.25, "1.25x"},
                          {1.5, "1.5x"}, {1.75, "1.75x"}, {1.3, "1.3x"}};
    for (const Case &c : cases)
        EXPECT_EQ(SpeedControl::labelFor(c.rate), QString::fromLatin1(c.label)) << c.rate;

    MpvPlayer engine(MpvPlayer::Output::Headless);
    SpeedControl control;
    control.setPlayer(&engine);
    EXPECT_TRUE(control.isSelected(1.0));

    // A rate set elsewhere (the fullscreen view's own control) shows once the engine says so.
    engine.setRate(1.3);
    // The bound lies between the 1.0 the control started from and 1.3, so the wait ends on the new
    // rate without comparing a decimal fraction exactly.
    ASSERT_TRUE(waitUntil([&] { return control.rate() > 1.29; }));
    EXPECT_EQ(control.label(), QStringLiteral("1.3x"));
    for (const QVariant &r : SpeedControl::rates())
        EXPECT_FALSE(control.isSelected(r.toDouble())) << "1.3 is not in the menu";

    control.choose(1.75);
    EXPECT_TRUE(control.isSelected(1.75));
    EXPECT_TRUE(waitUntil([&] { return engine.rate() == 1.75; }));
    // A step moves along the menu's rates: 1.75 to 2.0, where a second step up stays, then down
    // through 1.75 to 1.5. Were the blocked step counted, two steps down would end at 1.75.
    control.step(+1);
    EXPECT_EQ(control.rate(), 2.0);
    control.step(+1);
    EXPECT_EQ(control.rate(), 2.0) << "no rate above the last";
    control.step(-1);
    control.step(-1);
    EXPECT_EQ(control.rate(), 1.5);
}

TEST(VolumeControl, BoostMuteAndPresets)
{
    MpvPlayer engine(MpvPlayer::Output::Headless);
    // mpv's default ceiling is below 200, and the wait further down for an engine volume of 150
    // needs it raised.
    engine.setPropertyText(QStringLiteral("volume-max"), QStringLiteral("200"));
    VolumeControl control;
    control.setPlayer(&engine);

    control.setVolume(100);
    EXPECT_FALSE(control.boosted());
    // Boost is judged on the exact volume while the tooltip shows it rounded, so 100.4 reads as
    // 100% and is still boosted.
    control.setVolume(100.4);
    EXPECT_TRUE(control.boosted());
    EXPECT_EQ(control.tooltip(), QStringLiteral("Volume: 100% (Boosted)"));

    // Mute at 0 before any mute restores 100; at 150 it mutes, then restores 150.
    control.setVolume(0);
    EXPECT_EQ(control.icon(), VolumeControl::IconKind::Muted);
    // The volume was 100.4 before it was set to 0, yet 100 comes back: setting 0 directly does not
    // store a level for toggleMute to restore.
    control.toggleMute();
    EXPECT_EQ(control.volume(), 100);
    control.setVolume(150);
    control.toggleMute();
    EXPECT_EQ(control.volume(), 0);
    control.toggleMute();
    EXPECT_EQ(control.volume(), 150);
    EXPECT_TRUE(waitUntil([&] { return engine.volume() == 150; }));

    EXPECT_TRUE(control.isPresetSelected(150));
    EXPECT_FALSE(control.isPresetSelected(100));
    // A preset counts as selected from a small distance: 48.5 is 1.5 away from 50 and would round
    // to 49, so neither equality nor rounding would match it.
    control.setVolume(48.5);
    EXPECT_TRUE(control.isPresetSelected(50));
    EXPECT_EQ(control.icon(), VolumeControl::IconKind::Low);

    control.setVolume(-20);
    EXPECT_EQ(control.sliderValue(), 0.0) << "the slider stays within 0 to 200";
    control.setVolume(250);
    EXPECT_EQ(control.sliderValue(), 200.0);
}

TEST(VolumeControl, DualStereoSwitchSetsAudioChannels)
{
    MpvPlayer engine(MpvPlayer::Output::Headless);
    // The filter goes in before the control attaches, so that switching dual stereo off has a
    // chain to clear.
    engine.setPropertyText(QStringLiteral("af"), QStringLiteral("lavfi=[volume=2]"));
    VolumeControl control;
    control.setPlayer(&engine);
    EXPECT_TRUE(control.dualStereo());

    control.setDualStereo(false);
    EXPECT_EQ(engine.propertyText(QStringLiteral("audio-channels")), QStringLiteral("auto-safe"));
    EXPECT_EQ(engine.propertyText(QStringLiteral("af")), QString());
    control.setDualStereo(true);
    EXPECT_EQ(engine.propertyText(QStringLiteral("audio-channels")), QStringLiteral("stereo"));
}

TEST(WatermarkPlacement, MovesWithinTheArea)
{
    WatermarkPlacement placement;
    EXPECT_EQ(placement.left(), 30);
    EXPECT_EQ(placement.top(), 30);
    placement.setFallbackText(QStringLiteral("Fallback"));
    EXPECT_EQ(placement.shownText(), QStringLiteral("Fallback"));
    placement.setText(QStringLiteral("student@example.com"));
    EXPECT_EQ(placement.shownText(), QStringLiteral("student@example.com"));

    // The extremes of the random source bound the offsets.
    double next = 0;
    // The source captures next by reference, so assigning next steers each later move.
    placement.setRandomSource([&] { return next; });
    EXPECT_TRUE(placement.noteAreaSize(1280, 720));
    EXPECT_FALSE(placement.noteAreaSize(1280, 720)) << "the same size is no change";
    EXPECT_FALSE(placement.noteAreaSize(0, 720)) << "an empty area keeps the known size";
    placement._randomizePosition();
    EXPECT_EQ(placement.left(), 16);
    EXPECT_EQ(placement.top(), 20);
    // The spans are the area less 320 and 60: 16 + 0.999999 * 960 is just under 976, and 20 +
    // 0.999999 * 660 just under 680.
    next = 0.999999;
    placement._randomizePosition();
    EXPECT_LT(placement.left(), 976);
    EXPECT_GT(placement.left(), 975);
    EXPECT_LT(placement.top(), 680);

    // A narrow area moves the text only a little; a tiny one not at all.
    placement.noteAreaSize(330, 70);
    // 330 - 320 and 70 - 60 leave 10 each way, hence the bounds 16 + 10 and 20 + 10.
    placement._randomizePosition();
    EXPECT_LT(placement.left(), 26);
    EXPECT_LT(placement.top(), 30);
    placement.noteAreaSize(120, 300);
    const double left = placement.left();
    // 120 is less than the 320 held back, so left keeps its last value, just under 26, and does
    // not return to 16.
    placement._randomizePosition();
    EXPECT_EQ(placement.left(), left);
}

// Each step of the glide is a frame of the whole window (over a paused lesson the only ones
// drawn), so it takes a few steps along the curve, not one per display frame.
TEST(WatermarkPlacement, GlidesInAFewStepsAlongTheCurve)
{
    WatermarkPlacement placement;
    double next = 0.5;
    placement.setRandomSource([&] { return next; });
    ASSERT_TRUE(placement.noteAreaSize(1280, 720));
    QList<QPointF> drawn;
    QObject::connect(&placement, &WatermarkPlacement::drawnChanged, &placement,
                     [&] { drawn << QPointF(placement.drawnLeft(), placement.drawnTop()); });

    placement._randomizePosition();
    const QPointF from(30, 30), to(16 + 0.5 * 960, 20 + 0.5 * 660);
    EXPECT_EQ(QPointF(placement.left(), placement.top()), to) << "the place it goes to is known at once";
    EXPECT_EQ(QPointF(placement.drawnLeft(), placement.drawnTop()), from) << "the text does not jump there";
    ASSERT_TRUE(waitUntil([&] { return QPointF(placement.drawnLeft(), placement.drawnTop()) == to; }));
    ASSERT_EQ(drawn.size(), WatermarkPlacement::kGlideSteps);
    const QEasingCurve curve(QEasingCurve::InOutCubic);
    for (int i = 0; i < drawn.size(); ++i) {
        // Point i is drawn at progress (i + 1) / size, so the first has already left the start and
        // the last stands on the target. At half progress the curve gives 0.5, which is (263, 190)
        // between (30, 30) and (496, 350).
        const QPointF expected = from + (to - from) * curve.valueForProgress(double(i + 1) / drawn.size());
        EXPECT_NEAR(drawn[i].x(), expected.x(), 1e-6) << "step " << i + 1;
        EXPECT_NEAR(drawn[i].y(), expected.y(), 1e-6) << "step " << i + 1;
    }
    QTest::qWait(2 * WatermarkPlacement::kGlideMs);
    EXPECT_EQ(drawn.size(), WatermarkPlacement::kGlideSteps) << "nothing is drawn once the text stands";

    // A move in the middle of a glide starts from where the text is drawn, not from either end.
    next = 0;
    placement._randomizePosition();
    ASSERT_TRUE(waitUntil([&] { return drawn.size() == WatermarkPlacement::kGlideSteps + 2; }));
    const QPointF middle = drawn.last();
    next = 0.999;
    placement._randomizePosition();
    ASSERT_TRUE(waitUntil([&] { return drawn.size() == WatermarkPlacement::kGlideSteps + 3; }));
    const QPointF target(placement.left(), placement.top());
    // The interrupting move begins its curve anew: its first step covers the curve's value at 1 /
    // kGlideSteps of the way from middle, not the third step of the glide it replaced.
    const QPointF firstStep = middle
                              + (target - middle) * curve.valueForProgress(1.0 / WatermarkPlacement::kGlideSteps);
    EXPECT_NEAR(drawn.last().x(), firstStep.x(), 1e-6);
    EXPECT_NEAR(drawn.last().y(), firstStep.y(), 1e-6);
    ASSERT_TRUE(waitUntil([&] { return QPointF(placement.drawnLeft(), placement.drawnTop()) == target; }));
}
