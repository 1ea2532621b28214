#pragma once

#include <QObject>
#include <QTimer>
#include <optional>

namespace lumivesta {

class PlaybackEngine;
class PreferenceStore;

// The student's speed and volume: read once from the preferences, given to each lesson the
// player opens, and kept as the engine reports a change.
class PlaybackChoices : public QObject {
    Q_OBJECT

public:
    // A slider drag reports many volumes: the last one is kept once it has rested this long.
    static constexpr int kSaveDelayMs = 500;
    // The speeds a kept choice may have; a stored value outside is not used.
    static constexpr double kLowestRate = 0.25;
    static constexpr double kHighestRate = 4.0;

    explicit PlaybackChoices(QObject *parent = nullptr);

    // Where the choices are kept; read again at the next use. May be null.
    void setPreferences(PreferenceStore *preferences);
    std::optional<double> rate() const { return m_rate; }
    std::optional<double> volume() const { return m_volume; }

    // Gives the engine the kept speed and volume (after volume-max: a volume above 100 needs it).
    void apply(PlaybackEngine &engine);
    // The engine reported a speed or a volume: kept once it rests.
    void note(const PlaybackEngine &engine);
    // Keeps at once what waits to be kept (the player closes).
    void flush();

private:
    void load();
    void save();

    PreferenceStore *m_preferences = nullptr;
    QTimer m_saveTimer;
    std::optional<double> m_rate;
    std::optional<double> m_volume;
    bool m_loaded = false;
    bool m_unsaved = false;
};

} // namespace lumivesta
