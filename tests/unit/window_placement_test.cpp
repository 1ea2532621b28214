// Where the window opens: the remembered place when a screen that exists now shows its top
// edge, otherwise the default size centred on the primary screen.
#include "shell/WindowPlacement.h"

#include "platform/IniPreferenceStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <map>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

const QRect kLeft(0, 0, 1920, 1080);     // the primary screen
const QRect kRight(1920, 0, 1280, 1024); // a second screen beside it
const QSize kDefault(1280, 800);
// kDefault centred on kLeft: x = (1920 - 1280) / 2 = 320 and y = (1080 - 800) / 2 = 140.
const QRect kCentred(320, 140, 1280, 800);

struct Case {
    const char *name;
    // The keys are ordered and matched by address, not by text. That is enough here, as they are
    // the WindowPlacement constants and the map is only walked through, never searched.
    std::map<const char *, const char *> saved;
    QList<QRect> screens;
    QRect expected;
    bool maximised;
};

// Takes text, not numbers, so that a case can also save what cannot be read, such as "left" for x.
std::map<const char *, const char *> place(const char *x, const char *y, const char *width, const char *height,
                                           const char *maximised = "false")
{
    return {{WindowPlacement::keyX, x},
            {WindowPlacement::keyY, y},
            {WindowPlacement::keyWidth, width},
            {WindowPlacement::keyHeight, height},
            {WindowPlacement::keyMaximised, maximised}};
}

} // namespace

TEST(WindowPlacement, SavedPlaceIsUsedOnlyWhereAScreenShowsIt)
{
    const QList<QRect> one{kLeft};
    const QList<QRect> two{kLeft, kRight};
    // At x = 1500 a window 1280 wide runs past the right edge at 1920, but 420 pixels still show
    // and the place is kept; at x = 1900 only 20 show and it is dropped. At y = -600 the lower 100
    // rows would be visible, but not the top edge. An unusable position or size drops the
    // maximised flag as well, while an unreadable flag counts as false and leaves the geometry
    // alone. 99999999999 does not fit a 32-bit int.
    const Case cases[] = {
        {"on the screen", place("100", "150", "900", "700"), one, QRect(100, 150, 900, 700), false},
        {"on the second screen", place("2000", "100", "1000", "800"), two, QRect(2000, 100, 1000, 800), false},
        {"partly off the right edge", place("1500", "200", "1280", "800"), one, QRect(1500, 200, 1280, 800), false},
        {"partly off the bottom edge", place("100", "900", "1280", "800"), one, QRect(100, 900, 1280, 800), false},
        {"on a second screen that is gone", place("2000", "100", "1000", "800"), one, kCentred, false},
        {"wholly off every screen", place("5000", "5000", "900", "700"), two, kCentred, false},
        {"left of every screen", place("-1500", "100", "900", "700"), two, kCentred, false},
        {"title bar above the screen", place("100", "-600", "900", "700"), one, kCentred, false},
        {"only a sliver at the right edge", place("1900", "100", "900", "700"), one, kCentred, false},
        {"maximised", place("100", "150", "900", "700", "true"), one, QRect(100, 150, 900, 700), true},
        {"maximised but off every screen", place("5000", "150", "900", "700", "true"), one, kCentred, false},
        {"nothing saved", {}, one, kCentred, false},
        {"only part saved", {{WindowPlacement::keyX, "100"}, {WindowPlacement::keyY, "100"}}, one, kCentred, false},
        {"not numbers", place("left", "150", "900", "700"), one, kCentred, false},
        {"zero size", place("100", "150", "0", "700"), one, kCentred, false},
        {"negative size", place("100", "150", "900", "-700"), one, kCentred, false},
        {"beyond any screen", place("100", "150", "99999999999", "700"), one, kCentred, false},
        {"maximised flag not a flag", place("100", "150", "900", "700", "yes please"), one, QRect(100, 150, 900, 700),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, because the cases with nothing or only part saved
        // would be wrong if they met keys from the case before.
        TempDir dir;
        IniPreferenceStore store(dir.file(QStringLiteral("preferences.ini")));
        for (const auto &[key, value] : c.saved)
            store.setValue(QString::fromLatin1(key), QString::fromLatin1(value));
        const WindowPlacement chosen = WindowPlacement::choose(store, c.screens, kLeft, kDefault);
        EXPECT_EQ(chosen.geometry, c.expected);
        EXPECT_EQ(chosen.maximised, c.maximised);
    }
}

TEST(WindowPlacement, DefaultSizeFitsASmallScreen)
{
    // Smaller than kDefault both ways (1024 < 1280, 600 < 800), so the window takes exactly the
    // screen's size and origin.
    const QRect small(0, 0, 1024, 600);
    EXPECT_EQ(WindowPlacement::centred(small, kDefault).geometry, small);
}

TEST(WindowPlacement, WhatIsSavedIsWhatIsRestored)
{
    TempDir dir;
    IniPreferenceStore store(dir.file(QStringLiteral("preferences.ini")));
    for (const WindowPlacement &saved :
         {WindowPlacement{QRect(-20, 40, 1000, 700), true}, WindowPlacement{QRect(2100, 30, 900, 650), false}}) {
        saved.save(store);
        const WindowPlacement restored = WindowPlacement::choose(store, {kLeft, kRight}, kLeft, kDefault);
        EXPECT_EQ(restored.geometry, saved.geometry);
        EXPECT_EQ(restored.maximised, saved.maximised);
    }
}
