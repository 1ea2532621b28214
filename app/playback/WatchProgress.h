#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace lumivesta {

class PlaybackEngine;

// The place in a lesson as the player screen shows it, and its saving: at each tick while the
// lesson plays (a paused lesson has no new place to keep) and once more as the screen goes,
// paused or not. A lesson whose length is not known is never saved: the place would be kept
// for a lesson of no length.
class WatchProgress : public QObject {
    Q_OBJECT

public:
    // Keeps a place and the lesson's length, both in whole seconds.
    using Save = std::function<void(double position, double duration)>;

    WatchProgress(Save save, int intervalMs, QObject *parent = nullptr);

    // Takes the engine's place, length and state now and as they change, and starts the ticks.
    // A later call follows afresh (a set-up run again by "Retry").
    void follow(PlaybackEngine *engine);
    // What a tick does: saves, while the lesson plays.
    void tick();
    // The screen goes: the last save, once, and the engine is let go. Nothing is saved after it.
    void finish();

    double position() const { return m_position; }
    // The last length the engine reported above 0 (it reports 0 while a lesson loads).
    double duration() const { return m_duration; }
    bool playing() const { return m_playing; }
    bool ticking() const { return m_timer.isActive(); }
    int intervalMs() const { return m_timer.interval(); }

Q_SIGNALS:
    // The place, the length or whether the lesson plays.
    void changed();
    // Whether the lesson plays; comes before changed().
    void playingChanged();

private:
    void save();
    void letGo();

    Save m_save;
    QTimer m_timer;
    QList<QMetaObject::Connection> m_subscriptions;
    double m_position = 0;
    double m_duration = 0;
    bool m_playing = false;
    bool m_finished = false;
};

} // namespace lumivesta
