#include "playback/MpvVideoItem.h"

#include "playback/MpvPlayer.h"

#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include "playback/MpvApi.h"

Q_LOGGING_CATEGORY(lcMpvVideoItem, "MpvVideoItem")

namespace lumivesta {

namespace {

void *procAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(QByteArray(name))) : nullptr;
}

// Lives on the render thread. Holds its own share of the core, so the core ends only after
// the render context has been freed here, and of the relay, which libmpv's update callback
// reaches until it is cleared here.
class MpvRenderer final : public QQuickFramebufferObject::Renderer {
public:
    explicit MpvRenderer(std::shared_ptr<MpvFrameRelay> relay) : m_relay(std::move(relay)) {}

    ~MpvRenderer() override
    {
        if (!m_context)
            return;
        // Once this returns, libmpv calls nothing of ours any more.
        mpv().render_context_set_update_callback(m_context, nullptr, nullptr);
        mpv().render_context_free(m_context);
    }

    // The GUI thread is blocked here: the item's player can be read safely. A player set
    // after the first frame is picked up on the next one.
    void synchronize(QQuickFramebufferObject *item) override
    {
        if (m_core)
            return;
        auto *video = static_cast<MpvVideoItem *>(item);
        if (video->player())
            m_core = video->player()->core();
    }

    QOpenGLFramebufferObject *createFramebufferObject(const QSize &size) override
    {
        return new QOpenGLFramebufferObject(size);
    }

    void createContext()
    {
        // Without advanced control: that mode makes the core wait for render-thread
        // handshakes (mpv_render_context_update) that a scene graph renderer does not do.
        mpv_opengl_init_params gl{procAddress, nullptr};
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
                                     {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (const int err = mpv().render_context_create(&m_context, m_core.get(), params); err < 0) {
            qCWarning(lcMpvVideoItem).noquote() << "No render context:" << mpv().error_string(err);
            m_context = nullptr;
            m_core.reset();
            return;
        }
        mpv().render_context_set_update_callback(m_context, &MpvFrameRelay::notify, m_relay.get());
        Q_EMIT m_relay->contextMade();
    }

    void render() override
    {
        // The render context is made here, on the render thread with the GL context current.
        if (!m_context && m_core)
            createContext();
        if (!m_context)
            return;
        // libmpv draws in OpenGL's own orientation (first row at the bottom), which is what
        // the scene graph expects of a framebuffer object: neither side flips.
        QOpenGLFramebufferObject *target = framebufferObject();
        mpv_opengl_fbo fbo{int(target->handle()), target->width(), target->height(), 0};
        int flipY = 0;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv().render_context_render(m_context, params);
        QQuickOpenGLUtils::resetOpenGLState();
    }

private:
    std::shared_ptr<MpvFrameRelay> m_relay;
    std::shared_ptr<mpv_handle> m_core;
    mpv_render_context *m_context = nullptr;
};

} // namespace

void MpvFrameRelay::notify(void *relay)
{
    // On an mpv thread: the connection to the item is queued, so only an event is posted.
    Q_EMIT static_cast<MpvFrameRelay *>(relay)->frameReady();
}

MpvVideoItem::MpvVideoItem(QQuickItem *parent)
    : QQuickFramebufferObject(parent), m_relay(std::make_shared<MpvFrameRelay>())
{
    connect(m_relay.get(), &MpvFrameRelay::frameReady, this, &QQuickItem::update, Qt::QueuedConnection);
    connect(
        m_relay.get(), &MpvFrameRelay::contextMade, this,
        [this] {
            if (m_player)
                m_player->setPictureReady();
        },
        Qt::QueuedConnection);
    // The renderer may hold the last share and drop it on the render thread; a relay of no
    // thread can be deleted from any, and it never receives events.
    m_relay->moveToThread(nullptr);
}

PlaybackEngine *MpvVideoItem::engine() const
{
    return m_player;
}

void MpvVideoItem::setPlayer(PlaybackEngine *engine)
{
    MpvPlayer *player = qobject_cast<MpvPlayer *>(engine);
    if (m_player == player)
        return;
    m_player = player;
    Q_EMIT playerChanged();
    update();
}

void MpvVideoItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickFramebufferObject::geometryChange(newGeometry, oldGeometry);
    // libmpv's own output waits for its first render: make sure a frame is asked for once
    // the item has a size, since nothing else will before the render context exists.
    if (!newGeometry.isEmpty())
        update();
}

QQuickFramebufferObject::Renderer *MpvVideoItem::createRenderer() const
{
    return new MpvRenderer(m_relay);
}

} // namespace lumivesta
