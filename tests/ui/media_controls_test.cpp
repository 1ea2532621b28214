// The system's player controls (MPRIS) on a session bus of the test's own: the entry a
// playing lesson makes, read and driven by another connection as the desktop's player widget
// does, and gone when the player closes. The program runs under dbus-run-session (main).
#include "platform/linux/MprisMediaControls.h"
#include "ui/PlayerWindow.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <cmath>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// Exercises the player's bus entry from both ends inside one process and one thread. A second,
// separately named connection plays the desktop, while the player side is either a bare controls
// object wired to a call recorder or a complete app window. Requests go out asynchronously and the
// event loop turns until the reply is in, after which the recorded calls or the app's state are
// checked. Signals are gathered in lists on the desktop side, so listening has to begin before the
// change that is expected.
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The desktop's side: a connection of its own to the test's bus. Every call is sent without
// blocking and waited for with the event loop running, since the player answers on this
// thread.
class Desktop : public QObject {
    Q_OBJECT

public:
    // The name must differ from that of the other connections in the process: connectToBus returns
    // the existing connection for a name it already knows, and both ends would then share one.
    explicit Desktop(const QString &name)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)), m_name(name)
    {}
    // This drops Qt's own reference to the named connection. The bus member still holds one, so
    // the connection closes only when that member is destroyed after this body.
    ~Desktop() override { QDBusConnection::disconnectFromBus(m_name); }

    bool hasName(const QString &service) const
    {
        // This lookup blocks, which is harmless here because the bus daemon answers it and not the
        // player on this thread. A connection that never opened has no interface and reads as "not
        // registered".
        return bus.interface() && bus.interface()->isServiceRegistered(service).value();
    }

    // Returns whatever came back, a normal reply or an error, so callers look at the type. If the
    // wait runs out first, the result is a message of type InvalidMessage.
    QDBusMessage call(const QString &service, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, QString::fromLatin1(kMprisObjectPath), interface,
                                                              method);
        message.setArguments(arguments);
        QDBusPendingCall pending = bus.asyncCall(message);
        waitUntil([&] { return pending.isFinished(); }, 10000);
        return pending.reply();
    }
    // An error, a time-out or an empty reply gives an invalid variant, which callers then read as
    // an empty string, 0 or false.
    QVariant property(const QString &service, const QString &interface, const QString &name)
    {
        const QDBusMessage reply = call(service, kProperties, QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Get answers with one argument of the bus type "variant", so the value has to be taken
        // out of its QDBusVariant wrapper before it can be converted.
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }
    QVariantMap metadata(const QString &service)
    {
        const QVariant value = property(service, kPlayer, QStringLiteral("Metadata"));
        // A map nested in a variant arrives still marshalled as a QDBusArgument, and toMap() on
        // that would be empty. The second branch covers a plain map and turns a failed read into
        // an empty one.
        return value.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(value.value<QDBusArgument>())
                                                 : value.toMap();
    }
    bool setProperty(const QString &service, const QString &name, const QVariant &value)
    {
        // The value is wrapped in QDBusVariant because Set takes a variant as its third argument;
        // a bare double would give the call another signature. An error reply and a time-out both
        // count as false.
        return call(service, kProperties, QStringLiteral("Set"),
                    {kPlayer, name, QVariant::fromValue(QDBusVariant(value))})
                   .type()
               == QDBusMessage::ReplyMessage;
    }

    // What the player announces.
    bool listen(const QString &service)
    {
        const QString path = QString::fromLatin1(kMprisObjectPath);
        // The slots are named by string, so their signatures must match the declarations below
        // exactly. Signals sent before this call are lost, and the second subscription is not
        // tried when the first fails.
        return bus.connect(service, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                           SLOT(propertiesChanged(QString, QVariantMap, QStringList)))
               && bus.connect(service, path, kPlayer, QStringLiteral("Seeked"), this, SLOT(seeked(qlonglong)));
    }
    // One entry for each announcement about the player interface, oldest first, holding just the
    // properties that came with it.
    QList<QVariantMap> changes;
    // Positions from the Seeked signal in microseconds, as the bus carries them: a jump to 7 s is
    // stored as 7000000.
    QList<qlonglong> seeks;

    QDBusConnection bus;

public Q_SLOTS:
    // Both MPRIS interfaces share one object path and this one signal, hence the filter by
    // interface. Names in the third argument, properties invalidated without a new value, are not
    // recorded.
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
    {
        if (interface == kPlayer)
            changes << changed;
    }
    void seeked(qlonglong position) { seeks << position; }

private:
    QString m_name;
};

// What the player was asked, in order.
struct Recorder {
    // Each entry is the command's name, followed by its number where it has one: seekBy(-5.0)
    // becomes "seekBy -5" and setRate(0.75) becomes "rate 0.75".
    QStringList calls;
    // The callbacks hold a pointer to this recorder, so it must stay in place and outlive the
    // controls that receive them. The tests declare the recorder first for that reason.
    MediaCommands commands()
    {
        MediaCommands c;
        c.play = [this] { calls << QStringLiteral("play"); };
        c.pause = [this] { calls << QStringLiteral("pause"); };
        c.playPause = [this] { calls << QStringLiteral("playPause"); };
        c.stop = [this] { calls << QStringLiteral("stop"); };
        c.seekBy = [this](double s) { calls << QStringLiteral("seekBy %1").arg(s); };
        c.seekTo = [this](double s) { calls << QStringLiteral("seekTo %1").arg(s); };
        c.setRate = [this](double r) { calls << QStringLiteral("rate %1").arg(r); };
        c.setVolume = [this](double v) { calls << QStringLiteral("volume %1").arg(v); };
        c.raise = [this] { calls << QStringLiteral("raise"); };
        return c;
    }
};

// Searches everything heard since listen(), not just the latest entry. A match shows that the
// value was sent at some point; whether it still holds is a matter for property().
bool announced(const Desktop &desktop, const QString &name, const QVariant &value)
{
    for (const QVariantMap &change : desktop.changes) {
        if (change.contains(name) && change.value(name) == value)
            return true;
    }
    return false;
}

} // namespace

// The mapping between the bus and the player, with the player replaced by a recorder.
TEST(MprisControls, ReadAndDrivenOverTheBus)
{
    // The connection is named so that it can be closed by name at the end of the test, once the
    // release of the service name has been seen.
    const QString appBus = QStringLiteral("mpris-test-app");
    Recorder player;
    auto controls = createMprisControls(QDBusConnection::connectToBus(QDBusConnection::SessionBus, appBus),
                                        player.commands());
    ASSERT_TRUE(controls->active());
    Desktop desktop(QStringLiteral("mpris-test-desktop"));
    const QString name = QString::fromLatin1(kMprisServiceName);
    ASSERT_TRUE(desktop.hasName(name));
    // Subscribed before the first setInfo(), as the wait for the announcement of the new lesson
    // would otherwise run out.
    ASSERT_TRUE(desktop.listen(name));

    EXPECT_EQ(desktop.property(name, kRoot, QStringLiteral("Identity")).toString(), QStringLiteral("Lumivesta"));
    EXPECT_EQ(desktop.property(name, kRoot, QStringLiteral("CanQuit")).toBool(), false);
    EXPECT_EQ(desktop.property(name, kRoot, QStringLiteral("CanRaise")).toBool(), true);
    EXPECT_EQ(desktop.property(name, kPlayer, QStringLiteral("CanSeek")).toBool(), true);
    EXPECT_EQ(desktop.property(name, kPlayer, QStringLiteral("CanGoNext")).toBool(), false);

    // The lesson in words: its title, its module and its length; nothing of its picture.
    controls->setInfo({QStringLiteral("Candles & Wicks"), QStringLiteral("Chart Reading"), 40});
    ASSERT_TRUE(waitUntil([&] { return !desktop.changes.isEmpty(); })) << "a new lesson is announced";
    QVariantMap meta = desktop.metadata(name);
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Candles & Wicks"));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Chart Reading"));
    // Seconds go in and microseconds come out: 40 becomes 40,000,000.
    EXPECT_EQ(meta.value(QStringLiteral("mpris:length")).toLongLong(), 40'000'000);
    // Kept for the SetPosition requests further down, which have to name the current track to be
    // obeyed.
    const QDBusObjectPath track = meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>();
    EXPECT_FALSE(track.path().isEmpty());
    // The complete set of keys is compared, so a field added to the metadata fails here until it
    // is listed.
    QStringList keys = meta.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"mpris:length", "mpris:trackid", "xesam:album", "xesam:title"}))
        << "no art address or thumbnail";

    controls->setStatus(MediaStatus::Playing);
    EXPECT_TRUE(
        waitUntil([&] { return announced(desktop, QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")); }));
    EXPECT_EQ(desktop.property(name, kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    controls->setStatus(MediaStatus::Paused);
    EXPECT_TRUE(
        waitUntil([&] { return announced(desktop, QStringLiteral("PlaybackStatus"), QStringLiteral("Paused")); }));

    // Playback's progress is there to read, not announced; a jump is.
    const qsizetype changesBefore = desktop.changes.size();
    controls->setPosition(12.5);
    // 12.5 s is read back as 12,500,000 microseconds, so the fraction of a second has to survive
    // the conversion.
    EXPECT_EQ(desktop.property(name, kPlayer, QStringLiteral("Position")).toLongLong(), 12'500'000);
    controls->seeked(7);
    EXPECT_TRUE(waitUntil([&] { return desktop.seeks == QList<qlonglong>{7'000'000}; }));
    // Messages from one connection arrive in the order they were sent. With the Seeked signal
    // already here, a property change sent ahead of it by setPosition() would have been counted.
    EXPECT_EQ(desktop.changes.size(), changesBefore) << "the position is never a property change";

    // The desktop's requests, as the player receives them.
    struct Request {
        const char *method;
        QVariantList arguments;
        const char *expected; // nullptr: ignored
    };
    // A well-formed object path that is not the current track, as a widget would send it when
    // acting on a lesson that has since been replaced.
    const QString otherTrack = QStringLiteral("/com/lumivesta/Lesson/0");
    // Numbers are in microseconds. Seek is relative and may be negative, whereas SetPosition is
    // absolute and counts only for the current track and within its length. With the 40 s set
    // above, 20,000,000 is taken as 20 s, while -1 and 41,000,000 fall outside and are dropped.
    // Changing that length changes what is expected here.
    const Request requests[] = {
        {"PlayPause", {}, "playPause"},
        {"Play", {}, "play"},
        {"Pause", {}, "pause"},
        {"Stop", {}, "stop"},
        {"Seek", {qlonglong(-5'000'000)}, "seekBy -5"},
        {"Seek", {qlonglong(10'000'000)}, "seekBy 10"},
        {"SetPosition", {QVariant::fromValue(track), qlonglong(20'000'000)}, "seekTo 20"},
        {"SetPosition", {QVariant::fromValue(QDBusObjectPath(otherTrack)), qlonglong(20'000'000)}, nullptr},
        {"SetPosition", {QVariant::fromValue(track), qlonglong(-1)}, nullptr},
        {"SetPosition", {QVariant::fromValue(track), qlonglong(41'000'000)}, nullptr},
        {"Next", {}, nullptr},
    };
    for (const Request &r : requests) {
        player.calls.clear();
        const QDBusMessage reply = desktop.call(name, kPlayer, QString::fromLatin1(r.method), r.arguments);
        // Ignored requests are still answered with a normal reply, not an error, and that includes
        // Next although CanGoNext is false.
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << r.method << " " << reply.errorMessage().toStdString();
        // Compared as soon as the reply is in, so the command has to run before the method
        // answers. The whole list must match, which also rules out a second, unwanted command.
        EXPECT_EQ(player.calls, r.expected ? QStringList{QString::fromLatin1(r.expected)} : QStringList())
            << r.method << " " << player.calls.join(", ").toStdString();
    }
    struct Setting {
        const char *property;
        QVariant value;
        const char *expected;
    };
    // Values out of range are limited, not refused, so Set succeeds for each of them. Zero has to
    // be told apart before the lower limit applies: 0.1 is raised to 0.75, but 0.0 becomes a pause
    // with no rate command at all.
    const Setting settings[] = {
        {"Rate", 1.5, "rate 1.5"},     {"Rate", 3.0, "rate 2"},     // the fastest the player offers
        {"Rate", 0.1, "rate 0.75"},                                 // the slowest
        {"Rate", 0.0, "pause"},                                     // a rate of 0 is a pause
        {"Volume", 1.5, "volume 1.5"}, {"Volume", 9.0, "volume 2"}, // 200 % at most
        {"Volume", -1.0, "volume 0"},
    };
    for (const Setting &s : settings) {
        player.calls.clear();
        EXPECT_TRUE(desktop.setProperty(name, QString::fromLatin1(s.property), s.value)) << s.property;
        EXPECT_EQ(player.calls, QStringList{QString::fromLatin1(s.expected)})
            << s.property << " " << s.value.toDouble() << ": " << player.calls.join(", ").toStdString();
    }
    player.calls.clear();
    desktop.call(name, kRoot, QStringLiteral("Raise"));
    EXPECT_EQ(player.calls, QStringList{QStringLiteral("raise")});

    // A second player while the name is held takes the name with its instance suffix; each
    // name goes with its player.
    {
        const QString secondBus = QStringLiteral("mpris-test-second");
        Recorder second;
        auto other = createMprisControls(QDBusConnection::connectToBus(QDBusConnection::SessionBus, secondBus),
                                         second.commands());
        EXPECT_TRUE(other->active());
        // Both players live in this process, so the suffix carries the test's own process id: with
        // id 4321 the name ends in ".instance4321".
        const QString instance = name + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
        EXPECT_TRUE(desktop.hasName(instance));
        // The controls go first and the connection is closed only after the name has disappeared.
        // Closing the connection would release the name by itself and hide whether the controls do
        // so.
        other.reset();
        EXPECT_TRUE(waitUntil([&] { return !desktop.hasName(instance); }));
        QDBusConnection::disconnectFromBus(secondBus);
    }
    // Same order as for the second player: the name must vanish while the connection is still
    // open.
    controls.reset();
    EXPECT_TRUE(waitUntil([&] { return !desktop.hasName(name); })) << "the entry goes with the player";
    QDBusConnection::disconnectFromBus(appBus);
}

// Where no session bus is given the player has no entry and asks for no bus (the bus library
// would otherwise start one for the display, which would outlive the app).
TEST(MprisControls, NoSessionBusNoEntry)
{
    // The environment belongs to the whole process, so both values are saved, changed only while
    // the controls are created, and put back before anything else connects.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With the address unset, the bus library still looks for a socket named "bus" in the runtime
    // directory. Pointing that at a missing folder closes this second way to a session bus.
    qputenv("XDG_RUNTIME_DIR", QByteArray("/nonexistent"));
    Recorder player;
    auto controls = createMediaControls(player.commands());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // qgetenv returns a null array for a variable that was not set, unlike one set to an empty
    // value, so an unset variable is removed again and not left behind as empty.
    runtime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", runtime);
    EXPECT_FALSE(controls->active());
    // Controls without a bus must still accept every update, since the caller is not expected to
    // ask active() first.
    controls->setInfo({QStringLiteral("A lesson"), QStringLiteral("A module"), 40});
    controls->setStatus(MediaStatus::Playing);
    controls->seeked(3);
    // The address is back in place, so this connection can look the name up on the test's bus.
    Desktop desktop(QStringLiteral("mpris-test-nobus"));
    EXPECT_FALSE(desktop.hasName(QString::fromLatin1(kMprisServiceName)));
    EXPECT_TRUE(player.calls.isEmpty());
}

namespace {

class MediaControlsWindow : public PlayerWindowSuite<MediaControlsWindow> {
public:
    static QStringList serviceArguments() { return servingMediaFrom(makeFirstLessonMedia(mediaFolder())); }
};

} // namespace

TEST_F(MediaControlsWindow, ALessonPlayingIsReadAndDrivenUntilThePlayerCloses)
{
    // A fatal failure inside a helper only leaves that helper; the macro ends the test as well, so
    // that nothing runs on without a window.
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    Desktop desktop(QStringLiteral("mpris-window-desktop"));
    const QString name = QString::fromLatin1(kMprisServiceName);
    EXPECT_FALSE(desktop.hasName(name)) << "no entry before a lesson plays";

    QObject *controller = streamFromLectureList(QStringLiteral("1"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
        << controller->property("errorText").toString().toStdString();
    QObject *player = controller->property("player").value<QObject *>();
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return desktop.hasName(name); }, 10000)) << "the playing lesson has an entry";
    ASSERT_TRUE(desktop.listen(name));

    // What the desktop's player widget reads: the lesson and its module, playing, moving on.
    QVariantMap meta;
    EXPECT_TRUE(waitUntil(
        [&] {
            // The length can still be 0 just after playback starts. The whole map is fetched again
            // each round, so title and album below come from the same reading as the length.
            meta = desktop.metadata(name);
            return meta.value(QStringLiteral("mpris:length")).toLongLong() > 0;
        },
        10000));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("How the Stock Market Works"));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Stock Market Basics"));
    // Microseconds are divided back to seconds; anything from 39 to 41 passes, since a media
    // file's length is rarely exact.
    EXPECT_NEAR(meta.value(QStringLiteral("mpris:length")).toLongLong() / 1e6, 40, 1);
    EXPECT_FALSE(meta.contains(QStringLiteral("mpris:artUrl"))) << "nothing of the picture leaves the app";
    EXPECT_EQ(desktop.property(name, kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    const qlonglong first = desktop.property(name, kPlayer, QStringLiteral("Position")).toLongLong();
    // Half a second of progress beyond the first reading is enough to show that the value is not
    // frozen.
    EXPECT_TRUE(waitUntil(
        [&] { return desktop.property(name, kPlayer, QStringLiteral("Position")).toLongLong() > first + 500'000; },
        10000))
        << "the position follows playback";
    EXPECT_EQ(desktop.property(name, kRoot, QStringLiteral("DesktopEntry")).toString(),
              QGuiApplication::desktopFileName());

    // The play/pause key pauses the lesson on screen, and the widget is told.
    desktop.call(name, kPlayer, QStringLiteral("PlayPause"));
    // The reply to PlayPause does not prove that playback has stopped, so the controller's state
    // is waited for.
    ASSERT_TRUE(waitUntil([&] { return !controller->property("playing").toBool(); })) << "PlayPause pauses the lesson";
    EXPECT_TRUE(
        waitUntil([&] { return announced(desktop, QStringLiteral("PlaybackStatus"), QStringLiteral("Paused")); }));
    EXPECT_EQ(desktop.property(name, kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
    QQuickItem *centre = item(QStringLiteral("centrePlayPause"));
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->property("text").toString(), QStringLiteral("▶")) << "the screen's own button shows play";

    // A seek of 10 s moves the lesson, and the widget hears of the jump.
    const double before = player->property("position").toDouble();
    // Jumps announced earlier must not count towards the single signal expected below.
    desktop.seeks.clear();
    desktop.call(name, kPlayer, QStringLiteral("Seek"), {qlonglong(10'000'000)});
    // The lesson is paused, so the starting point stands still and the target is exact: from 3 s
    // the seek has to land between 12 s and 14 s.
    EXPECT_TRUE(waitUntil([&] { return std::abs(player->property("position").toDouble() - (before + 10)) < 1; }, 10000))
        << player->property("position").toDouble() << " after a 10 s seek from " << before;
    ASSERT_TRUE(waitUntil([&] { return !desktop.seeks.isEmpty(); }));
    EXPECT_EQ(desktop.seeks.size(), 1);
    EXPECT_NEAR(desktop.seeks.last() / 1e6, before + 10, 1);
    EXPECT_NEAR(desktop.property(name, kPlayer, QStringLiteral("Position")).toLongLong() / 1e6, before + 10, 1);
    EXPECT_FALSE(controller->property("playing").toBool()) << "a seek keeps the lesson paused";
    screenshot(window(), QStringLiteral("media-controls-1-paused-after-seek"));

    desktop.call(name, kPlayer, QStringLiteral("PlayPause"));
    EXPECT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); })) << "PlayPause plays again";
    EXPECT_TRUE(
        waitUntil([&] { return announced(desktop, QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")); }));

    // The back arrow closes the player, and the entry goes with it.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return playerClosed(); }));
    // Checked apart from the screen's closing, because the bus reports the released name in its
    // own time.
    EXPECT_TRUE(waitUntil([&] { return !desktop.hasName(name); })) << "the entry is gone with the player";
    screenshot(window(), QStringLiteral("media-controls-2-closed"));
}

#include "media_controls_test.moc"
