/*
 * Runs one libmpv core for the UI. Transport commands go out asynchronously; what became of them
 * comes back as events, which a wake-up from libmpv's thread queues for draining on the object's
 * own thread. Handling an event updates the cached state, emits the change signals and, through
 * the shared completion object, resumes the tasks waiting in open() and seek(). The cached values
 * therefore follow what the engine reports, except where open() and stop() reset them at once.
 */
#include "playback/MpvPlayer.h"

#include "core/AppConfig.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <clocale>
#include "playback/MpvApi.h"

Q_LOGGING_CATEGORY(lcMpvPlayer, "MpvPlayer")

namespace lumivesta {

namespace {

// Handed to libmpv with each observed property and returned in the event's reply_userdata, where
// handleEvent() switches on it.
enum PropertyId : uint64_t { TimePos = 1, Duration, Pause, PausedForCache, Speed, Volume, EofReached };

// A refusal is only logged and the engine keeps its own value; setMachineOptions() throws instead.
void setOption(mpv_handle *h, const char *name, const char *value)
{
    if (const int err = mpv().set_option_string(h, name, value); err < 0)
        qCWarning(lcMpvPlayer).noquote() << "Option" << name << "refused:" << mpv().error_string(err);
}

QString errorText(int code)
{
    return QString::fromUtf8(mpv().error_string(code));
}

PlaybackError cannotStart(const QString &reason)
{
    return PlaybackError(QStringLiteral("The video engine could not start: %1").arg(reason).toStdString());
}

// Runs after the built-in options, so "hwdec=auto" here replaces the "no" set before it. One bad
// entry stops the whole start; those already applied go with the core.
void setMachineOptions(mpv_handle *h, const QString &options)
{
    for (const QString &entry : options.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        // Turns away an entry without "=" (-1) and one without a name (0). Only the first "="
        // separates, so a value may contain more of them.
        if (equals <= 0)
            throw cannotStart(QStringLiteral("the option \"%1\" is not written name=value").arg(entry));
        const QByteArray name = entry.left(equals).toUtf8();
        const QByteArray value = entry.mid(equals + 1).toUtf8();
        // The name must match an entry of the list exactly, case included.
        if (std::find_if(std::begin(MpvPlayer::kMachineOptions), std::end(MpvPlayer::kMachineOptions),
                         [&](const char *allowed) { return name == allowed; })
            == std::end(MpvPlayer::kMachineOptions))
            throw cannotStart(QStringLiteral("the option %1 may not be set").arg(QString::fromUtf8(name)));
        if (const int err = mpv().set_option_string(h, name.constData(), value.constData()); err < 0)
            throw cannotStart(QStringLiteral("%1 was refused (%2)").arg(entry, errorText(err)));
    }
}

// A line of the engine's own as the log may show it: the addresses it names lose their user
// info, and the loopback stream's session token (a query member) its value.
QString loggableEngineText(const QString &text)
{
    // The group keeps the name and the match stops at the next member: "?token=abc&x=1" becomes
    // "?token=***&x=1".
    static const QRegularExpression tokenValue(QStringLiteral("([?&]token=)[^&#\\s]*"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString cleaned = AppConfig::withoutUserInfo(text);
    cleaned.replace(tokenValue, QStringLiteral("\\1***"));
    return cleaned;
}

} // namespace

MpvPlayer::MpvPlayer(Output output, const QString &machineOptions, QObject *parent) : PlaybackEngine(parent)
{
    // mpv refuses to start under a numeric locale other than "C".
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *h = nullptr;
    try {
        // The first use of mpv() may have to load the library, and its std::runtime_error is
        // turned into the PlaybackError that callers of this constructor expect.
        h = mpv().create();
    } catch (const std::exception &e) {
        throw cannotStart(QString::fromUtf8(e.what()));
    }
    if (!h)
        throw cannotStart(QStringLiteral("it could not be created"));
    // Owned from here on: if a later step throws, the destructor does not run, but this member is
    // still destroyed and ends the core.
    m_core = std::shared_ptr<mpv_handle>(h, [](mpv_handle *core) { mpv().terminate_destroy(core); });

    const bool headless = output == Output::Headless;
    m_pictureReady = headless;
    setOption(h, "vo", headless ? "null" : "libmpv");
    if (headless)
        setOption(h, "ao", "null");
    setOption(h, "hwdec", "no");
    // No decoded or downloaded byte of a lesson may reach the disk.
    setOption(h, "cache-on-disk", "no");
    // Stay on the last frame at the end, so the end can be told from a broken stream.
    setOption(h, "keep-open", "yes");
    // Keeps the core alive with nothing loaded, both before the first open() and after stop().
    setOption(h, "idle", "yes");
    setOption(h, "input-default-bindings", "no");
    setOption(h, "input-vo-keyboard", "no");
    setOption(h, "osc", "no");
    setOption(h, "terminal", "no");
    setOption(h, "network-timeout", "30");
    // The engine reads lessons from the app's loopback servers only, which fetch them with the
    // app's own network code; should it ever open a remote address, it checks the certificate.
    setOption(h, "tls-verify", "yes");
    // Nothing from the user's mpv set-up (config files, scripts) and no external programs
    // (youtube-dl) run inside the client.
    setOption(h, "config", "no");
    setOption(h, "load-scripts", "no");
    setOption(h, "ytdl", "no");
    setMachineOptions(h, machineOptions);

    // The formats asked for here are the ones handleEvent() checks before it reads a value.
    mpv().observe_property(h, TimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv().observe_property(h, Duration, "duration", MPV_FORMAT_DOUBLE);
    mpv().observe_property(h, Pause, "pause", MPV_FORMAT_FLAG);
    mpv().observe_property(h, PausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv().observe_property(h, Speed, "speed", MPV_FORMAT_DOUBLE);
    mpv().observe_property(h, Volume, "volume", MPV_FORMAT_DOUBLE);
    mpv().observe_property(h, EofReached, "eof-reached", MPV_FORMAT_FLAG);
    mpv().request_log_messages(h, "warn");

    // Called on an mpv thread: only queue the drain on ours.
    mpv().set_wakeup_callback(
        h,
        [](void *context) {
            QMetaObject::invokeMethod(static_cast<MpvPlayer *>(context), &MpvPlayer::drainEvents, Qt::QueuedConnection);
        },
        this);

    if (const int err = mpv().initialize(h); err < 0) {
        // The core goes with this failed construction: nothing may post to it any more.
        mpv().set_wakeup_callback(h, nullptr, nullptr);
        throw cannotStart(errorText(err));
    }
}

MpvPlayer::~MpvPlayer()
{
    // A drain queued before this is dropped by Qt together with the object.
    if (m_core)
        mpv().set_wakeup_callback(m_core.get(), nullptr, nullptr);
    // An open or a seek still waiting would wait for ever, and the task that awaits it would
    // keep what it holds (a stream session, the screen's state). They end here, as failures.
    // The awaiting tasks resume after this player is gone: they read only what the signal carries.
    Q_EMIT m_completion->loaded(false, QStringLiteral("The player was closed"));
    Q_EMIT m_completion->sought(false);
}

PlaybackEngine::Factory MpvPlayer::factory(Output output, const QString &machineOptions)
{
    // Both values are captured by copy, so the factory can be kept and called again; each call
    // makes a separate core and may throw PlaybackError.
    return [output, machineOptions]() -> std::unique_ptr<PlaybackEngine> {
        return std::make_unique<MpvPlayer>(output, machineOptions);
    };
}

// One wake-up can stand for several events, so this reads until the queue is empty. The timeout of
// 0 keeps it from blocking the thread. An event is valid only until the next wait_event(), so
// handleEvent() copies what it keeps.
void MpvPlayer::drainEvents()
{
    while (m_core) {
        const mpv_event *event = mpv().wait_event(m_core.get(), 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

// Callers pass the current value for each flag they do not mean to change. playing() is derived
// from all three, so it is compared before and after: pausing a lesson that has already ended
// emits nothing, while reaching the end during play emits both signals. The flags are all written
// before the first signal, so a slot sees the new state.
void MpvPlayer::setPlayingState(bool loaded, bool paused, bool ended)
{
    const bool wasPlaying = playing();
    m_loaded = loaded;
    m_paused = paused;
    if (m_ended != ended) {
        m_ended = ended;
        Q_EMIT endedChanged();
    }
    if (playing() != wasPlaying)
        Q_EMIT playingChanged();
}

void MpvPlayer::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        // libmpv sends a property that has no value at the moment with format NONE and no data.
        // Both tests are then false, the data is not read, and the cases below leave the state as
        // it was.
        const bool isDouble = property->format == MPV_FORMAT_DOUBLE;
        const bool isFlag = property->format == MPV_FORMAT_FLAG;
        const double number = isDouble ? *static_cast<const double *>(property->data) : 0;
        const bool flag = isFlag && *static_cast<const int *>(property->data) != 0;
        switch (event.reply_userdata) {
        case TimePos:
            if (isDouble && number != m_position) {
                m_position = number;
                Q_EMIT positionChanged();
            }
            break;
        case Duration:
            // Zero is not taken over, so a duration of 0 keeps meaning "not known yet".
            if (isDouble && number > 0 && number != m_duration) {
                m_duration = number;
                Q_EMIT durationChanged();
            }
            break;
        case Pause:
            // m_paused changes only here: play() and pause() merely ask, and the engine's report
            // settles it.
            if (isFlag)
                setPlayingState(m_loaded, flag, m_ended);
            break;
        case PausedForCache:
            if (isFlag && flag != m_buffering) {
                m_buffering = flag;
                Q_EMIT bufferingChanged();
            }
            break;
        case Speed:
            if (isDouble && number != m_rate) {
                m_rate = number;
                Q_EMIT rateChanged();
            }
            break;
        case Volume:
            if (isDouble && number != m_volume) {
                m_volume = number;
                Q_EMIT volumeChanged();
            }
            break;
        case EofReached:
            // Without a loaded file, an end reported late, after stop() or a failure, is ignored.
            if (!isFlag || !m_loaded)
                break;
            // A seek back or a restart leaves the end: the lesson plays (and is saved) again.
            if (!flag) {
                setPlayingState(m_loaded, m_paused, false);
                break;
            }
            // With a duration of 600 s, data that ends at 590 s is below 597 and counts as broken
            // off; at 598 s it is the end of the lesson. With an unknown duration it is taken as
            // the end.
            if (m_duration > 0 && m_position < m_duration - kEarlyEndMargin) {
                qCWarning(lcMpvPlayer).noquote() << QStringLiteral("Data ended at %1 s of %2 s")
                                                        .arg(m_position, 0, 'f', 1)
                                                        .arg(m_duration, 0, 'f', 1);
                // Cleared before the failure is announced, so listeners already find the player
                // not playing.
                setPlayingState(false, m_paused, false);
                Q_EMIT playbackFailed(QStringLiteral("The lesson stopped at %1 of %2: the connection broke off.")
                                          .arg(int(m_position))
                                          .arg(int(m_duration)));
            } else {
                setPlayingState(m_loaded, m_paused, true);
            }
            break;
        default:
            break;
        }
        break;
    }
    // The state is set before the completion is signalled, so the task resumed in open() finds the
    // file loaded.
    case MPV_EVENT_FILE_LOADED:
        setPlayingState(true, m_paused, false);
        Q_EMIT m_completion->loaded(true, QString());
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        // A stop or a newly opened file also ends the old one, with another reason, and must not
        // be shown as a failure.
        if (end->reason == MPV_END_FILE_REASON_ERROR) {
            const QString message = QStringLiteral("The video could not be played: %1").arg(errorText(end->error));
            // Read before the state is cleared, because it decides who hears of the error: after
            // loading no open() is waiting, so playbackFailed() carries it; before that, open()
            // throws it.
            const bool wasLoaded = m_loaded;
            setPlayingState(false, m_paused, false);
            if (wasLoaded)
                Q_EMIT playbackFailed(message);
            else
                Q_EMIT m_completion->loaded(false, message);
        }
        break;
    }
    // Comes when a file starts as well as after a seek. At a start no seek() need be waiting, and
    // sought() then goes unheard.
    case MPV_EVENT_PLAYBACK_RESTART:
        m_frameShown = true;
        // First: the seek's waiting task may end this player when it resumes.
        Q_EMIT restarted();
        Q_EMIT m_completion->sought(true);
        break;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *log = static_cast<const mpv_event_log_message *>(event.data);
        // The engine names the addresses it opens: never with their secrets.
        qCWarning(lcMpvPlayer).noquote() << QString::fromUtf8(log->prefix)
                                         << loggableEngineText(QString::fromUtf8(log->text).trimmed());
        break;
    }
    default:
        break;
    }
}

QCoro::Task<> MpvPlayer::open(QUrl url)
{
    if (!url.isValid())
        throw PlaybackError("The lesson's address is not valid");

    // The old lesson's state goes before the new one is requested, so its position, duration and
    // end are not shown for the new file.
    setPlayingState(false, m_paused, false);
    m_frameShown = false;
    m_position = 0;
    m_duration = 0;
    Q_EMIT positionChanged();
    Q_EMIT durationChanged();

    const QByteArray target = url.isLocalFile() ? url.toLocalFile().toUtf8() : url.toEncoded();
    const char *command[] = {"loadfile", target.constData(), "replace", nullptr};
    if (const int err = mpv().command_async(m_core.get(), 0, command); err < 0)
        throw PlaybackError(("The video could not be opened: " + errorText(err)).toStdString());
    // A share in the coroutine's own frame: the player may be gone when the wait ends, so from
    // there on only locals are used.
    const std::shared_ptr<MpvCompletion> completion = m_completion;
    const auto [ok, error] = co_await qCoro(completion.get(), &MpvCompletion::loaded);
    if (!ok)
        throw PlaybackError(error.toStdString());
}

QCoro::Task<> MpvPlayer::seek(double seconds)
{
    if (!m_loaded)
        throw PlaybackError("Nothing is playing");
    // Always written with a point and three decimals, whatever the locale: 12.3456 becomes
    // "12.346".
    const QByteArray target = QByteArray::number(seconds, 'f', 3);
    const char *command[] = {"seek", target.constData(), "absolute", nullptr};
    if (const int err = mpv().command_async(m_core.get(), 0, command); err < 0)
        throw PlaybackError(("Seek refused: " + errorText(err)).toStdString());
    const std::shared_ptr<MpvCompletion> completion = m_completion;
    // False is sent only by the destructor, hence the error below.
    const bool done = co_await qCoro(completion.get(), &MpvCompletion::sought);
    if (!done)
        throw PlaybackError("The player was closed");
}

// Unlike the setters further down, this waits for libmpv's answer, which is how a refusal can be
// thrown to the caller.
void MpvPlayer::setPropertyText(const QString &name, const QString &value)
{
    if (const int err = mpv().set_property_string(m_core.get(), name.toUtf8().constData(), value.toUtf8().constData());
        err < 0)
        throw PlaybackError(QStringLiteral("%1 refused: %2").arg(name, errorText(err)).toStdString());
}

// Returns a null string when libmpv has no value for the name. Otherwise the text is copied first,
// because libmpv allocated the buffer and it must go back through its own free().
QString MpvPlayer::propertyText(const QString &name) const
{
    char *value = mpv().get_property_string(m_core.get(), name.toUtf8().constData());
    if (!value)
        return {};
    const QString text = QString::fromUtf8(value);
    mpv().free(value);
    return text;
}

void MpvPlayer::play()
{
    // libmpv copies the value during the call, so a local is enough although the change happens
    // later.
    int no = 0;
    mpv().set_property_async(m_core.get(), 0, "pause", MPV_FORMAT_FLAG, &no);
}

void MpvPlayer::pause()
{
    int yes = 1;
    mpv().set_property_async(m_core.get(), 0, "pause", MPV_FORMAT_FLAG, &yes);
}

// At the end the engine rests, paused, on the last frame (keep-open), so playing again takes both
// the seek to the start and the unpause. m_ended clears when the engine reports that it has left
// the end.
void MpvPlayer::togglePause()
{
    if (m_ended) {
        seekTo(0);
        play();
        return;
    }
    m_paused ? play() : pause();
}

// Unlike seek(), this neither waits nor throws. The lower bound matters because mpv counts a
// negative absolute target from the end of the file: going back 10 s from 4 s would otherwise ask
// for -6, close to the end, instead of the start.
void MpvPlayer::seekTo(double seconds)
{
    const QByteArray target = QByteArray::number(qMax(0.0, seconds), 'f', 3);
    const char *command[] = {"seek", target.constData(), "absolute", nullptr};
    mpv().command_async(m_core.get(), 0, command);
}

void MpvPlayer::seekBy(double seconds)
{
    seekTo(m_position + seconds);
}

// The state changes at once, without waiting for the engine. The end-of-file event that follows
// carries no error and is passed over.
void MpvPlayer::stop()
{
    const char *command[] = {"stop", nullptr};
    mpv().command_async(m_core.get(), 0, command);
    setPlayingState(false, m_paused, false);
}

// m_rate and rateChanged() follow when the engine reports the new speed.
void MpvPlayer::setRate(double rate)
{
    mpv().set_property_async(m_core.get(), 0, "speed", MPV_FORMAT_DOUBLE, &rate);
}

// Values outside 0 to 200 are brought to the nearest bound, so 250 asks for 200. As with the rate,
// m_volume changes only on the engine's report.
void MpvPlayer::setVolume(double volume)
{
    double clamped = qBound(0.0, volume, 200.0);
    mpv().set_property_async(m_core.get(), 0, "volume", MPV_FORMAT_DOUBLE, &clamped);
}

} // namespace lumivesta
