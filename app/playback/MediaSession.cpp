#include "playback/MediaSession.h"

#include "playback/PlaybackEngine.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace lumivesta {

MediaSession *MediaSession::follow(PlaybackEngine &player, const QString &title, const QString &moduleTitle,
                                   const Factory &factory)
{
    auto *session = player.findChild<MediaSession *>(QString(), Qt::FindDirectChildrenOnly);
    if (!session) {
        if (!factory)
            return nullptr;
        session = new MediaSession(player, factory);
    }
    session->m_title = title;
    session->m_moduleTitle = moduleTitle;
    session->updateInfo();
    return session;
}

MediaSession::MediaSession(PlaybackEngine &player, const Factory &factory) : QObject(&player), m_player(&player)
{
    m_controls = factory(commands());
    follow();
}

MediaSession::~MediaSession() = default;

MediaStatus MediaSession::statusOf(bool playing, bool ended)
{
    if (ended)
        return MediaStatus::Stopped;
    return playing ? MediaStatus::Playing : MediaStatus::Paused;
}

MediaCommands MediaSession::commands()
{
    // The session is the engine's child: while it takes commands, the engine exists.
    PlaybackEngine *p = m_player.data();
    MediaCommands c;
    c.play = [p] {
        // An ended lesson starts again from its beginning, as the player's own button does.
        if (p->ended())
            p->togglePause();
        else
            p->play();
    };
    c.pause = [p] { p->pause(); };
    c.playPause = [p] { p->togglePause(); };
    // Stopping keeps the student's place: the position is what the player saves on leaving,
    // and a stop that went back to the start would lose it.
    c.stop = [p] { p->pause(); };
    c.seekBy = [p](double offset) {
        double target = std::max(0.0, p->position() + offset);
        if (p->duration() > 0)
            target = std::min(target, p->duration());
        p->seekTo(target);
    };
    c.seekTo = [p](double seconds) { p->seekTo(seconds); };
    c.setRate = [p](double rate) { p->setRate(rate); };
    c.setVolume = [p](double volume) { p->setVolume(volume * 100); };
    c.raise = [] {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible() || window->type() != Qt::Window)
                continue;
            if (window->visibility() == QWindow::Minimized)
                window->showNormal();
            window->raise();
            window->requestActivate();
        }
    };
    return c;
}

void MediaSession::follow()
{
    PlaybackEngine *p = m_player.data();
    MediaControls *controls = m_controls.get();
    auto status = [p, controls] { controls->setStatus(statusOf(p->playing(), p->ended())); };
    connect(p, &PlaybackEngine::playingChanged, this, status);
    connect(p, &PlaybackEngine::endedChanged, this, status);
    connect(p, &PlaybackEngine::positionChanged, this, [p, controls] { controls->setPosition(p->position()); });
    connect(p, &PlaybackEngine::durationChanged, this, &MediaSession::updateInfo);
    connect(p, &PlaybackEngine::rateChanged, this, [p, controls] { controls->setRate(p->rate()); });
    connect(p, &PlaybackEngine::volumeChanged, this, [p, controls] { controls->setVolume(p->volume() / 100); });
    // The engine reports the new position with or after the restart: read once the events
    // of this batch are handled.
    // The lesson's first frame is where it starts, not a jump.
    m_firstFramePending = !p->frameShown();
    connect(p, &PlaybackEngine::restarted, this, [this] {
        if (std::exchange(m_firstFramePending, false))
            return;
        QTimer::singleShot(0, this, [this] {
            if (m_player)
                m_controls->seeked(m_player->position());
        });
    });
    controls->setPosition(p->position());
    controls->setRate(p->rate());
    controls->setVolume(p->volume() / 100);
    status();
}

void MediaSession::updateInfo()
{
    if (m_player)
        m_controls->setInfo({m_title, m_moduleTitle, m_player->duration()});
}

} // namespace lumivesta
