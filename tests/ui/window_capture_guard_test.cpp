// The capture exclusion follows the app's own windows on the window system: each is excluded
// by its native window, also one made after the request and one whose native window is made anew.
#include "platform/WindowCaptureGuard.h"

#include <QQuickWindow>
#include <gtest/gtest.h>

using namespace lumivesta;

TEST(WindowCaptureGuardTest, TheAppWindowsAreExcludedAlsoWhenMadeLaterOrRemade)
{
    QList<WId> excluded;
    CaptureExclusion::Outcome answer = CaptureExclusion::Applied{1};
    WindowCaptureGuard guard([&](WId window) {
        excluded.append(window);
        return answer;
    });
    EXPECT_TRUE(std::holds_alternative<CaptureExclusion::NoAppWindow>(guard.guardAppWindows()));

    QQuickWindow shown;
    QQuickWindow later;
    shown.create();
    const auto outcome = guard.guardAppWindows();
    ASSERT_TRUE(std::holds_alternative<CaptureExclusion::Applied>(outcome));
    EXPECT_EQ(std::get<CaptureExclusion::Applied>(outcome).result, 1);
    EXPECT_EQ(excluded, QList<WId>{shown.winId()});

    later.create();
    EXPECT_EQ(excluded, (QList<WId>{shown.winId(), later.winId()}));

    const WId before = shown.winId();
    shown.destroy();
    shown.create();
    ASSERT_NE(shown.winId(), before);
    EXPECT_EQ(excluded.size(), 3);
    EXPECT_EQ(excluded.last(), shown.winId());

    // A refusal is what the caller hears, whatever the other window answered.
    answer = CaptureExclusion::Failed{QStringLiteral("refused")};
    EXPECT_TRUE(std::holds_alternative<CaptureExclusion::Failed>(guard.guardAppWindows()));
}
