#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace lumivesta {

class MpvPlayer;
class PlaybackEngine;

// Carries libmpv's "a new frame is ready" from an mpv thread to the item, as a queued
// request to redraw. libmpv holds a pointer to it until the render context's callback is
// cleared, which can be after the item is gone; so the renderer keeps a share of it.
class MpvFrameRelay : public QObject {
    Q_OBJECT

public:
    // The update callback of a render context; its argument is the relay.
    static void notify(void *relay);

Q_SIGNALS:
    void frameReady();
    // The render context exists: the core has somewhere to draw.
    void contextMade();
};

// Draws an MpvPlayer's picture into the scene through libmpv's render API (OpenGL). It is
// given the screen's engine as the controller holds it; one that is not libmpv's has no
// picture for this item, which then stays empty.
class MpvVideoItem : public QQuickFramebufferObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lumivesta::PlaybackEngine *player READ engine WRITE setPlayer NOTIFY playerChanged)

public:
    explicit MpvVideoItem(QQuickItem *parent = nullptr);

    MpvPlayer *player() const { return m_player; }
    PlaybackEngine *engine() const;
    void setPlayer(PlaybackEngine *engine);

    Renderer *createRenderer() const override;

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

Q_SIGNALS:
    void playerChanged();

private:
    QPointer<MpvPlayer> m_player;
    std::shared_ptr<MpvFrameRelay> m_relay;
};

} // namespace lumivesta
