#include "playback/VideoPlayerController.h"

#include "account/AuthProvider.h"
#include "core/AppContext.h"
#include "core/StorageKeys.h"
#include "core/Tasks.h"
#include "course/CurriculumProvider.h"
#include "offline/DownloadManager.h"
#include "core/AwaitSignals.h"
#include "offline/DrmStreamProxy.h"
#include "offline/LessonSource.h"
#include "offline/OfflineApi.h"
#include "offline/StreamRelay.h"
#include "platform/DisplayAwake.h"
#include "platform/MediaControls.h"
#include "platform/PreferenceStore.h"
#include "playback/MpvPlayer.h"
#include "playback/NotesQaProvider.h"
#include "playback/UpNext.h"

#include <QCoroTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <cmath>

Q_LOGGING_CATEGORY(lcVideoPlayerScreen, "VideoPlayerScreen")

namespace lumivesta {

namespace {

const QString kNotDownloaded = QStringLiteral(
    "This video is not downloaded yet.\nPlease download it from the Offline Downloads tab to play offline.");

} // namespace

VideoPlayerController::VideoPlayerController(QObject *parent)
    : QObject(parent),
      m_progress([this](double position, double duration) { saveProgress(position, duration); }, kProgressIntervalMs)
{
    connect(&m_progress, &WatchProgress::playingChanged, this, [this] {
        if (!m_deps.displayAwake)
            return;
        if (m_progress.playing())
            m_deps.displayAwake->keepAwake(QStringLiteral("A lesson is playing"));
        else
            m_deps.displayAwake->release();
    });
    connect(&m_progress, &WatchProgress::changed, this, &VideoPlayerController::progressChanged);
}

VideoPlayerController::~VideoPlayerController()
{
    leave();
}

void VideoPlayerController::setDependencies(PlayerDependencies dependencies)
{
    if (m_deps.auth)
        disconnect(m_deps.auth, nullptr, this, nullptr);
    m_deps = std::move(dependencies);
    // The badge says "OFFLINE" while the session runs without the service.
    if (m_deps.auth)
        connect(m_deps.auth, &AuthProvider::accessChanged, this, &VideoPlayerController::stateChanged);
    m_choices.setPreferences(m_deps.preferences);
    Q_EMIT stateChanged();
}

void VideoPlayerController::createEngine()
{
    // An engine that cannot start is this screen's failure, shown with its reason by the
    // set-up; it must not reach QML, which would end the app.
    m_engineFailure.clear();
    if (!m_deps.engine)
        return;
    try {
        m_player = m_deps.engine();
        m_streamCache = m_player->propertyText(QString::fromLatin1(kStoredCopyOption.first));
        // Whatever sets the speed or the volume (the controls, the keys, the overview's
        // presets), the engine reports it here.
        connect(m_player.get(), &PlaybackEngine::rateChanged, this, &VideoPlayerController::notePlaybackChoice);
        connect(m_player.get(), &PlaybackEngine::volumeChanged, this, &VideoPlayerController::notePlaybackChoice);
    } catch (const std::exception &e) {
        m_player.reset();
        m_engineFailure = QString::fromUtf8(e.what());
        qCWarning(lcVideoPlayerScreen).noquote() << m_engineFailure;
    }
}

void VideoPlayerController::componentComplete()
{
    QQmlEngine *engine = qmlEngine(this);
    if (!engine) {
        qCWarning(lcVideoPlayerScreen) << "No QML engine, so no application context";
        return;
    }
    AppContext &app = AppContext::fromEngine(engine);
    PlayerDependencies deps;
    deps.auth = app.holder<AuthProvider>();
    deps.curriculum = app.holder<CurriculumProvider>();
    deps.downloads = app.holder<DownloadManager>();
    deps.notes = app.holder<NotesQaProvider>();
    deps.proxy = app.holder<DrmStreamProxy>();
    deps.api = &app.api();
    deps.offlineApi = std::make_shared<OfflineApi>(app.api());
    deps.storage = &app.storage();
    deps.devices = &app.devices();
    deps.preferences = app.platform().preferences.get();
    deps.displayAwake = createDisplayAwake();
    deps.mediaControls = createMediaControls;
    deps.baseUrl = app.config().baseUrl;
    deps.engine = MpvPlayer::factory(MpvPlayer::Output::Window, app.config().videoEngineOptions);
    setDependencies(std::move(deps));
}

void VideoPlayerController::setInputs(VideoItem video, ModuleItem module, bool isOfflineMode, bool forceOnline)
{
    m_video = std::move(video);
    m_module = std::move(module);
    m_isOfflineMode = isOfflineMode;
    m_forceOnline = forceOnline;
    Q_EMIT inputsChanged();
}

QVariantMap VideoPlayerController::videoForQml() const
{
    return QJsonDocument::fromJson(m_video.toJson()).object().toVariantMap();
}

QVariantMap VideoPlayerController::moduleForQml() const
{
    return {{QStringLiteral("key"), m_module.key}, {QStringLiteral("title"), m_module.title}};
}

void VideoPlayerController::setVideoFromQml(const QVariantMap &video)
{
    const QJsonObject json = QJsonObject::fromVariantMap(video);
    m_video = VideoItem::fromJson(json, json.value(QLatin1String("moduleKey")).toString());
    Q_EMIT inputsChanged();
}

void VideoPlayerController::setModuleFromQml(const QVariantMap &module)
{
    m_module.key = module.value(QStringLiteral("key")).toString();
    m_module.title = module.value(QStringLiteral("title")).toString();
    Q_EMIT inputsChanged();
}

QUrl VideoPlayerController::streamUrlFor(const VideoItem &video, const QUrl &baseUrl)
{
    return LessonSource::streamUrlFor({video.moduleKey, video.id, video.streamUrl}, baseUrl);
}

QString VideoPlayerController::_formatDuration(double seconds)
{
    const qint64 total = qMax<qint64>(0, qint64(seconds));
    const qint64 hours = total / 3600;
    const qint64 minutes = (total % 3600) / 60;
    const qint64 secs = total % 60;
    const QString mmss =
        QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(mmss) : mmss;
}

QString VideoPlayerController::positionText() const
{
    return _formatDuration(position()) + QStringLiteral(" / ") + _formatDuration(duration());
}

bool VideoPlayerController::appOffline() const
{
    return m_isOfflineMode || (m_deps.auth && m_deps.auth->isOffline());
}

QString VideoPlayerController::modeKind() const
{
    if (m_offlinePlayback)
        return QStringLiteral("stored");
    // Without a connection nothing streams: the badge never claims otherwise.
    return m_deps.auth && m_deps.auth->isOffline() ? QStringLiteral("offline") : QStringLiteral("online");
}

QString VideoPlayerController::modeText() const
{
    const QString kind = modeKind();
    if (kind == QLatin1String("stored"))
        return QStringLiteral("OFFLINE DRM");
    return kind == QLatin1String("offline") ? QStringLiteral("OFFLINE") : QStringLiteral("ONLINE");
}

void VideoPlayerController::setState(bool loading, bool locked, const QString &error)
{
    m_loading = loading;
    m_locked = locked;
    m_errorText = error;
    Q_EMIT stateChanged();
}

void VideoPlayerController::setFailure(const QString &message)
{
    qCWarning(lcVideoPlayerScreen).noquote() << "Playback set-up failed:" << message;
    setState(false, false, QStringLiteral("Exception: ") + message);
}

bool VideoPlayerController::mayWatch(bool stored) const
{
    if (stored)
        return true;
    if (!m_deps.auth)
        return false;
    const auto &entitlements = m_deps.auth->entitlements();
    return entitlements && (entitlements->hasOfflineDrmAccess || entitlements->hasCourseAccess);
}

void VideoPlayerController::start()
{
    detach(_initPlayback(), this, lcVideoPlayerScreen(), "Playback set-up");
}

QCoro::Task<> VideoPlayerController::_initPlayback()
{
    ++m_generation;
    const StillShown stillShown(this);

    // The engine starts with the first set-up, before the screen's video item is told of it
    // (its render context must exist before a lesson opens); one that could not start is
    // tried again by "Retry".
    if (!m_player && !m_left && m_deps.downloads)
        createEngine();
    setState(true, false, QString());
    if (!m_player || !m_deps.downloads) {
        setFailure(m_engineFailure.isEmpty() ? QStringLiteral("The player is not ready") : m_engineFailure);
        co_return;
    }
    co_await m_deps.downloads->init();
    if (!stillShown)
        co_return;
    const bool stored = m_deps.downloads->isDownloaded(m_video.moduleKey, m_video.id);
    if (m_isOfflineMode && !stored) {
        setState(false, false, kNotDownloaded);
        co_return;
    }
    if (!mayWatch(stored)) {
        setState(false, true, QString());
        co_return;
    }

    try {
        // Let the screen draw its loading layer before the engine starts working.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!stillShown)
            co_return;
        LessonSource source(LessonSource::Services{m_deps.downloads, m_deps.proxy, m_deps.offlineApi, m_deps.storage,
                                                   m_deps.devices, m_deps.baseUrl});
        const LessonSource::Lesson lesson{m_video.moduleKey, m_video.id, m_video.streamUrl};
        // Named: g++ 12 destroys temporaries made inside a co_await expression twice.
        const std::function<bool()> stillWanted = [stillShown] { return bool(stillShown); };
        const LessonSource::Choice choice = co_await source.choose(lesson, m_isOfflineMode, m_forceOnline, stillWanted);
        if (!stillShown)
            co_return;
        if (const auto *failure = std::get_if<LessonSource::SourceFailure>(&choice)) {
            if (failure->kind != LessonSource::SourceFailure::Kind::Abandoned)
                setFailure(failure->message);
            co_return;
        }
        if (const auto *stream = std::get_if<LessonSource::StreamSource>(&choice)) {
            const bool opened = co_await openStream(stream->remote);
            if (!opened)
                co_return;
        } else {
            co_await openStoredCopy(std::get<LessonSource::StoredSource>(choice).address);
        }
        if (!stillShown)
            co_return;

        const double saved = m_deps.curriculum ? m_deps.curriculum->getProgress(m_video.moduleKey, m_video.id) : 0;
        const double at = resumePosition(saved, lessonLength());
        if (at > 0)
            co_await m_player->seek(at);
        if (!stillShown)
            co_return;

        _setupListeners();
        setState(false, false, QString());

        // Recording the lesson as the last one played (a rewrite of the preferences file for
        // each of four entries) and asking for its notes and its module's questions wait for
        // its first frame: until then the engine asks the stream proxy, which answers on this
        // thread, for that frame's bytes, and this work held a stored lesson's first frame up.
        // A screen left before then records the lesson as it goes.
        m_lastPlayedPending = true;
        if (!m_player->frameShown()) {
            // Named: g++ 12 destroys temporaries made inside a co_await expression twice.
            AnySignal shown(m_player.get(), kPictureWaitMs, &PlaybackEngine::restarted,
                            &PlaybackEngine::playbackFailed);
            co_await shown;
            if (!stillShown)
                co_return;
        }
        recordLastPlayed();
        // Not awaited: the lesson plays while its notes and its module's questions load.
        if (m_deps.notes) {
            detach(m_deps.notes->fetchNotes(m_video.moduleKey, m_video.id), m_deps.notes.data(), lcVideoPlayerScreen(),
                   "Loading the lesson's notes");
            detach(m_deps.notes->fetchQa(m_video.moduleKey), m_deps.notes.data(), lcVideoPlayerScreen(),
                   "Loading the module's questions");
        }
    } catch (const std::exception &e) {
        if (stillShown)
            setFailure(QString::fromUtf8(e.what()));
    }
}

void VideoPlayerController::recordLastPlayed()
{
    if (!m_lastPlayedPending)
        return;
    m_lastPlayedPending = false;
    if (!m_deps.preferences)
        return;
    try {
        m_deps.preferences->setValue(QString::fromLatin1(keys::lastPlayedModuleKey), m_video.moduleKey);
        m_deps.preferences->setValue(QString::fromLatin1(keys::lastPlayedVideoId), m_video.id);
        m_deps.preferences->setValue(QString::fromLatin1(keys::lastPlayedVideoTitle), m_video.title);
        m_deps.preferences->setValue(QString::fromLatin1(keys::lastPlayedModuleTitle), m_module.title);
    } catch (const std::exception &e) {
        qCDebug(lcVideoPlayerScreen).noquote() << "Last played lesson not recorded:" << e.what();
    }
}

QCoro::Task<> VideoPlayerController::applyEngineOptions(bool storedCopy)
{
    // Each on its own: an engine that refuses one (a build without that filter, say) still
    // takes the others, the stored copy's reading as a file among them.
    const auto apply = [this](const QString &name, const QString &value) {
        try {
            m_player->setPropertyText(name, value);
        } catch (const std::exception &e) {
            qCDebug(lcVideoPlayerScreen).noquote() << "Engine option not applied:" << e.what();
        }
    };
    for (const auto &[name, value] : kEngineOptions)
        apply(QString::fromLatin1(name), QString::fromLatin1(value));
    // The loopback stream is a network stream to the engine, which gives it a cache that
    // reads ahead 1000 s instead of the 10 s it reads of a file, and pauses to fill it: as a
    // stored lesson opened, all of it was asked of the proxy, decoded and taken into memory
    // at once, and that work held the first frame up. A stored copy is read as a file is.
    const QString cache = storedCopy ? QString::fromLatin1(kStoredCopyOption.second) : m_streamCache;
    if (!cache.isEmpty())
        apply(QString::fromLatin1(kStoredCopyOption.first), cache);
    if (m_player)
        m_choices.apply(*m_player);
    co_return;
}

QCoro::Task<> VideoPlayerController::waitForPicture()
{
    // The screen's video item must have drawn once, so that the lesson opens with a picture.
    // Its first frames can come late (a stack transition, a busy computer); past the limit the
    // lesson opens anyway. The engine's end (the screen left) ends the wait too.
    if (!m_player || m_player->pictureReady())
        co_return;
    // Named: g++ 12 destroys temporaries made inside a co_await expression twice.
    AnySignal picture(m_player.get(), kPictureWaitMs, &PlaybackEngine::pictureReadyChanged);
    co_await picture;
}

QCoro::Task<bool> VideoPlayerController::openStream(QUrl remote)
{
    const StillShown stillShown(this);
    m_offlinePlayback = false;
    Q_EMIT stateChanged();
    co_await applyEngineOptions(false);
    if (!stillShown)
        co_return false;
    if (!m_deps.api)
        throw std::runtime_error("The lesson server cannot be reached from here");
    // The engine reads the lesson from the relay on this machine; the relay fetches it with
    // the app's network code, so the student's token never reaches the engine.
    if (!m_relay)
        m_relay = std::make_unique<StreamRelay>(*m_deps.api);
    // The lesson being watched keeps the line: downloads step back to one while it streams.
    m_streamingFor = m_deps.downloads;
    if (m_streamingFor)
        m_streamingFor->setStreaming(true);
    QString address;
    try {
        address = co_await m_relay->open(remote);
    } catch (const StreamRelayError &e) {
        if (!stillShown)
            co_return false;
        if (!e.insecure())
            throw;
        // Said as it is: not a broken lesson to retry, and nothing was sent to that server.
        qCWarning(lcVideoPlayerScreen).noquote() << e.what();
        setState(false, false, QString::fromUtf8(e.what()));
        co_return false;
    }
    if (!stillShown)
        co_return false;
    co_await waitForPicture();
    if (!stillShown)
        co_return false;
    const QUrl url(address);
    co_await m_player->open(url);
    co_return true;
}

QCoro::Task<> VideoPlayerController::openStoredCopy(QString address)
{
    const StillShown stillShown(this);
    const QPointer<DrmStreamProxy> proxy = m_deps.proxy;
    m_offlinePlayback = true;
    Q_EMIT stateChanged();
    // The licence, the key and the proxy's first bytes were made ready while the screen's video
    // item made its render context; now the lesson waits for that, if it has to.
    co_await waitForPicture();
    if (!stillShown) {
        if (proxy)
            proxy->endSession(address);
        co_return;
    }
    co_await applyEngineOptions(true);
    if (!stillShown)
        co_return;
    const QUrl url(address);
    co_await m_player->open(url);
}

void VideoPlayerController::_setupListeners()
{
    for (const auto &c : std::as_const(m_subscriptions))
        disconnect(c);
    m_subscriptions.clear();
    PlaybackEngine *p = m_player.get();
    // A broken stream mid-lesson shows in the error overlay, with "Retry".
    m_subscriptions << connect(p, &PlaybackEngine::playbackFailed, this,
                               [this](const QString &message) { setFailure(message); });
    m_progress.follow(p);
    // The media keys and the desktop's player widget, for as long as the engine lives.
    MediaSession::follow(*p, m_video.title, m_module.title, m_deps.mediaControls);
}

void VideoPlayerController::saveProgress(double position, double duration)
{
    if (!m_deps.curriculum)
        return;
    auto task = m_deps.curriculum->updateWatchProgress(m_video.moduleKey, m_video.id, position, duration);
    detach(std::move(task), m_deps.curriculum.data(), lcVideoPlayerScreen(), "Saving the watch progress");
}

QCoro::Task<bool> VideoPlayerController::refreshAccess()
{
    QPointer<VideoPlayerController> self(this);
    if (m_deps.auth)
        co_await m_deps.auth->refreshEntitlements();
    if (!self || m_left)
        co_return false;
    if (mayWatch(false)) {
        Q_EMIT notice(QStringLiteral("Access verified! Starting playback..."), QStringLiteral("success"));
        start();
        co_return true;
    }
    Q_EMIT notice(QStringLiteral("Account status refreshed. Please ensure you are logged into your enrolled account."),
                  QStringLiteral("hint"));
    co_return false;
}

void VideoPlayerController::refreshAccessFromScreen()
{
    detach(refreshAccess(), this, lcVideoPlayerScreen(), "Access refresh");
}

QVariantMap VideoPlayerController::nextLesson() const
{
    if (!m_deps.curriculum)
        return {};
    const QPointer<DownloadManager> downloads = m_deps.downloads;
    const auto isStored = [&downloads](const VideoItem &v) {
        return downloads && downloads->isDownloaded(v.moduleKey, v.id);
    };
    // Offline a lesson that is not stored could only fail to stream.
    const auto next = appOffline() ? nextStoredLessonInModule(m_deps.curriculum->modules(), m_video.moduleKey,
                                                              m_video.id, isStored)
                                   : nextLessonInModule(m_deps.curriculum->modules(), m_video.moduleKey, m_video.id);
    // One the student may not watch would only open on the locked panel.
    if (!next || !mayWatch(isStored(*next)))
        return {};
    return QJsonDocument::fromJson(next->toJson()).object().toVariantMap();
}

void VideoPlayerController::beginWriting(bool pauseLesson)
{
    ++m_writingDialogs;
    if (pauseLesson && m_player && m_player->playing() && !m_left) {
        m_player->pause();
        m_resumeAfterWriting = true;
    }
    if (m_writingDialogs == 1)
        Q_EMIT writingChanged();
}

void VideoPlayerController::endWriting()
{
    if (m_writingDialogs == 0)
        return;
    --m_writingDialogs;
    if (m_writingDialogs > 0)
        return;
    // Only a lesson the dialog paused plays on: one the student had paused stays paused.
    if (m_resumeAfterWriting && m_player && !m_left && !m_player->ended())
        m_player->play();
    m_resumeAfterWriting = false;
    Q_EMIT writingChanged();
}

void VideoPlayerController::pauseForBackground()
{
    if (m_player && m_progress.playing())
        m_player->pause();
}

void VideoPlayerController::leave()
{
    if (m_left)
        return;
    m_left = true;
    if (m_player)
        m_player->pause();
    m_choices.flush();
    recordLastPlayed();
    m_progress.finish();
    for (const auto &c : std::as_const(m_subscriptions))
        disconnect(c);
    m_subscriptions.clear();
    if (m_deps.displayAwake)
        m_deps.displayAwake->release();
    m_player.reset();
    m_relay.reset();
    if (m_streamingFor)
        m_streamingFor->setStreaming(false);
    m_streamingFor = nullptr;
    // Also after an online session: no loopback session outlives the screen.
    if (m_deps.proxy)
        m_deps.proxy->clearSession();
}

double VideoPlayerController::lessonLength() const
{
    if (m_player && m_player->duration() > 0)
        return m_player->duration();
    if (m_player) {
        // Known once the lesson is loaded, also before the engine has reported it.
        bool ok = false;
        const double engine = m_player->propertyText(QStringLiteral("duration")).toDouble(&ok);
        if (ok && engine > 0)
            return engine;
    }
    return double(qMax<qint64>(0, m_video.durationSeconds));
}

void VideoPlayerController::notePlaybackChoice()
{
    if (m_player && !m_left)
        m_choices.note(*m_player);
}

} // namespace lumivesta
