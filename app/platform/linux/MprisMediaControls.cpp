/*
 * Publishes a lesson as a media player on the session bus and passes what bus clients ask on to
 * the app's commands. One PlayerState is shared: MprisMediaControls writes into it what the app
 * reports, and the two adaptors answer property reads from it. A bus request does not change that
 * state itself; it runs a command, and the values change when the app reports them back. The state
 * is kept up to date even when no bus name was obtained, but signals go out only while one is
 * held.
 */
#include "platform/linux/MprisMediaControls.h"

#include "platform/linux/SessionBus.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QVariantMap>
#include <algorithm>
#include <atomic>

Q_LOGGING_CATEGORY(lcMprisMediaControls, "MprisMediaControls")

namespace lumivesta {

namespace {

// These limits are both reported to clients and used to clamp what they send, so the two agree.
constexpr double kMinimumRate = 0.75;
constexpr double kMaximumRate = 2.0;
constexpr double kMaximumVolume = 2.0; // the player goes to 200 %
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// The bus counts time in whole microseconds: 1.5 becomes 1500000. Negative input gives 0, and so
// does NaN, because std::max keeps its first argument when the comparison fails.
qlonglong microseconds(double seconds)
{
    return qlonglong(std::max(0.0, seconds) * 1e6);
}

// What both interfaces read and change; the adaptors are the bus's view of it.
struct PlayerState {
    MediaCommands commands;
    MediaInfo info;
    MediaStatus status = MediaStatus::Stopped;
    double position = 0;
    double rate = 1;
    double volume = 1;
    QDBusObjectPath trackId;
};

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supported)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supported)

public:
    MprisRootAdaptor(QObject *object, PlayerState &state) : QDBusAbstractAdaptor(object), m_state(state) {}

    bool canQuit() const { return false; }
    // Taken from the command itself, so the property is true exactly when Raise() has something to
    // call.
    bool canRaise() const { return bool(m_state.commands.raise); }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Lumivesta"); }
    QString desktopEntry() const { return QGuiApplication::desktopFileName(); }
    // The app opens only the course's own lessons.
    QStringList supported() const { return {}; }

public Q_SLOTS:
    void Raise()
    {
        if (m_state.commands.raise)
            m_state.commands.raise();
    }
    // The interface demands this method; CanQuit already tells clients that it has no effect.
    void Quit() {}

private:
    PlayerState &m_state;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)

public:
    MprisPlayerAdaptor(QObject *object, PlayerState &state) : QDBusAbstractAdaptor(object), m_state(state) {}

    QString playbackStatus() const
    {
        switch (m_state.status) {
        case MediaStatus::Playing:
            return QStringLiteral("Playing");
        case MediaStatus::Paused:
            return QStringLiteral("Paused");
        case MediaStatus::Stopped:
            break;
        }
        // Stopped arrives here through its break, and so would a value outside the enumeration.
        return QStringLiteral("Stopped");
    }
    double rate() const { return m_state.rate; }
    void setRate(double rate)
    {
        // A rate of 0 is a pause, as the players' interface asks.
        if (rate <= 0) {
            // Negative rates end here too, before the clamp below could turn them into the slowest
            // playback speed.
            Pause();
            return;
        }
        // A request for 3.0 is passed on as 2.0, and one for 0.5 as 0.75. rate() keeps giving the
        // old value until the app reports the new one.
        if (m_state.commands.setRate)
            m_state.commands.setRate(std::clamp(rate, kMinimumRate, kMaximumRate));
    }
    QVariantMap metadata() const
    {
        QVariantMap map{{QStringLiteral("mpris:trackid"), QVariant::fromValue(m_state.trackId)},
                        {QStringLiteral("xesam:title"), m_state.info.title},
                        {QStringLiteral("xesam:album"), m_state.info.collection}};
        // A duration of 0 means unknown, so the entry is left out rather than announcing a lesson
        // of no length. A lesson of 90.5 seconds gives 90500000.
        if (m_state.info.durationSeconds > 0)
            map.insert(QStringLiteral("mpris:length"), microseconds(m_state.info.durationSeconds));
        return map;
    }
    double volume() const { return m_state.volume; }
    void setVolume(double volume)
    {
        // Out-of-range requests move to the nearest limit: -0.5 becomes 0 and 2.5 becomes 2.0.
        if (m_state.commands.setVolume)
            m_state.commands.setVolume(std::clamp(volume, 0.0, kMaximumVolume));
    }
    qlonglong position() const { return microseconds(m_state.position); }
    double minimumRate() const { return kMinimumRate; }
    double maximumRate() const { return kMaximumRate; }
    // Serves both CanGoNext and CanGoPrevious, matching the empty Next() and Previous() below.
    bool no() const { return false; }
    bool yes() const { return true; }
    bool canPlay() const { return bool(m_state.commands.play); }
    bool canPause() const { return bool(m_state.commands.pause); }
    bool canSeek() const { return bool(m_state.commands.seekTo); }

public Q_SLOTS:
    void Next() {}
    void Previous() {}
    void Pause()
    {
        if (m_state.commands.pause)
            m_state.commands.pause();
    }
    void PlayPause()
    {
        if (m_state.commands.playPause)
            m_state.commands.playPause();
    }
    void Stop()
    {
        if (m_state.commands.stop)
            m_state.commands.stop();
    }
    void Play()
    {
        if (m_state.commands.play)
            m_state.commands.play();
    }
    void Seek(qlonglong offset)
    {
        // The offset is signed: -5000000 asks for five seconds back. It is not checked against the
        // lesson's start or end here.
        if (m_state.commands.seekBy)
            m_state.commands.seekBy(double(offset) / 1e6);
    }
    void SetPosition(const QDBusObjectPath &trackId, qlonglong position)
    {
        // A request for another lesson, or outside this one, is stale: ignored, as the
        // players' interface asks.
        if (trackId != m_state.trackId || position < 0 || !m_state.commands.seekTo)
            return;
        const double seconds = double(position) / 1e6;
        // With a duration of 600, a position of 600000000 is accepted and 601000000 is ignored.
        // While the duration is unknown there is no upper limit to test against.
        if (m_state.info.durationSeconds > 0 && seconds > m_state.info.durationSeconds)
            return;
        m_state.commands.seekTo(seconds);
    }
    void OpenUri(const QString &) {}

Q_SIGNALS:
    // Emitted by MprisMediaControls::seeked() once the app reports a jump, not by Seek() or
    // SetPosition().
    void Seeked(qlonglong position);

private:
    PlayerState &m_state;
};

// Each lesson is a track of its own to the bus; a new id per entry keeps a late SetPosition
// meant for an earlier lesson from moving this one.
QDBusObjectPath nextTrackId()
{
    // Shared by all entries of this process and raised before use, so the first path ends in 1 and
    // no later entry repeats it until the counter wraps.
    static std::atomic<int> counter{0};
    return QDBusObjectPath(QStringLiteral("/com/lumivesta/Lesson/%1").arg(++counter));
}

class MprisMediaControls final : public MediaControls {
public:
    MprisMediaControls(const QDBusConnection &bus, MediaCommands commands) : m_bus(bus)
    {
        // The state is filled before anything is registered, so the first request from the bus
        // already finds the commands and the track id.
        m_state.commands = std::move(commands);
        m_state.trackId = nextTrackId();
        // Both adaptors become children of m_object, which deletes them and through which
        // ExportAdaptors finds their interfaces.
        new MprisRootAdaptor(&m_object, m_state);
        // Created even without a bus, because setInfo() and setStatus() read through m_player
        // before announce() checks whether the entry is active.
        m_player = new MprisPlayerAdaptor(&m_object, m_state);
        if (!m_bus.isConnected()) {
            qCDebug(lcMprisMediaControls) << "No session bus: no media controls";
            return;
        }
        // The object goes up before the name is requested, so a client that reacts to the name
        // finds the player in place.
        if (!m_bus.registerObject(QString::fromLatin1(kMprisObjectPath), &m_object, QDBusConnection::ExportAdaptors)) {
            qCWarning(lcMprisMediaControls) << "The player object could not be registered";
            return;
        }
        // The usual name, or with this process's instance suffix when another program (a
        // second copy under another account) holds it.
        const QString base = QString::fromLatin1(kMprisServiceName);
        const QString instance = base + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
        // For process 4242 the suffixes tried after the plain name are .instance4242,
        // .instance4242_2 and .instance4242_3; the first name the bus grants is kept.
        for (const QString &name : {base, instance, instance + QStringLiteral("_2"), instance + QStringLiteral("_3")}) {
            if (m_bus.registerService(name)) {
                m_name = name;
                break;
            }
        }
        if (m_name.isEmpty()) {
            qCWarning(lcMprisMediaControls) << "No player name could be registered";
            // Has to be undone here, since the destructor returns early when m_name is empty.
            m_bus.unregisterObject(QString::fromLatin1(kMprisObjectPath));
            return;
        }
        qCDebug(lcMprisMediaControls).noquote() << "Media controls registered as" << m_name;
    }

    ~MprisMediaControls() override
    {
        if (m_name.isEmpty())
            return;
        m_bus.unregisterService(m_name);
        m_bus.unregisterObject(QString::fromLatin1(kMprisObjectPath));
    }

    bool active() const override { return !m_name.isEmpty(); }

    void setInfo(const MediaInfo &info) override
    {
        // Reporting the same lesson again sends no signal to the bus.
        if (info.title == m_state.info.title && info.collection == m_state.info.collection
            && info.durationSeconds == m_state.info.durationSeconds)
            return;
        m_state.info = info;
        announce({{QStringLiteral("Metadata"), m_player->metadata()}});
    }

    void setStatus(MediaStatus status) override
    {
        if (status == m_state.status)
            return;
        m_state.status = status;
        announce({{QStringLiteral("PlaybackStatus"), m_player->playbackStatus()}});
    }

    // Sends nothing; a client reading Position gets the value from the latest call here or to
    // seeked().
    void setPosition(double seconds) override { m_state.position = seconds; }

    void seeked(double seconds) override
    {
        // Stored before the signal, so a client that reads Position in response gets the new
        // place.
        m_state.position = seconds;
        if (active())
            Q_EMIT m_player->Seeked(microseconds(seconds));
    }

    void setRate(double rate) override
    {
        // The state starts at 1, so a first report of normal speed is not announced.
        if (rate == m_state.rate)
            return;
        m_state.rate = rate;
        announce({{QStringLiteral("Rate"), rate}});
    }

    void setVolume(double volume) override
    {
        if (volume == m_state.volume)
            return;
        m_state.volume = volume;
        announce({{QStringLiteral("Volume"), volume}});
    }

private:
    // Properties do not announce themselves on the bus: the standard signal says what changed.
    void announce(const QVariantMap &changed)
    {
        // Callers have already stored the new value by now, so without a bus name only the signal
        // is dropped.
        if (!active())
            return;
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kMprisObjectPath),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        // The last argument lists properties whose new value is not included; it is empty because
        // changed carries the values.
        signal << kPlayerInterface << changed << QStringList();
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    // Declared before m_object and therefore destroyed after it: the adaptors hold references to
    // this state.
    PlayerState m_state;
    QObject m_object;
    // Owned by m_object, so it is not deleted here.
    MprisPlayerAdaptor *m_player = nullptr;
    // Empty means that no registration succeeded; active() and the destructor both go by it.
    QString m_name;
};

} // namespace

std::unique_ptr<MediaControls> createMprisControls(const QDBusConnection &bus, MediaCommands commands)
{
    return std::make_unique<MprisMediaControls>(bus, std::move(commands));
}

std::unique_ptr<MediaControls> createMediaControls(MediaCommands commands)
{
    return createMprisControls(desktopSessionBus(), std::move(commands));
}

} // namespace lumivesta

#include "MprisMediaControls.moc"
