/*
 * Judges from a screenshot and the live item tree whether texts and tinted icons stand out from
 * what lies behind them, and from two pictures whether a focus ring does. checkContrast() chooses
 * where to start, and Walker goes down from there carrying opacity and clip: the foreground comes
 * from an item's properties, the background from the pixels around it. The picture must match the
 * tree as it is at that moment, which is why expectReadable() waits for a still frame before it
 * takes one. measureFocusRing() needs no items and shares only the contrast formula.
 */
#include "ui/Contrast.h"

#include "ui/UiHarness.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace lumivesta::test {

namespace {

// Turns an sRGB channel from 0 to 1 into linear light, as luminance is a sum of light and not of
// stored values: 0.5 becomes about 0.21.
double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

QColor blend(const QColor &over, const QColor &under, double alpha)
{
    alpha = std::clamp(alpha, 0.0, 1.0);
    return QColor::fromRgbF(float(over.redF() * alpha + under.redF() * (1 - alpha)),
                            float(over.greenF() * alpha + under.greenF() * (1 - alpha)),
                            float(over.blueF() * alpha + under.blueF() * (1 - alpha)));
}

// The largest difference in one channel, not the sum of the three; alpha plays no part.
int distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The colour most of the given pixels have: pixels are grouped by nearby colours so that a
// gradient or a video's noise still has a clear majority, and the group's mean is returned.
QColor dominantColour(const QImage &image, const QList<QRect> &areas)
{
    struct Group {
        int count = 0;
        qint64 r = 0, g = 0, b = 0;
    };
    QHash<QRgb, Group> groups;
    for (const QRect &area : areas) {
        // Clipping keeps pixel() inside the image; an area wholly outside leaves an empty
        // rectangle and the loops do not run.
        const QRect inside = area & image.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Dropping the low three bits makes steps of eight per channel: 200 and 207 both
                // fall in step 25, while 208 opens step 26. The sums keep the full values, so the
                // mean is not rounded to a step.
                Group &group = groups[qRgb(qRed(pixel) >> 3, qGreen(pixel) >> 3, qBlue(pixel) >> 3)];
                ++group.count;
                group.r += qRed(pixel);
                group.g += qGreen(pixel);
                group.b += qBlue(pixel);
            }
        }
    }
    const Group *best = nullptr;
    for (const Group &group : std::as_const(groups)) {
        if (!best || group.count > best->count)
            best = &group;
    }
    // Without a single pixel the colour is invalid, which measure() tests for before it goes on.
    if (!best)
        return {};
    return QColor(int(best->r / best->count), int(best->g / best->count), int(best->b / best->count));
}

// A ring two pixels wide just outside the text's box: what lies behind the text, without
// its glyphs.
QList<QRect> ringAround(const QRect &box, const QRect &limit)
{
    // One pixel is left free next to the box for the soft edges of glyphs. A box over columns 10
    // to 19 gets its side strips at 7 to 8 and 21 to 22.
    const QRect outer = box.adjusted(-3, -3, 3, 3);
    const QRect inner = box.adjusted(-1, -1, 1, 1);
    // The top and bottom strips take the corners and the side strips only the inner height, so no
    // pixel is counted twice.
    QList<QRect> ring{QRect(outer.left(), outer.top(), outer.width(), inner.top() - outer.top()),
                      QRect(outer.left(), inner.bottom() + 1, outer.width(), outer.bottom() - inner.bottom()),
                      QRect(outer.left(), inner.top(), inner.left() - outer.left(), inner.height()),
                      QRect(inner.right() + 1, inner.top(), outer.right() - inner.right(), inner.height())};
    QList<QRect> kept;
    for (const QRect &part : ring) {
        const QRect clipped = part & limit;
        if (!clipped.isEmpty())
            kept << clipped;
    }
    return kept;
}

// Whether any pixel of the area has the drawn colour: text covered by another item, or
// scrolled out of its view, is not what the student reads.
bool drawnIn(const QImage &image, const QRect &area, const QColor &drawn, const QColor &background)
{
    // Thin glyphs are smoothed and may not reach their full colour anywhere, so 40% of the way to
    // the background still counts: black on white allows 102. Where the two colours differ by 24
    // or less, plain background passes as well, so nearly invisible text is reported as a failure
    // instead of being skipped as not drawn.
    const int tolerance = std::max(24, int(0.4 * distance(drawn.rgb(), background.rgb())));
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (distance(image.pixel(x, y), drawn.rgb()) <= tolerance)
                return true;
        }
    }
    return false;
}

double pixelSize(const QFont &font)
{
    // A font set in points has a pixel size of -1; at 96 dots per inch 18 points make 24 pixels.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * 96.0 / 72.0;
}

bool isLargeText(const QFont &font)
{
    // The sizes are 18 points, or 14 points in bold. 14 points come to 18.667 pixels, so the bound
    // lies just below that.
    const double size = pixelSize(font);
    return size >= 24 || (size >= 18.66 && font.weight() >= QFont::Bold);
}

QString shortType(const QObject *object)
{
    // A type declared in QML carries a generated suffix: "Card_QMLTYPE_12" is reported as "Card".
    QString type = QString::fromLatin1(object->metaObject()->className());
    const qsizetype cut = type.indexOf(QLatin1String("_QML"));
    if (cut > 0)
        type.truncate(cut);
    return type;
}

// The item's own name, or the nearest named ancestor's with the item's type.
QString placeOf(const QQuickItem *item)
{
    if (!item->objectName().isEmpty())
        return item->objectName();
    for (const QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->objectName().isEmpty())
            return up->objectName() + QLatin1String(" > ") + shortType(item);
    }
    return shortType(item);
}

// Where the glyphs of a text item are, in its own coordinates. Text items know it; the inputs'
// box is their content laid out inside their padding.
QRectF textBox(const QQuickItem *item)
{
    if (item->inherits("QQuickText"))
        return item->boundingRect();
    const qreal width = item->property("contentWidth").toReal();
    const qreal height = item->property("contentHeight").toReal();
    const qreal left = item->property("leftPadding").toReal();
    const qreal right = item->property("rightPadding").toReal();
    const qreal top = item->property("topPadding").toReal();
    const qreal bottom = item->property("bottomPadding").toReal();
    // The effective alignment already takes mirroring for right-to-left layouts into account. With
    // neither flag below set, the text starts at its left padding.
    const int horizontal = item->property("effectiveHorizontalAlignment").toInt();
    const int vertical = item->property("verticalAlignment").toInt();
    qreal x = left;
    // For an input 200 wide with paddings of 10 and a content of 80, right alignment gives 110 and
    // centring gives 60.
    if (horizontal & Qt::AlignRight)
        x = item->width() - right - width;
    else if (horizontal & Qt::AlignHCenter)
        x = left + (item->width() - left - right - width) / 2;
    qreal y = top;
    if (vertical & Qt::AlignBottom)
        y = item->height() - bottom - height;
    else if (vertical & Qt::AlignVCenter)
        y = top + (item->height() - top - bottom - height) / 2;
    return QRectF(x, y, width, height);
}

QString shownText(const QQuickItem *item)
{
    // An input may show something other than it holds, such as the dots of a password, and
    // displayText is what is drawn. Text of white space alone comes out empty and is not measured.
    const char *property = item->inherits("QQuickTextInput") ? "displayText" : "text";
    return item->property(property).toString().simplified();
}

// Visits a tree of items and fills one report. The picture and the options are held by reference
// and must outlive the walker; take() moves the report out, so it is called once, after the last
// visit().
class Walker {
public:
    Walker(QQuickWindow *window, const QImage &shot, const ContrastOptions &options)
        : m_shot(shot), m_options(options), m_scale(shot.devicePixelRatio())
    {
        // The open popups in the order they are drawn, the last on top.
        for (QQuickItem *overlay : window->contentItem()->childItems()) {
            if (!overlay->inherits("QQuickOverlay"))
                continue;
            QList<QQuickItem *> layers = overlay->childItems();
            // Siblings of equal z are drawn in child order, which a stable sort keeps;
            // coveredByPopup() relies on this order.
            std::stable_sort(layers.begin(), layers.end(),
                             [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
            for (QQuickItem *layer : std::as_const(layers)) {
                // A popup still fading in lets the items below show through, so it does not count
                // as hiding them.
                if (layer->inherits("QQuickPopupItem") && layer->isVisible() && layer->opacity() > 0.99)
                    m_popups << layer;
            }
        }
    }

    void visit(QQuickItem *item, qreal opacity, const QRectF &clip)
    {
        if (!item->isVisible())
            return;
        // Opacity multiplies down the tree: 0.5 inside a parent of 0.8 is drawn at 0.4. Children
        // cannot get stronger again, so a branch below 0.01 is dropped whole.
        opacity *= item->opacity();
        if (opacity < 0.01)
            return;
        if (m_options.exempt.contains(item->objectName())) {
            m_report.skipped << item->objectName() + QLatin1String(": faint on purpose");
            return;
        }
        // An inactive control may be drawn faint: the usual rules leave it out.
        if (item->inherits("QQuickControl") && !item->isEnabled()) {
            // Returning here leaves out the control's children too, its label among them. A
            // disabled item that is not a control is still measured.
            m_report.skipped << placeOf(item) + QLatin1String(": disabled");
            return;
        }
        // The clip is kept in scene coordinates and narrows only at items that clip their
        // children, so content hanging out of an ordinary item stays measurable.
        QRectF inner = clip;
        if (item->clip())
            inner &= item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (inner.isEmpty())
            return;

        if (item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) {
            const QString text = shownText(item);
            if (!text.isEmpty()) {
                const QFont font = item->property("font").value<QFont>();
                // Large text needs 3:1 and other text 4.5:1, the contrast minimum of WCAG level
                // AA.
                measure(item, text, textBox(item), item->property("color").value<QColor>(), opacity, inner,
                        isLargeText(font) ? 3.0 : 4.5);
            }
        } else if (item->inherits("QQuickIconImage") && !item->property("source").toUrl().isEmpty()) {
            // Only tinted icons have one colour to measure; a picture's own colours are its own.
            const QColor tint = item->property("color").value<QColor>();
            // A fully transparent colour means that the icon is not tinted.
            if (tint.alpha() > 0) {
                const QSizeF painted(item->property("paintedWidth").toReal(), item->property("paintedHeight").toReal());
                // The picture may be smaller than its item and sits in the middle: 24 wide in an
                // item of 40 starts at 8. Using the item's box would put the ring of background
                // pixels too far out.
                const QRectF box(
                    QPointF((item->width() - painted.width()) / 2, (item->height() - painted.height()) / 2), painted);
                measure(item, QString(), box, tint, opacity, inner, 3.0);
            }
        }

        for (QQuickItem *child : item->childItems())
            visit(child, opacity, inner);
    }

    ContrastReport take() { return std::move(m_report); }

private:
    // Compares one text or icon with its background. The result is a finding in checked, and in
    // failures too if it falls short, or an entry in skipped; an empty area or a transparent
    // colour leaves no trace.
    void measure(QQuickItem *item, const QString &text, const QRectF &box, const QColor &colour, qreal opacity,
                 const QRectF &clip, double required)
    {
        const QRectF scene = item->mapRectToScene(box) & clip;
        if (scene.isEmpty() || colour.alpha() == 0)
            return;
        // This comes before pixels are read, since the popup's own colours would otherwise be
        // taken for the item's background.
        if (coveredByPopup(item, scene)) {
            m_report.skipped << placeOf(item) + QLatin1String(": under a popup");
            return;
        }
        // Items are laid out in logical units and the picture in device pixels: at a ratio of 2 a
        // box at 10,20 of 30x8 becomes 20,40 of 60x16. Rounding goes outwards, so no edge of the
        // glyphs is cut off.
        const QRect area = QRectF(scene.topLeft() * m_scale, scene.size() * m_scale).toAlignedRect() & m_shot.rect();
        const QRect limit = (QRectF(clip.topLeft() * m_scale, clip.size() * m_scale).toAlignedRect() & m_shot.rect());
        if (area.isEmpty())
            return;
        // Pixels beyond the clip belong to other items, so the ring stays within it. Text that
        // fills its clip leaves no ring there, and then the whole picture is the limit.
        QList<QRect> ring = ringAround(area, limit);
        if (ring.isEmpty())
            ring = ringAround(area, m_shot.rect());
        const QColor background = dominantColour(m_shot, ring);
        if (!background.isValid())
            return;
        ContrastFinding finding;
        finding.item = placeOf(item);
        // ContrastReport::find() compares with this shortened text, so a longer one has to be
        // looked up by its first 48 characters or by its item.
        finding.text = text.left(48);
        // The colour's own alpha and the opacity of the tree both weaken it: black at alpha 0.5
        // under opacity 0.8 on white is blended at 0.4 and comes out as a light grey of about 153.
        finding.foreground = blend(colour, background, colour.alphaF() * opacity);
        finding.background = background;
        finding.ratio = contrastRatio(finding.foreground, background);
        finding.required = required;
        finding.area = area;
        if (!drawnIn(m_shot, area, finding.foreground, background)) {
            m_report.skipped << finding.item + QLatin1String(": not drawn (covered or out of view)");
            return;
        }
        m_report.checked << finding;
        if (finding.ratio < required)
            m_report.failures << finding;
    }

    // Whether a popup drawn above the item's own layer hides all of the given area.
    bool coveredByPopup(const QQuickItem *item, const QRectF &area) const
    {
        // An item outside the popups keeps -1, so the loop below starts at the first popup; an
        // item in the popup at index 0 is compared with those from index 1 on.
        qsizetype own = -1;
        for (const QQuickItem *up = item; up; up = up->parentItem()) {
            if ((own = m_popups.indexOf(up)) >= 0)
                break;
        }
        for (qsizetype i = own + 1; i < m_popups.size(); ++i) {
            const QQuickItem *popup = m_popups[i];
            // One popup has to hide the area alone; two that cover half each do not count.
            if (popup->mapRectToScene(QRectF(0, 0, popup->width(), popup->height())).contains(area))
                return true;
        }
        return false;
    }

    QList<QQuickItem *> m_popups;
    const QImage &m_shot;
    const ContrastOptions &m_options;
    qreal m_scale;
    ContrastReport m_report;
};

// Popups are objects and not items, so they are looked for among the object children of each item.
// The descent follows the visual children, which reaches delegates whose object parent lies
// elsewhere; the set drops those found twice.
void collectPopups(QObject *object, QSet<QObject *> &popups)
{
    for (QObject *child : object->children()) {
        if (child->inherits("QQuickPopup"))
            popups.insert(child);
    }
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *child : item->childItems())
            collectPopups(child, popups);
    }
}

// The popup's own item, as a child of the window's overlay.
QQuickItem *popupItem(QObject *popup)
{
    // Climbs from the content, or from the background if there is none, to the layer directly
    // under the overlay, so that a visit takes in the popup's frame as well. A popup with neither
    // gives null.
    QQuickItem *item = popup->property("contentItem").value<QQuickItem *>();
    if (!item)
        item = popup->property("background").value<QQuickItem *>();
    while (item && item->parentItem() && !item->parentItem()->inherits("QQuickOverlay"))
        item = item->parentItem();
    return item;
}

// The window's overlay when an opaque layer in it hides the whole window (a fullscreen view):
// then only the overlay is seen.
QQuickItem *coveringOverlay(QQuickWindow *window)
{
    for (QQuickItem *overlay : window->contentItem()->childItems()) {
        if (!overlay->inherits("QQuickOverlay"))
            continue;
        for (QQuickItem *layer : overlay->childItems()) {
            const QColor colour = layer->property("color").value<QColor>();
            const QRectF area = layer->mapRectToScene(QRectF(0, 0, layer->width(), layer->height()));
            // All of these must hold: a translucent layer or one a pixel short of the window would
            // let the screen below show, and that would then have to be measured too.
            if (layer->isVisible() && layer->opacity() == 1.0 && layer->inherits("QQuickRectangle")
                && colour.alpha() == 255 && area.contains(QRectF(0, 0, window->width(), window->height())))
                return overlay;
        }
    }
    return nullptr;
}

// The item's own opacity is left out because visit() multiplies it in; counted twice, 0.5 would
// become 0.25.
qreal opacityAbove(const QQuickItem *item)
{
    qreal opacity = 1;
    for (const QQuickItem *up = item->parentItem(); up; up = up->parentItem())
        opacity *= up->opacity();
    return opacity;
}

} // namespace

// The weights add up to 1, so black gives 0 and white 1. Alpha is ignored: blend a translucent
// colour with its background first.
double relativeLuminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// The order of the two colours does not matter. The result runs from 1 for equal colours to 21 for
// black and white, 1.05 / 0.05.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString ContrastFinding::describe() const
{
    return QStringLiteral("%1 \"%2\": %3 on %4 is %5:1, needs %6:1 (at %7,%8 %9x%10)")
        .arg(item, text, foreground.name(), background.name())
        .arg(ratio, 0, 'f', 2)
        .arg(required, 0, 'f', 1)
        .arg(area.x())
        .arg(area.y())
        .arg(area.width())
        .arg(area.height());
}

QString ContrastReport::describe() const
{
    QStringList lines;
    for (const ContrastFinding &finding : failures)
        lines << finding.describe();
    return lines.join(QLatin1Char('\n'));
}

// Searches only what was measured, so a skipped text gives null. The pointer leads into this
// report's list and is valid only as long as the report is there and unchanged.
const ContrastFinding *ContrastReport::find(const QString &text) const
{
    for (const ContrastFinding &finding : checked) {
        if (finding.text == text || finding.item == text)
            return &finding;
    }
    return nullptr;
}

ContrastReport checkContrast(QQuickWindow *window, const QImage &shot, const ContrastOptions &options)
{
    Walker walker(window, shot, options);
    const QRectF whole(0, 0, window->width(), window->height());

    // A modal dialog dims everything behind it: then only the open popups are read.
    QSet<QObject *> popups;
    // Searching the window's objects misses popups in items without an object parent in it, and
    // collectPopups() adds those.
    for (QObject *object : window->findChildren<QObject *>()) {
        if (object->inherits("QQuickPopup"))
            popups.insert(object);
    }
    collectPopups(window->contentItem(), popups);
    QList<QQuickItem *> open;
    bool dimmed = false;
    for (QObject *popup : std::as_const(popups)) {
        if (!popup->property("visible").toBool())
            continue;
        // One visible popup that dims is enough; the other open ones are then read along with it,
        // also those that do not dim.
        dimmed = dimmed || popup->property("dim").toBool();
        if (QQuickItem *item = popupItem(popup))
            open << item;
    }
    if (dimmed) {
        for (QQuickItem *item : std::as_const(open))
            walker.visit(item, opacityAbove(item), whole);
    } else if (QQuickItem *overlay = coveringOverlay(window)) {
        walker.visit(overlay, opacityAbove(overlay), whole);
    } else {
        // The overlay is a child of the content item, so open popups that do not dim are read in
        // this walk too.
        walker.visit(window->contentItem(), 1.0, whole);
    }
    return walker.take();
}

// Answers true once two grabs at least 150 ms apart are equal. A different picture becomes the new
// reference and starts the time again, so a slow animation is not mistaken for rest between two
// close frames.
bool waitForStillFrame(QQuickWindow *window, int timeoutMs)
{
    QImage earlier = window->grabWindow();
    QElapsedTimer since;
    since.start();
    return waitUntil(
        [&] {
            if (since.elapsed() < 150)
                return false;
            const QImage now = window->grabWindow();
            if (now == earlier)
                return true;
            earlier = now;
            since.restart();
            return false;
        },
        timeoutMs);
}

QImage stillPicture(QQuickWindow *window, bool *still, int timeoutMs)
{
    // Frames are swapped on the render thread: the count and the time of the last one are
    // kept where both threads can read them, for as long as either needs them.
    struct Frames {
        QElapsedTimer clock;
        std::atomic<int> count = 0;
        std::atomic<qint64> last = 0;
    };
    const auto frames = std::make_shared<Frames>();
    frames->clock.start();
    // A direct connection runs on the thread that swaps the frame, so the time noted is that of
    // the swap and not of the moment when the window's thread gets round to it.
    const QMetaObject::Connection swapped = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [frames] {
            frames->last = frames->clock.elapsed();
            ++frames->count;
        },
        Qt::DirectConnection);
    const auto disconnected = qScopeGuard([&] { QObject::disconnect(swapped); });
    // Asks for a frame, as a scene already at rest might draw none and the test for a frame since
    // the start could not be met.
    window->update();
    QImage earlier = window->grabWindow();
    qint64 grabbedAt = frames->clock.elapsed();
    QElapsedTimer since;
    since.start();
    const bool settled = waitUntil(
        [&] {
            QImage now = window->grabWindow();
            const qint64 nowAt = frames->clock.elapsed();
            // Keeps the time of the grab before this one while storing the new time for the next
            // round.
            const qint64 previous = std::exchange(grabbedAt, nowAt);
            if (now != earlier) {
                earlier = std::move(now);
                since.restart();
                return false;
            }
            // The same picture before and after the last frame drawn, one drawn since the
            // start, and none for three refreshes (at 60 Hz): the scene is at rest.
            const qint64 last = frames->last;
            // With the last frame at 40 ms and grabs at 60 and 95, the picture is at rest: 40 is
            // before 60 and 55 ms have passed. A frame at 70 would have come between the grabs, so
            // the wait goes on.
            const bool rested = frames->count > 0 && last < previous && nowAt - last >= 50;
            // The longer wait settles a scene that keeps drawing the same picture, or a window
            // that reports no swapped frames.
            return rested || since.elapsed() >= 150;
        },
        timeoutMs);
    // After a timeout the latest picture is returned all the same; only this flag tells the caller
    // that it was still changing.
    if (still)
        *still = settled;
    return earlier;
}

ContrastReport expectReadable(QQuickWindow *window, const QString &shotName, const QStringList &mustMeasure,
                              const ContrastOptions &options)
{
    waitForStillFrame(window);
    const QImage shot = screenshot(window, shotName);
    ContrastReport report = checkContrast(window, shot, options);
    // Without this a window where everything was skipped would pass, having no failures.
    EXPECT_FALSE(report.checked.isEmpty()) << shotName.toStdString() << ": no text measured";
    // Names the texts a test depends on: one that is covered, disabled or missing fails here
    // instead of dropping out unnoticed.
    for (const QString &text : mustMeasure)
        EXPECT_TRUE(report.find(text)) << shotName.toStdString() << ": \"" << text.toStdString()
                                       << "\" was not measured";
    EXPECT_TRUE(report.failures.isEmpty()) << shotName.toStdString() << ", unreadable:\n"
                                           << report.describe().toStdString();
    return report;
}

QString FocusRingFinding::describe() const
{
    if (crossings == 0 && faults.isEmpty())
        return QStringLiteral("no side measured");
    QString text = QStringLiteral(
                       "%1 crossings, thinnest %2 px, against the control %3:1, against its surroundings %4:1")
                       .arg(crossings)
                       .arg(thinnest, 0, 'f', 1)
                       .arg(leastInside, 0, 'f', 2)
                       .arg(leastOutside, 0, 'f', 2);
    if (!faults.isEmpty())
        text += QStringLiteral("; ") + faults.join(QStringLiteral("; "));
    return text;
}

// Follows lines from the middle of the control outwards and looks for the ring among the pixels
// that differ between the two pictures. The rectangles are in the pictures' pixels; scale, the
// pixels per logical unit, turns the limits into pixels and the widths found back into units.
FocusRingFinding measureFocusRing(const QImage &focused, const QImage &unfocused, const QRect &control, qreal scale,
                                  const QRect &ignore)
{
    FocusRingFinding finding;
    finding.thinnest = 1e9;
    finding.leastInside = finding.leastOutside = 1e9;
    const int reach = int(std::ceil(6 * scale));
    // The ring must be two units wide: 2 pixels at scale 1, 3 at 1.5. The small addition keeps a
    // scale stored slightly too low from losing a whole pixel.
    const int least = int(std::floor(2 * scale + 0.01));
    const QRect limit = focused.rect() & unfocused.rect();
    const QPoint centre = control.center();
    struct Side {
        const char *name;
        QPoint step; // outwards
    };
    const Side sides[] = {{"left", {-1, 0}}, {"right", {1, 0}}, {"top", {0, -1}}, {"bottom", {0, 1}}};
    for (const Side &side : sides) {
        const bool across = side.step.x() != 0;
        // Along the straight part of a side: its middle, and on the long sides two more.
        const bool longSide = across ? control.height() > control.width() : control.width() > control.height();
        // A control of 200x40 gets three lines each at the top and bottom and one each at the left
        // and right, eight in all; a square gets four.
        for (const double at : longSide ? QList<double>{0.35, 0.5, 0.65} : QList<double>{0.5}) {
            // From the middle of the control along the crossing's line to `reach` past its side.
            QPoint from = across ? QPoint(centre.x(), control.top() + int(at * control.height()))
                                 : QPoint(control.left() + int(at * control.width()), centre.y());
            const int length = across ? control.width() / 2 + reach : control.height() / 2 + reach;
            QList<QPoint> line;
            for (int n = 0; n <= length; ++n) {
                const QPoint p = from + side.step * n;
                if (!limit.contains(p))
                    break;
                line << p;
            }
            // A line touching the ignored area is dropped whole, as a change there could be taken
            // for the ring; an empty rectangle drops none.
            const bool crossesIgnored = std::any_of(line.cbegin(), line.cend(),
                                                    [&](const QPoint &p) { return ignore.contains(p); });
            if (line.size() < 2 || crossesIgnored)
                continue;
            // Counted before a ring is looked for, so a side without one gives a fault and not "no
            // side measured".
            ++finding.crossings;
            const auto changed = [&](qsizetype n) {
                return contrastRatio(focused.pixelColor(line[n]), unfocused.pixelColor(line[n])) >= 3.0;
            };
            // The marks along the line: runs of changed pixels. A pixel between two changed
            // ones that already had the ring's colour (an outline of the same white) is part of
            // the ring.
            const int gap = std::max(1, int(scale));
            QList<std::pair<qsizetype, qsizetype>> runs;
            for (qsizetype n = 0; n < line.size(); ++n) {
                if (!changed(n))
                    continue;
                // At scale 1 one unchanged pixel may lie between two changed ones, at scale 2 two.
                // For direct neighbours the loop below has nothing to check and the run simply
                // grows.
                if (!runs.isEmpty() && n - runs.last().second <= gap + 1) {
                    bool ringColoured = true;
                    for (qsizetype between = runs.last().second + 1; between < n; ++between)
                        ringColoured = ringColoured
                                       && contrastRatio(focused.pixelColor(line[between]),
                                                        focused.pixelColor(line[runs.last().second]))
                                              < 1.5;
                    if (ringColoured) {
                        runs.last().second = n;
                        continue;
                    }
                }
                runs.append({n, n});
            }
            // The ring is the outermost mark that starts inside the control or at most 2 px
            // outside it (a text cursor blinks further in, a tooltip shows further out).
            const qsizetype edge = (across ? control.width() : control.height()) / 2 + 1 + least;
            qsizetype start = -1, end = -1;
            // Runs are in order from the middle outwards, so the last one that passes is the
            // outermost. For a control 100 wide at scale 1 it must start by step 53.
            for (const auto &[first, last] : runs) {
                if (first <= edge) {
                    start = first;
                    end = last;
                }
            }
            const QString where = QStringLiteral("%1 side at (%2,%3)")
                                      .arg(QLatin1String(side.name))
                                      .arg(line.last().x())
                                      .arg(line.last().y());
            if (start < 0) {
                finding.faults << where + QStringLiteral(": nothing at its edge changed by 3:1");
                continue;
            }
            // A mark that starts at the very middle has no pixel further in, so the control's
            // colour is taken from the unfocused picture.
            const QColor inside = start > 0 ? focused.pixelColor(line[start - 1]) : unfocused.pixelColor(line[start]);
            // A mark that reaches the end of the line has nothing seen beyond it, and then only
            // its contrast with the control is judged.
            const bool outsideSeen = end + 1 < line.size();
            const QColor outside = outsideSeen ? focused.pixelColor(line[end + 1]) : QColor();
            // The widest band of the ring that stands out against a colour, and how strongly.
            const auto band = [&](const QColor &against) {
                qsizetype widest = 0, current = 0;
                double strongest = 0;
                for (qsizetype n = start; n <= end; ++n) {
                    const double ratio = contrastRatio(focused.pixelColor(line[n]), against);
                    // A pixel below 3:1 starts the count again, so the width is that of the
                    // longest unbroken stretch. A ring of two colours can pass this way, its dark
                    // part against a light control and its light part against a dark page.
                    current = ratio >= 3.0 ? current + 1 : 0;
                    widest = std::max(widest, current);
                    strongest = std::max(strongest, ratio);
                }
                return std::pair{widest, strongest};
            };
            const auto [inner, insideRatio] = band(inside);
            finding.leastInside = std::min(finding.leastInside, insideRatio);
            double thinnest = double(inner);
            qsizetype outer = 0;
            if (outsideSeen) {
                const auto [widest, outsideRatio] = band(outside);
                outer = widest;
                finding.leastOutside = std::min(finding.leastOutside, outsideRatio);
                thinnest = std::min(thinnest, double(outer));
            }
            finding.thinnest = std::min(finding.thinnest, thinnest / scale);
            // Both sides are judged in device pixels, as least is; the message gives the widths in
            // logical units.
            if (inner < least || (outsideSeen && outer < least))
                finding.faults
                    << where
                           + QStringLiteral(
                                 ": a mark %1 px wide from %3, %2 px of it at 3:1 against the control (%4), %5 px "
                                 "against its surroundings (%6)")
                                 .arg(double(end - start + 1) / scale)
                                 .arg(double(inner) / scale)
                                 .arg(focused.pixelColor(line[start]).name(), inside.name())
                                 .arg(outsideSeen ? double(outer) / scale : 0.0)
                                 .arg(outsideSeen ? outside.name() : QStringLiteral("the window's edge"));
        }
    }
    if (finding.crossings == 0) {
        finding.thinnest = finding.leastInside = finding.leastOutside = 0;
        finding.faults << QStringLiteral("no side could be measured");
    }
    // A bound never lowered by a measured ring is none.
    for (double *least : {&finding.thinnest, &finding.leastInside, &finding.leastOutside}) {
        if (*least > 1e8)
            *least = 0;
    }
    return finding;
}

} // namespace lumivesta::test
