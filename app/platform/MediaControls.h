#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace lumivesta {

// What the system's player controls may ask of the lesson that plays: the media keys, the
// desktop's player widget. Each is called on the UI thread; a missing one is not offered.
struct MediaCommands {
    std::function<void()> play;
    std::function<void()> pause;
    std::function<void()> playPause;
    std::function<void()> stop;
    std::function<void(double offsetSeconds)> seekBy;
    std::function<void(double seconds)> seekTo;
    std::function<void(double rate)> setRate;
    // 1.0 is 100 %.
    std::function<void(double volume)> setVolume;
    // Bring the player's window to the front.
    std::function<void()> raise;
};

// The lesson as the system's controls show it. Only words: no picture, no thumbnail and no
// address of one ever leaves the app (the picture carries the student's watermark).
struct MediaInfo {
    QString title;
    QString collection;         // the module
    double durationSeconds = 0; // 0 while unknown
};

enum class MediaStatus { Playing, Paused, Stopped };

// One lesson's entry among the system's player controls, there from creation until the
// object goes. Where the system offers none (no session bus, another desktop), it does
// nothing and active() is false; the player works the same either way.
class MediaControls {
public:
    virtual ~MediaControls() = default;
    virtual bool active() const = 0;
    virtual void setInfo(const MediaInfo &info) = 0;
    virtual void setStatus(MediaStatus status) = 0;
    // Playback's own progress: kept for whoever asks, never announced.
    virtual void setPosition(double seconds) = 0;
    // A jump (a seek): announced with the new place.
    virtual void seeked(double seconds) = 0;
    virtual void setRate(double rate) = 0;
    virtual void setVolume(double volume) = 0;
};

std::unique_ptr<MediaControls> createMediaControls(MediaCommands commands);

} // namespace lumivesta
