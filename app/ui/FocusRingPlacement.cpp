#include "ui/FocusRingPlacement.h"

#include <QJSValue>
#include <QQmlListReference>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace lumivesta {

namespace {

double luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The children of `parent` in the order they are painted: by z, then as declared.
QList<QQuickItem *> paintOrder(const QQuickItem *parent)
{
    QList<QQuickItem *> children = parent->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    return children;
}

// What a filled rectangle paints: its colour, or the mean of its gradient's stops, with its
// opacity taken into the alpha. Transparent for anything else.
QColor paintedBy(const QQuickItem *item)
{
    if (!item->inherits("QQuickRectangle"))
        return Qt::transparent;
    QColor colour = item->property("color").value<QColor>();
    const QJSValue gradient = item->property("gradient").value<QJSValue>();
    if (QObject *stops = gradient.isQObject() ? gradient.toQObject() : nullptr) {
        QQmlListReference list(stops, "stops");
        double r = 0, g = 0, b = 0, a = 0;
        const qsizetype count = list.isValid() ? list.count() : 0;
        for (qsizetype at = 0; at < count; ++at) {
            const QColor stop = list.at(at)->property("color").value<QColor>();
            r += stop.redF();
            g += stop.greenF();
            b += stop.blueF();
            a += stop.alphaF();
        }
        if (count > 0)
            colour = QColor::fromRgbF(float(r / count), float(g / count), float(b / count), float(a / count));
    }
    colour.setAlphaF(float(colour.alphaF() * item->opacity()));
    return colour;
}

// Collects, topmost first, what `item` and its children paint at the scene point, until an
// opaque layer ends the search (true).
bool collectLayers(const QQuickItem *item, QPointF scenePoint, QList<QColor> &layers, int depth = 0)
{
    if (!item->isVisible() || item->opacity() <= 0.01 || depth > 12)
        return false;
    const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (item->clip() && !place.contains(scenePoint))
        return false;
    const QList<QQuickItem *> children = paintOrder(item);
    for (auto child = children.crbegin(); child != children.crend(); ++child) {
        if (collectLayers(*child, scenePoint, layers, depth + 1))
            return true;
    }
    const QColor colour = paintedBy(item);
    if (colour.alphaF() <= 0.01 || !place.contains(scenePoint))
        return false;
    layers << colour;
    return colour.alphaF() >= 0.99;
}

QColor blend(const QList<QColor> &layersTopFirst, QColor base)
{
    for (auto layer = layersTopFirst.crbegin(); layer != layersTopFirst.crend(); ++layer) {
        const double a = layer->alphaF();
        base = QColor::fromRgbF(float(layer->redF() * a + base.redF() * (1 - a)),
                                float(layer->greenF() * a + base.greenF() * (1 - a)),
                                float(layer->blueF() * a + base.blueF() * (1 - a)));
    }
    return base;
}

bool isText(const QQuickItem *item)
{
    return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

qreal drawnOpacity(const QQuickItem *item)
{
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

} // namespace

FocusRingPlacement::FocusRingPlacement(QQuickItem *parent) : QQuickItem(parent)
{
    setVisible(false);
    // Over every screen and dialog; a press passes through it.
    setZ(1e6);
    setAcceptedMouseButtons(Qt::NoButton);
}

void FocusRingPlacement::setRingColor(const QColor &colour)
{
    if (colour == m_ring)
        return;
    m_ring = colour;
    Q_EMIT ringColorChanged();
    place();
}

void FocusRingPlacement::setHaloColor(const QColor &colour)
{
    if (colour == m_halo)
        return;
    m_halo = colour;
    Q_EMIT haloColorChanged();
    place();
}

void FocusRingPlacement::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        watch(value.window);
}

void FocusRingPlacement::watch(QQuickWindow *window)
{
    disconnect(m_focusWatch);
    disconnect(m_frameWatch);
    m_window = window;
    if (window) {
        m_focusWatch = connect(window, &QQuickWindow::activeFocusItemChanged, this, &FocusRingPlacement::place);
        // Each frame: the control may have moved with anything it sits in (a list scrolled,
        // a screen sliding in), and its colours may have changed with the theme. A frame in
        // which nothing moved leaves the ring where it is and asks for no other.
        m_frameWatch = connect(window, &QQuickWindow::afterAnimating, this, &FocusRingPlacement::place);
    }
    place();
}

QQuickItem *FocusRingPlacement::shownFocus() const
{
    QQuickItem *item = m_window ? m_window->activeFocusItem() : nullptr;
    if (!item || item == m_window->contentItem())
        return nullptr;
    if (isText(item))
        return item;
    if (!item->activeFocusOnTab())
        return nullptr;
    // A control a mouse press put the keyboard on needs no ring; one that Tab, a shortcut or
    // the screen put it on does (the first button of a screen that Enter would press).
    const QVariant reason = item->property("focusReason");
    return !reason.isValid() || reason.toInt() != Qt::MouseFocusReason ? item : nullptr;
}

QColor FocusRingPlacement::standOut(const QColor &ground) const
{
    const double ring = contrast(m_ring, ground);
    return ring >= 3 || ring >= contrast(m_halo, ground) ? m_ring : m_halo;
}

QColor FocusRingPlacement::groundBehind(const QQuickItem *item, QPointF scenePoint)
{
    QList<QColor> layers;
    const QQuickItem *child = item;
    for (const QQuickItem *parent = item->parentItem(); parent; child = parent, parent = parent->parentItem()) {
        const QList<QQuickItem *> siblings = paintOrder(parent);
        const qsizetype at = siblings.indexOf(child);
        for (qsizetype below = at - 1; below >= 0; --below) {
            if (collectLayers(siblings[below], scenePoint, layers))
                return blend(layers, Qt::black);
        }
        const QColor own = paintedBy(parent);
        if (own.alphaF() > 0.01 && parent->isVisible()) {
            layers << own;
            if (own.alphaF() >= 0.99)
                return blend(layers, Qt::black);
        }
    }
    const QQuickWindow *window = item->window();
    return blend(layers, window ? window->color() : QColor(Qt::black));
}

void FocusRingPlacement::place()
{
    QQuickItem *target = shownFocus();
    QQuickItem *box = target;
    if (target && target->inherits("QQuickControl")) {
        // The control's visible box, inside the room it keeps around it (a Material button's
        // insets), unless its background is only a line (a text field's).
        auto *background = target->property("background").value<QQuickItem *>();
        if (background && background->isVisible() && background->inherits("QQuickRectangle")
            && background->width() >= target->width() / 2 && background->height() >= target->height() / 2)
            box = background;
    }
    QRectF scene = box ? box->mapRectToScene(QRectF(0, 0, box->width(), box->height())) : QRectF();
    // A text field's text reaches its edge: its ring goes round it, not over the first letter.
    if (target && isText(target))
        scene.adjust(-band(), -band(), band(), band());
    bool shown = target && parentItem() && m_window && target->isVisible() && !scene.isEmpty();
    // A control scrolled out of the part of a list that is shown has no ring over what is
    // shown in its place.
    for (const QQuickItem *up = target ? target->parentItem() : nullptr; shown && up; up = up->parentItem()) {
        if (up->clip() && !up->mapRectToScene(QRectF(0, 0, up->width(), up->height())).contains(scene.center()))
            shown = false;
    }
    if (!shown) {
        setVisible(false);
        if (m_target) {
            m_target = nullptr;
            Q_EMIT placed();
        }
        return;
    }

    // Whole pixels: a band that starts half-way into one is drawn blurred over three. Outwards,
    // so that the outer band never covers a pixel the control paints, even in part (a button
    // drawn through a layer lands up to half a pixel off its place).
    const qreal ratio = m_window->effectiveDevicePixelRatio();
    const auto down = [ratio](qreal v) { return std::floor(v * ratio + 0.01) / ratio; };
    const auto up = [ratio](qreal v) { return std::ceil(v * ratio - 0.01) / ratio; };
    const QRectF snapped(QPointF(down(scene.left()), down(scene.top())),
                         QPointF(up(scene.right()), up(scene.bottom())));
    // The window's edge keeps the ring inside it: a control at the edge has its ring drawn
    // over its own border there.
    const QRectF ring = snapped.adjusted(-band(), -band(), band(), band()) & QRectF(QPointF(0, 0), m_window->size());

    // The ground beside the middle of an edge (away from rounded corners) takes the colour
    // that stands out on it; the band over the control's edge takes the other, so that one of
    // the two stands out against any fill, and against a picture whose colours are not known.
    const qreal y = snapped.center().y();
    const QPointF outside = snapped.left() - band() - 1 >= 0 ? QPointF(snapped.left() - band() - 1, y)
                                                             : QPointF(snapped.right() + band() + 1, y);
    const QColor outer = standOut(groundBehind(target, outside));
    const QColor inner = outer == m_ring ? m_halo : m_ring;
    qreal radius = box->property("radius").isValid() ? box->property("radius").toReal() : 0;
    radius = std::clamp(radius, 0.0, std::min(snapped.width(), snapped.height()) / 2);

    const QRectF local = parentItem()->mapRectFromScene(ring);
    setPosition(local.topLeft());
    setSize(local.size());
    setOpacity(drawnOpacity(target));
    setVisible(true);
    if (target != m_target || inner != m_inner || outer != m_outer || !qFuzzyCompare(radius + 1, m_radius + 1)) {
        m_target = target;
        m_inner = inner;
        m_outer = outer;
        m_radius = radius;
        Q_EMIT placed();
    }
}

} // namespace lumivesta
