#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <stdexcept>

namespace lumivesta {

// A failure of the video engine, with a message for the student.
class PlaybackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the player's controls, its controller and the system's media controls see of the
// engine that plays a lesson: its observable state and the commands it takes. MpvPlayer is
// the one that plays; tests drive the rules above it with a stand-in that needs neither
// libmpv nor a window.
class PlaybackEngine : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the player screen's controller")
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool buffering READ buffering NOTIFY bufferingChanged)
    Q_PROPERTY(double rate READ rate WRITE setRate NOTIFY rateChanged)
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(bool ended READ ended NOTIFY endedChanged)

public:
    // Makes a lesson's engine; throws PlaybackError, with the reason, when it cannot start.
    using Factory = std::function<std::unique_ptr<PlaybackEngine>()>;

    explicit PlaybackEngine(QObject *parent = nullptr);
    ~PlaybackEngine() override;

    // Opens the media and starts playing it. Completes when the file is loaded; throws
    // PlaybackError when it cannot be opened.
    virtual QCoro::Task<> open(QUrl url) = 0;
    // Completes once playback has restarted at the new position.
    virtual QCoro::Task<> seek(double seconds) = 0;
    // Sets a property by name from text; throws PlaybackError when the engine refuses it.
    virtual void setPropertyText(const QString &name, const QString &value) = 0;
    virtual QString propertyText(const QString &name) const = 0;

    Q_INVOKABLE virtual void play() = 0;
    Q_INVOKABLE virtual void pause() = 0;
    Q_INVOKABLE virtual void togglePause() = 0;
    Q_INVOKABLE virtual void seekTo(double seconds) = 0;
    Q_INVOKABLE virtual void seekBy(double seconds) = 0;
    virtual void setRate(double rate) = 0;
    virtual void setVolume(double volume) = 0;

    virtual double position() const = 0;
    virtual double duration() const = 0;
    virtual bool playing() const = 0;
    virtual bool buffering() const = 0;
    virtual double rate() const = 0;
    virtual double volume() const = 0;
    virtual bool ended() const = 0;
    // The engine has shown a frame of the media opened last (see restarted()).
    virtual bool frameShown() const = 0;
    // The engine has somewhere to draw the picture (MpvPlayer: the screen's video item has
    // made its render context). A lesson opened before plays without its picture; an engine
    // that draws none has nothing to wait for.
    virtual bool pictureReady() const { return true; }

Q_SIGNALS:
    void positionChanged();
    void durationChanged();
    void playingChanged();
    void bufferingChanged();
    void rateChanged();
    void volumeChanged();
    void endedChanged();
    void pictureReadyChanged();
    // The lesson stopped for good: the stream broke off or could not be read.
    void playbackFailed(const QString &message);
    // Playback has (re)started after an open or a seek: the engine has shown the first frame
    // at the new place.
    void restarted();
};

} // namespace lumivesta
