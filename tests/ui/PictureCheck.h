#pragma once

// Whether the player shows a lesson the right way up: the orientation video (makeOrientationVideo)
// has a differently coloured corner, top and bottom, so a picture turned or mirrored anywhere
// on its way to the window shows other colours at known spots.
#include "support/TestMedia.h"
#include "ui/UiHarness.h"

#include <QImage>
#include <algorithm>
#include <array>

namespace lumivesta::test {

inline constexpr double kPictureWidth = 640;
inline constexpr double kPictureHeight = 360;

enum class Hue { None, Red, Green, Blue };

inline const char *nameOf(Hue hue)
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
inline Hue hueOf(const QColor &colour)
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
inline Hue hueAround(const QImage &shot, QPointF scenePoint)
{
    const QPoint centre = (scenePoint * shot.devicePixelRatio()).toPoint();
    std::array<int, 4> votes{};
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
inline const Spot kSpots[] = {
    {"the top-left corner (the marker)", 0.08, 0.10, Hue::Green},
    {"the top, right of the marker", 0.40, 0.10, Hue::Red},
    {"the top-right corner", 0.92, 0.10, Hue::Red},
    {"the upper half, left, under the marker", 0.08, 0.38, Hue::Red},
    {"the lower half, left", 0.08, 0.66, Hue::Blue},
    {"the lower half, right", 0.92, 0.66, Hue::Blue},
};

// Where the picture lies in the window: fitted into the video item, letter-boxed.
inline QRectF pictureRect(QQuickWindow *window)
{
    QQuickItem *video = findItem(window, QStringLiteral("videoItem"));
    if (!video)
        return {};
    const double scale = std::min(video->width() / kPictureWidth, video->height() / kPictureHeight);
    const QSizeF size(kPictureWidth * scale, kPictureHeight * scale);
    const QPointF corner((video->width() - size.width()) / 2, (video->height() - size.height()) / 2);
    return video->mapRectToScene(QRectF(corner, size));
}

inline Hue hueAt(QQuickWindow *window, const QImage &shot, const Spot &spot)
{
    const QRectF picture = pictureRect(window);
    return hueAround(shot, picture.topLeft() + QPointF(spot.x * picture.width(), spot.y * picture.height()));
}

// Waits for a frame of the lesson in the video area, saves the window as `name` and checks
// every spot of the picture. A tooltip of a control the pointer was left on (on the screen
// below the player, even) would cover part of it: the pointer goes to the window's corner,
// and the frame checked is the first with a clear colour at every spot, so that a tooltip
// still fading out is waited for. A picture drawn wrong still shows clear colours, the wrong ones.
inline void expectUprightPicture(QQuickWindow *window, const QString &name)
{
    QTest::mouseMove(window, QPoint(window->width() - 5, window->height() - 5));
    QImage shot;
    const bool drawn = waitUntil(
        [&] {
            shot = window->grabWindow();
            return std::all_of(std::begin(kSpots), std::end(kSpots),
                               [&](const Spot &spot) { return hueAt(window, shot, spot) != Hue::None; });
        },
        15000);
    saveArtifact(shot, name);
    ASSERT_TRUE(drawn) << "no frame of the lesson in the video area; see " << name.toStdString() << ".png";
    for (const Spot &spot : kSpots) {
        EXPECT_STREQ(nameOf(hueAt(window, shot, spot)), nameOf(spot.expected))
            << spot.where << " of the picture, in " << name.toStdString() << ".png";
    }
}

} // namespace lumivesta::test
