#pragma once

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

// Places the ring of FocusRing.qml around the control that has the keyboard, in whatever
// screen or dialog of the window it sits, and follows it as it moves (a list scrolled, a
// layout changed). The ring is two bands of two pixels: the inner one over the control's edge,
// the outer one just outside it. The outer band takes whichever of `ringColor` and `haloColor`
// stands out more against the colour the control is drawn on, as the scene paints it; the
// inner one the other. The two stand out against each other, so one of them does against any
// fill the control has (WCAG's two-colour focus indicator).
class FocusRingPlacement : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor ringColor READ ringColor WRITE setRingColor NOTIFY ringColorChanged)
    Q_PROPERTY(QColor haloColor READ haloColor WRITE setHaloColor NOTIFY haloColorChanged)
    Q_PROPERTY(qreal band READ band CONSTANT)
    Q_PROPERTY(QQuickItem *target READ target NOTIFY placed)
    Q_PROPERTY(QColor innerColor READ innerColor NOTIFY placed)
    Q_PROPERTY(QColor outerColor READ outerColor NOTIFY placed)
    Q_PROPERTY(qreal radius READ radius NOTIFY placed)

public:
    explicit FocusRingPlacement(QQuickItem *parent = nullptr);

    QColor ringColor() const { return m_ring; }
    void setRingColor(const QColor &colour);
    QColor haloColor() const { return m_halo; }
    void setHaloColor(const QColor &colour);
    static constexpr qreal band() { return 2; }

    QQuickItem *target() const { return m_target; }
    QColor innerColor() const { return m_inner; }
    QColor outerColor() const { return m_outer; }
    // The corner radius of the control's box; the outer band's is one band more.
    qreal radius() const { return m_radius; }

    // The colour the scene paints at `scenePoint` beneath `item` (its own subtree left out):
    // the filled rectangles there, translucent ones blended over the opaque one below them,
    // down to the window's colour.
    static QColor groundBehind(const QQuickItem *item, QPointF scenePoint);

Q_SIGNALS:
    void ringColorChanged();
    void haloColorChanged();
    void placed();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watch(QQuickWindow *window);
    void place();
    // The control whose keyboard focus is shown: the item with it, when Tab could take it
    // there and no mouse press put it there, or a text field, which always shows where typing
    // goes.
    QQuickItem *shownFocus() const;
    QColor standOut(const QColor &ground) const;

    QColor m_ring = Qt::white;
    QColor m_halo = Qt::black;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_target;
    QMetaObject::Connection m_focusWatch;
    QMetaObject::Connection m_frameWatch;
    QColor m_inner;
    QColor m_outer;
    qreal m_radius = 0;
};

} // namespace lumivesta
