#include "shell/WindowPlacement.h"

#include "platform/PreferenceStore.h"

#include <optional>

namespace lumivesta {

namespace {

// No screen is this large; a bigger saved value is damage, not a place.
constexpr int kLimit = 100000;
// The part of the top edge that must lie on a screen: enough to grab and drag.
constexpr int kGrabWidth = 100;
constexpr int kGrabHeight = 30;

std::optional<int> readInt(const PreferenceStore &store, const char *key)
{
    const std::optional<QString> text = store.value(QString::fromLatin1(key));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    // Empty or non-numeric text clears ok, so a damaged entry reads the same as a missing one.
    if (!ok || value < -kLimit || value > kLimit)
        return std::nullopt;
    return value;
}

bool grabbable(const QRect &place, const QList<QRect> &screens)
{
    const QRect topStrip(place.x(), place.y(), place.width(), kGrabHeight);
    for (const QRect &screen : screens) {
        const QRect shown = screen.intersected(topStrip);
        // A single screen has to show the strip's full 30 pixels of height and 100 of its width,
        // or the whole width of a narrower window. On a screen 1920 wide from x = 0, an 800 wide
        // window at x = 1850 shows 70 and fails.
        if (shown.width() >= qMin(kGrabWidth, place.width()) && shown.height() >= kGrabHeight)
            return true;
    }
    return false;
}

} // namespace

WindowPlacement WindowPlacement::centred(const QRect &primary, const QSize &defaultSize)
{
    // A default of 1280x800 on a 1024x768 screen becomes 1024x768.
    const QSize size = defaultSize.boundedTo(primary.size());
    QRect place(QPoint(), size);
    place.moveCenter(primary.center());
    return {place, false};
}

WindowPlacement WindowPlacement::choose(const PreferenceStore &store, const QList<QRect> &screens, const QRect &primary,
                                        const QSize &defaultSize)
{
    const auto x = readInt(store, keyX);
    const auto y = readInt(store, keyY);
    const auto width = readInt(store, keyWidth);
    const auto height = readInt(store, keyHeight);
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0)
        return centred(primary, defaultSize);
    const QRect place(*x, *y, *width, *height);
    if (!grabbable(place, screens))
        return centred(primary, defaultSize);
    return {place, store.value(QString::fromLatin1(keyMaximised)) == QStringLiteral("true")};
}

void WindowPlacement::save(PreferenceStore &store) const
{
    store.setValue(QString::fromLatin1(keyX), QString::number(geometry.x()));
    store.setValue(QString::fromLatin1(keyY), QString::number(geometry.y()));
    store.setValue(QString::fromLatin1(keyWidth), QString::number(geometry.width()));
    store.setValue(QString::fromLatin1(keyHeight), QString::number(geometry.height()));
    store.setValue(QString::fromLatin1(keyMaximised), maximised ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace lumivesta
