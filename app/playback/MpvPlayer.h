#pragma once

#include "playback/PlaybackEngine.h"

#include <memory>

struct mpv_handle;
struct mpv_event;

namespace lumivesta {

// One libmpv core: open a lesson by address (never with request headers: no token reaches
// the engine), seek, pause, rate,
// volume, properties by name; position, duration, playing and buffering as observable
// properties. restarted() comes once the video output has drawn the new frame. Events are
// drained on the UI thread; the core is shared with the video item's
// renderer, so it outlives the render context.
// Where open() and seek() wait for the engine. The waiting task holds it too, so a wait the
// player's end cuts short still reaches its task after the player is gone.
class MpvCompletion : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void loaded(bool ok, const QString &error);
    void sought(bool done);
};

class MpvPlayer : public PlaybackEngine {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the player screen's controller")

public:
    enum class Output { Window, Headless };

    // Headless: no picture and no sound (tests, machines without a display or audio device).
    // machineOptions: this computer's own engine options, "name=value" separated by spaces,
    // from the names in kMachineOptions. Throws PlaybackError, with the reason, when the
    // engine cannot start.
    explicit MpvPlayer(Output output = Output::Window, const QString &machineOptions = {}, QObject *parent = nullptr);
    ~MpvPlayer() override;
    // What the player screen is given to make its engines with.
    static PlaybackEngine::Factory factory(Output output, const QString &machineOptions = {});

    std::shared_ptr<mpv_handle> core() const { return m_core; }

    // Opens the media and starts playing it. Completes when the file is loaded; throws
    // PlaybackError when it cannot be opened.
    QCoro::Task<> open(QUrl url) override;
    // Completes once playback has restarted at the new position.
    QCoro::Task<> seek(double seconds) override;
    // Sets a property by name from text; throws PlaybackError when libmpv refuses it.
    void setPropertyText(const QString &name, const QString &value) override;
    QString propertyText(const QString &name) const override;

    void play() override;
    void pause() override;
    void togglePause() override;
    void seekTo(double seconds) override;
    void seekBy(double seconds) override;
    // Stops and unloads; the core stays until the object goes.
    void stop();

    double position() const override { return m_position; }
    double duration() const override { return m_duration; }
    bool playing() const override { return m_loaded && !m_paused && !m_ended; }
    bool buffering() const override { return m_buffering; }
    double rate() const override { return m_rate; }
    double volume() const override { return m_volume; }
    bool ended() const override { return m_ended; }
    // A video item has made its render context on this core (headless: from the start, there
    // is nothing to draw). libmpv chooses its video output as a media opens; opened before, a
    // lesson plays without its picture.
    bool pictureReady() const override { return m_pictureReady; }
    // The engine has shown a frame of the media opened last (see restarted()).
    bool frameShown() const override { return m_frameShown; }
    void setPictureReady()
    {
        if (m_pictureReady)
            return;
        m_pictureReady = true;
        Q_EMIT pictureReadyChanged();
    }
    void setRate(double rate) override;
    void setVolume(double volume) override;

    // An end of the data this far (in seconds) or more before the duration is a broken
    // stream, not the end of the lesson.
    static constexpr double kEarlyEndMargin = 3.0;
    // What a computer's settings may change: how the picture is decoded and paced. Nothing
    // that writes to disk, loads code or sends the picture or sound elsewhere.
    static constexpr const char *kMachineOptions[] = {"hwdec", "vd-lavc-threads", "video-sync", "framedrop"};

private:
    void drainEvents();
    void handleEvent(const mpv_event &event);
    void setPlayingState(bool loaded, bool paused, bool ended);

    std::shared_ptr<mpv_handle> m_core;
    bool m_loaded = false;
    bool m_paused = false;
    bool m_ended = false;
    bool m_pictureReady = false;
    bool m_frameShown = false;
    bool m_buffering = false;
    double m_position = 0;
    double m_duration = 0;
    double m_rate = 1;
    double m_volume = 100;
    std::shared_ptr<MpvCompletion> m_completion = std::make_shared<MpvCompletion>();
};

} // namespace lumivesta
