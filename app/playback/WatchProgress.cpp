/*
 * Copies an engine's place, length and play state into its own fields as the engine's signals
 * arrive, and hands the place to the save callback on a timer while the lesson plays. follow()
 * drops the previous engine before it connects to the new one. finish() makes one last save and
 * ends the following for good, so a later follow() starts nothing.
 */
#include "playback/WatchProgress.h"

#include "playback/PlaybackEngine.h"

namespace lumivesta {

WatchProgress::WatchProgress(Save save, int intervalMs, QObject *parent) : QObject(parent), m_save(std::move(save))
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &WatchProgress::tick);
}

void WatchProgress::follow(PlaybackEngine *engine)
{
    letGo();
    if (!engine || m_finished)
        return;
    m_subscriptions << connect(engine, &PlaybackEngine::positionChanged, this, [this, engine] {
        m_position = engine->position();
        Q_EMIT changed();
    });
    m_subscriptions << connect(engine, &PlaybackEngine::durationChanged, this, [this, engine] {
        if (engine->duration() > 0) {
            m_duration = engine->duration();
            Q_EMIT changed();
        }
    });
    m_subscriptions << connect(engine, &PlaybackEngine::playingChanged, this, [this, engine] {
        m_playing = engine->playing();
        Q_EMIT playingChanged();
        Q_EMIT changed();
    });
    m_position = engine->position();
    // An engine that still reports 0 leaves the length from an earlier follow() in place.
    if (engine->duration() > 0)
        m_duration = engine->duration();
    m_playing = engine->playing();
    Q_EMIT changed();
    m_timer.start();
}

void WatchProgress::tick()
{
    if (m_playing && !m_finished)
        save();
}

void WatchProgress::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    save();
    letGo();
}

void WatchProgress::save()
{
    // Cuts to whole seconds first: a place of 75.9 is kept as 75, and a length of 0.8 counts as 0
    // and is not saved.
    const qint64 wholeDuration = qint64(m_duration);
    if (wholeDuration <= 0 || !m_save)
        return;
    m_save(double(qint64(m_position)), double(wholeDuration));
}

void WatchProgress::letGo()
{
    for (const auto &c : std::as_const(m_subscriptions))
        disconnect(c);
    m_subscriptions.clear();
    m_timer.stop();
}

} // namespace lumivesta
