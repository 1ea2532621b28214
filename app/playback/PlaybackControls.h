/*
 * State objects that QML binds to for the speed menu and the volume panel. Both take the engine
 * through their player property, copy its current value and then listen to its change signal, so
 * the screen reads the copy and not the engine. The engine is only watched, not owned: the
 * controls may outlive it, and go on with their last value.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

class PlaybackEngine;

// The playback-speed menu's state: follows the engine's rate and sets it.
class SpeedControl : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lumivesta::PlaybackEngine *player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(double rate READ rate NOTIFY rateChanged)
    Q_PROPERTY(QString label READ label NOTIFY rateChanged)
    Q_PROPERTY(QVariantList rates READ rates CONSTANT)

public:
    explicit SpeedControl(QObject *parent = nullptr);

    PlaybackEngine *player() const { return m_player; }
    void setPlayer(PlaybackEngine *player);
    double rate() const { return m_rate; }
    // Built from the copied rate, so rateChanged covers it as well as the rate.
    QString label() const { return labelFor(m_rate); }
    static QVariantList rates();

    // "1.0x", "2.0x", otherwise the shortest decimal form: "0.75x", "1.3x".
    Q_INVOKABLE static QString labelFor(double rate);
    // Compared with a tolerance of 0.01, since an engine may not report exactly the number it was
    // given.
    Q_INVOKABLE bool isSelected(double rate) const;
    // Takes rates outside the menu too; nothing here limits the value.
    Q_INVOKABLE void choose(double rate);
    // The next or previous menu rate from the current one (keyboard [ and ]).
    Q_INVOKABLE void step(int direction);

Q_SIGNALS:
    void playerChanged();
    void rateChanged();

private:
    void follow();

    // Turns null by itself when the engine is destroyed, which is why each use tests it first.
    QPointer<PlaybackEngine> m_player;
    QMetaObject::Connection m_subscription;
    double m_rate = 1.0;
};

// The volume panel's state: up to 200 %, mute with memory, presets, the two audio switches.
class VolumeControl : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lumivesta::PlaybackEngine *player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY volumeChanged)
    Q_PROPERTY(bool boosted READ boosted NOTIFY volumeChanged)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY volumeChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY volumeChanged)
    Q_PROPERTY(IconKind icon READ icon NOTIFY volumeChanged)
    Q_PROPERTY(bool loudnessBooster READ loudnessBooster WRITE setLoudnessBooster NOTIFY switchesChanged)
    Q_PROPERTY(bool dualStereo READ dualStereo WRITE setDualStereo NOTIFY switchesChanged)

public:
    enum class IconKind { Muted, Low, Full };
    Q_ENUM(IconKind)

    explicit VolumeControl(QObject *parent = nullptr);

    PlaybackEngine *player() const { return m_player; }
    void setPlayer(PlaybackEngine *player);

    double volume() const { return m_volume; }
    // Held within the slider's range even when the volume itself is not, as setVolume() does not
    // limit it.
    double sliderValue() const { return qBound(0.0, m_volume, 200.0); }
    bool boosted() const { return m_volume > 100; }
    QString tooltip() const;
    QString percentText() const;
    IconKind icon() const;
    bool loudnessBooster() const { return m_loudnessBooster; }
    bool dualStereo() const { return m_dualStereo; }

    // Passes the value on as given; nudge() is the one that keeps it within 0 to 200.
    Q_INVOKABLE void setVolume(double volume);
    Q_INVOKABLE void toggleMute();
    // Up or down by delta (the arrow keys), within 0 to 200 %.
    Q_INVOKABLE void nudge(double delta);
    // Within 2 of the current volume.
    Q_INVOKABLE bool isPresetSelected(double preset) const;
    void setLoudnessBooster(bool on);
    void setDualStereo(bool on);

    void _updateAudioFilters();

Q_SIGNALS:
    void playerChanged();
    void volumeChanged();
    void switchesChanged();

private:
    void follow();

    QPointer<PlaybackEngine> m_player;
    QMetaObject::Connection m_subscription;
    double m_volume = 100;
    // Written only by toggleMute() when it mutes, so that it stays above zero and unmuting is
    // always audible.
    double m_volumeBeforeMute = 100;
    bool m_loudnessBooster = true;
    bool m_dualStereo = true;
};

} // namespace lumivesta
