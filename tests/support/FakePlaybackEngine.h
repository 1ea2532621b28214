#pragma once

#include "playback/PlaybackEngine.h"

#include <QMap>
#include <QStringList>

namespace lumivesta::test {

// An engine without libmpv: it records the commands it is given ("play", "seekTo 12",
// "rate 1.5", "set af="...) and the test drives what it reports. By default a command
// changes the state at once, as the engine would report it a moment later; with applies
// false it is only recorded, as an engine that has not answered yet.
class FakePlaybackEngine final : public PlaybackEngine {
public:
    QStringList commands;
    QMap<QString, QString> properties;
    QStringList refused; // property names it refuses, as libmpv refuses an unknown one
    bool applies = true;
    // An opened lesson shows its first frame at once; without, only when the test says so
    // (showFrame()), as a busy engine shows it a while later.
    bool showsFirstFrame = true;

    QCoro::Task<> open(QUrl url) override
    {
        commands << QStringLiteral("open ") + url.toString();
        m_frameShown = false;
        setEnded(false);
        setPlaying(true);
        if (showsFirstFrame)
            showFrame();
        co_return;
    }
    QCoro::Task<> seek(double seconds) override
    {
        commands << QStringLiteral("seek %1").arg(seconds);
        setPosition(seconds);
        Q_EMIT restarted();
        co_return;
    }
    void setPropertyText(const QString &name, const QString &value) override
    {
        if (refused.contains(name))
            throw PlaybackError("Unknown property " + name.toStdString());
        commands << QStringLiteral("set %1=%2").arg(name, value);
        properties[name] = value;
    }
    QString propertyText(const QString &name) const override { return properties.value(name); }

    void play() override
    {
        command(QStringLiteral("play"), [this] {
            setEnded(false);
            setPlaying(true);
        });
    }
    void pause() override
    {
        command(QStringLiteral("pause"), [this] { setPlaying(false); });
    }
    void togglePause() override
    {
        command(QStringLiteral("togglePause"), [this] {
            // An ended lesson starts again from its beginning, as libmpv's does.
            if (m_ended) {
                setEnded(false);
                setPosition(0);
                setPlaying(true);
            } else {
                setPlaying(!m_playing);
            }
        });
    }
    void seekTo(double seconds) override
    {
        command(QStringLiteral("seekTo %1").arg(seconds), [this, seconds] { setPosition(seconds); });
    }
    void seekBy(double seconds) override
    {
        command(QStringLiteral("seekBy %1").arg(seconds), [this, seconds] { setPosition(m_position + seconds); });
    }
    void setRate(double rate) override
    {
        command(QStringLiteral("rate %1").arg(rate), [this, rate] { reportRate(rate); });
    }
    void setVolume(double volume) override
    {
        command(QStringLiteral("volume %1").arg(volume), [this, volume] { reportVolume(volume); });
    }

    double position() const override { return m_position; }
    double duration() const override { return m_duration; }
    bool playing() const override { return m_playing; }
    bool buffering() const override { return m_buffering; }
    double rate() const override { return m_rate; }
    double volume() const override { return m_volume; }
    bool ended() const override { return m_ended; }
    bool frameShown() const override { return m_frameShown; }

    // What the engine reports, as the test drives it.
    void setPosition(double seconds) { change(m_position, seconds, &PlaybackEngine::positionChanged); }
    void setDuration(double seconds) { change(m_duration, seconds, &PlaybackEngine::durationChanged); }
    void setPlaying(bool playing) { change(m_playing, playing, &PlaybackEngine::playingChanged); }
    void setBuffering(bool buffering) { change(m_buffering, buffering, &PlaybackEngine::bufferingChanged); }
    void reportRate(double rate) { change(m_rate, rate, &PlaybackEngine::rateChanged); }
    void reportVolume(double volume) { change(m_volume, volume, &PlaybackEngine::volumeChanged); }
    // The lesson played to its end: the engine stops there.
    void setEnded(bool ended)
    {
        if (ended)
            setPlaying(false);
        change(m_ended, ended, &PlaybackEngine::endedChanged);
    }
    void showFrame()
    {
        m_frameShown = true;
        Q_EMIT restarted();
    }

private:
    template <typename Apply>
    void command(const QString &text, Apply apply)
    {
        commands << text;
        if (applies)
            apply();
    }
    template <typename T>
    void change(T &field, T value, void (PlaybackEngine::*signal)())
    {
        if (field == value)
            return;
        field = value;
        Q_EMIT(this->*signal)();
    }

    double m_position = 0;
    double m_duration = 0;
    bool m_playing = false;
    bool m_buffering = false;
    double m_rate = 1;
    double m_volume = 100;
    bool m_ended = false;
    bool m_frameShown = false;
};

} // namespace lumivesta::test
