#pragma once

#include "course/CurriculumModels.h"
#include "playback/MediaSession.h"
#include "playback/PlaybackChoices.h"
#include "playback/PlaybackEngine.h"
#include "playback/WatchProgress.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <utility>

namespace lumivesta {

class AuthProvider;
class CurriculumProvider;
class DeviceService;
class DisplayAwake;
class DownloadManager;
class ApiService;
class DrmStreamProxy;
class StreamRelay;
class NotesQaProvider;
class OfflineApi;
class PreferenceStore;
class SecureStorageService;

// What the player screen works with; the root provides it, tests build their own.
struct PlayerDependencies {
    QPointer<AuthProvider> auth;
    QPointer<CurriculumProvider> curriculum;
    QPointer<DownloadManager> downloads;
    QPointer<NotesQaProvider> notes; // the lesson's notes and its module's questions; may be null
    DrmStreamProxy *proxy = nullptr;
    ApiService *api = nullptr; // fetches online lessons for the engine (see StreamRelay)
    std::shared_ptr<OfflineApi> offlineApi;
    SecureStorageService *storage = nullptr;
    DeviceService *devices = nullptr;
    PreferenceStore *preferences = nullptr;
    std::shared_ptr<DisplayAwake> displayAwake;
    MediaSession::Factory mediaControls; // the system's player controls; none when left empty
    QUrl baseUrl;
    // Makes the lesson's engine as the first set-up starts: libmpv's with this computer's
    // engine options (the setting) in the app, a headless one or a stand-in in tests. The
    // player is not ready without one.
    PlaybackEngine::Factory engine;
};

// The state and rules of the lesson player screen: which source plays, whether the student
// may watch, resume, progress saving, and the orderly end of a session. The screen binds to
// it and forwards input.
class VideoPlayerController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariantMap video READ videoForQml WRITE setVideoFromQml NOTIFY inputsChanged)
    Q_PROPERTY(QVariantMap module READ moduleForQml WRITE setModuleFromQml NOTIFY inputsChanged)
    Q_PROPERTY(bool isOfflineMode MEMBER m_isOfflineMode NOTIFY inputsChanged)
    Q_PROPERTY(bool forceOnline MEMBER m_forceOnline NOTIFY inputsChanged)
    Q_PROPERTY(lumivesta::PlaybackEngine *player READ player NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool locked READ locked NOTIFY stateChanged)
    Q_PROPERTY(bool offlinePlayback READ offlinePlayback NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    // What the header's badge says the player is doing: "OFFLINE DRM" while the stored copy
    // plays, "OFFLINE" while the app has no connection and nothing streams, else "ONLINE";
    // modeKind is "stored", "offline" or "online" for its colour.
    Q_PROPERTY(QString modeText READ modeText NOTIFY stateChanged)
    Q_PROPERTY(QString modeKind READ modeKind NOTIFY stateChanged)
    // The student is writing in a dialog of this screen (a note, a question): Up next holds.
    Q_PROPERTY(bool writing READ writing NOTIFY writingChanged)
    Q_PROPERTY(double position READ position NOTIFY progressChanged)
    Q_PROPERTY(double duration READ duration NOTIFY progressChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY progressChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY progressChanged)

public:
    explicit VideoPlayerController(QObject *parent = nullptr);
    ~VideoPlayerController() override;

    void setDependencies(PlayerDependencies dependencies);
    void setInputs(VideoItem video, ModuleItem module, bool isOfflineMode, bool forceOnline);

    PlaybackEngine *player() const { return m_player.get(); }
    bool loading() const { return m_loading; }
    bool locked() const { return m_locked; }
    bool offlinePlayback() const { return m_offlinePlayback; }
    QString errorText() const { return m_errorText; }
    double position() const { return m_progress.position(); }
    double duration() const { return m_progress.duration(); }
    bool playing() const { return m_progress.playing(); }
    QString positionText() const;
    QString modeText() const;
    QString modeKind() const;
    bool writing() const { return m_writingDialogs > 0; }
    // Offline: opened for offline play, or the session runs without the service.
    bool appOffline() const;

    // Runs the set-up (entry, "Retry").
    Q_INVOKABLE void start();
    // "Refresh Access Status" on the locked panel; true when access is now granted.
    QCoro::Task<bool> refreshAccess();
    Q_INVOKABLE void refreshAccessFromScreen();
    // The leave sequence; the screen calls it once as it closes.
    Q_INVOKABLE void leave();
    // The application went to the background.
    Q_INVOKABLE void pauseForBackground();
    // The lesson after this one in its module, as the lists hand a video to the player, or
    // an empty map after the module's last lesson, while the curriculum does not hold it, or
    // when the student may not watch it (not stored and no rights). Offline it is the next
    // stored lesson of the module, or none.
    Q_INVOKABLE QVariantMap nextLesson() const;
    // A dialog where the student writes opens (pauseLesson: and the lesson pauses, if it
    // plays) and closes (a lesson it paused plays on).
    Q_INVOKABLE void beginWriting(bool pauseLesson);
    Q_INVOKABLE void endWriting();

    QCoro::Task<> _initPlayback();
    void _setupListeners();
    // The place in the lesson and its saving (every kProgressIntervalMs while it plays, once on leave).
    const WatchProgress &progress() const { return m_progress; }

    // The address a lesson streams from, relative addresses on the service's base URL.
    static QUrl streamUrlFor(const VideoItem &video, const QUrl &baseUrl);
    // "m:ss" under an hour, "h:mm:ss" from one hour; minutes and seconds two digits.
    Q_INVOKABLE static QString _formatDuration(double seconds);

    void classBegin() override {}
    void componentComplete() override;

    // libmpv options of a lesson, in the order they are applied.
    static constexpr std::pair<const char *, const char *> kEngineOptions[] = {
        {"volume-max", "200"},     {"audio-channels", "stereo"}, {"af", ""}, {"demuxer-readahead-secs", "10"},
        {"force-seekable", "yes"}, {"hr-seek", "yes"},
    };
    // And of a lesson played from its stored copy: the engine reads the loopback stream as it
    // reads a file (see applyEngineOptions).
    static constexpr std::pair<const char *, const char *> kStoredCopyOption{"cache", "no"};
    static constexpr int kProgressIntervalMs = 10000;
    // How long a set-up waits for the screen's video item to draw before opening the lesson,
    // and then for the lesson's first frame before the work that can wait for it.
    static constexpr int kPictureWaitMs = 3000;

Q_SIGNALS:
    void inputsChanged();
    void stateChanged();
    void progressChanged();
    void writingChanged();
    // A short notice for the student: text and "success", "failure" or "hint".
    void notice(const QString &text, const QString &kind);

private:
    // Taken by a set-up as it starts and asked after each of its waits: the screen may have
    // been left, destroyed or set up afresh meanwhile, and then the set-up touches nothing.
    class StillShown {
    public:
        explicit StillShown(VideoPlayerController *controller)
            : m_controller(controller), m_generation(controller->m_generation)
        {}
        explicit operator bool() const
        {
            return m_controller && !m_controller->m_left && m_generation == m_controller->m_generation;
        }

    private:
        QPointer<VideoPlayerController> m_controller;
        int m_generation;
    };

    void createEngine();
    // storedCopy: the lesson plays from the stored copy through the loopback stream.
    QCoro::Task<> applyEngineOptions(bool storedCopy);
    // Until the screen's video item has made its render context on the engine, or the limit.
    QCoro::Task<> waitForPicture();
    // Records the opened lesson as the last one played, once.
    void recordLastPlayed();
    // remote: the service's address, fetched by the relay.
    QCoro::Task<bool> openStream(QUrl remote);
    // address: the stream proxy's session for the stored copy, which this ends if the screen goes.
    QCoro::Task<> openStoredCopy(QString address);
    void setFailure(const QString &message);
    // Hands a place in the lesson (whole seconds) to the curriculum, which keeps it and tells the service.
    void saveProgress(double position, double duration);
    // The lesson's length in seconds: the engine's, else the curriculum's, else 0.
    double lessonLength() const;
    void notePlaybackChoice();
    void setState(bool loading, bool locked, const QString &error);
    bool mayWatch(bool stored) const;
    QVariantMap videoForQml() const;
    QVariantMap moduleForQml() const;
    void setVideoFromQml(const QVariantMap &video);
    void setModuleFromQml(const QVariantMap &module);

    PlayerDependencies m_deps;
    std::unique_ptr<PlaybackEngine> m_player;
    std::unique_ptr<StreamRelay> m_relay;     // the online lesson's loopback address
    QPointer<DownloadManager> m_streamingFor; // told that a lesson streams, until the screen goes
    QString m_engineFailure;                  // why the engine could not start, when it could not
    QString m_streamCache;                    // the engine's own choice of cache for a network stream
    WatchProgress m_progress;
    PlaybackChoices m_choices; // the student's speed and volume, kept across lessons
    int m_writingDialogs = 0;
    bool m_resumeAfterWriting = false; // a dialog paused the lesson, which plays on as it closes
    QList<QMetaObject::Connection> m_subscriptions;

    VideoItem m_video;
    ModuleItem m_module;
    bool m_isOfflineMode = false;
    bool m_forceOnline = false;

    bool m_loading = true;
    bool m_locked = false;
    bool m_offlinePlayback = false;
    QString m_errorText;
    bool m_left = false;
    bool m_lastPlayedPending = false; // the lesson opened and is not yet recorded as the last one played
    int m_generation = 0;             // a newer set-up makes older ones stop at their next wait
};

} // namespace lumivesta
