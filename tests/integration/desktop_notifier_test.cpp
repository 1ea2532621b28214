// The desktop notifications on Linux, against a notification server of the test's own on a
// private session bus (dbus-run-session): what a chapter download's end shows, and a click
// that comes back as the notifier's signal.
#include "offline/DownloadManager.h"
#include "platform/DesktopNotifier.h"
#include "platform/linux/SessionBus.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

using namespace lumivesta;

namespace {

constexpr auto kInsideBus = "LV_PRIVATE_SESSION_BUS";

QCoro::Task<> nextTurn(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

bool waitUntil(const std::function<bool()> &condition, int limitMs = 10000)
{
    for (int waited = 0; waited < limitMs && !condition(); waited += 5)
        QCoro::waitFor(nextTurn(5));
    return condition();
}

// The freedesktop notification service, as small as a desktop's: it keeps what it was asked
// to show and can report a click.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString app, summary, body;
        QStringList actions;
    };
    QList<Shown> shown;

public Q_SLOTS:
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        shown.append({app, summary, body, actions});
        return uint(100 + shown.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};

class DesktopNotifierOnABus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInsideBus))
            GTEST_SKIP() << "runs on the private session bus of DesktopNotifier.OnAPrivateSessionBus";
        // The server on a connection of its own, as a desktop's is another program.
        server = std::make_unique<NotificationServer>();
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server.get(),
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }
    void TearDown() override
    {
        if (!server)
            return;
        QDBusConnection bus(QStringLiteral("server"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }
    void click(uint id, const QString &key)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << key;
        QDBusConnection(QStringLiteral("server")).send(signal);
    }

    std::unique_ptr<NotificationServer> server;
};

} // namespace

// Runs the tests below again inside dbus-run-session, so that they have a session bus of
// their own and never touch the desktop of whoever runs the suite.
TEST(DesktopNotifier, OnAPrivateSessionBus)
{
    if (!qEnvironmentVariableIsEmpty(kInsideBus))
        GTEST_SKIP();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kInsideBus), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                                                     QStringLiteral("--gtest_filter=DesktopNotifierOnABus.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.constData();
}

// The chapter-done and failed notices arrive with their texts; a click on one comes back
// with its action, and a click on a notification of another program does nothing.
TEST_F(DesktopNotifierOnABus, ChapterNoticesArriveAndAClickComesBack)
{
    auto notifier = createDesktopNotifier();
    QSignalSpy activated(notifier.get(), &DesktopNotifier::activated);
    ASSERT_TRUE(notifier->show(QStringLiteral("Lumivesta"),
                               DownloadManager::chapterReadyText(QStringLiteral("Stock Market Basics"), 3),
                               QStringLiteral("storedLessons")));
    ASSERT_TRUE(
        notifier->show(QStringLiteral("Lumivesta"),
                       DownloadManager::chapterFailedText(
                           QStringLiteral("Candlestick Patterns"),
                           QStringLiteral("Download failed: Server returned HTTP 404 while downloading video payload")),
                       QStringLiteral("storedLessons")));
    ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 2; }));
    EXPECT_EQ(server->shown[0].app, QStringLiteral("Lumivesta"));
    EXPECT_EQ(server->shown[0].summary, QStringLiteral("Lumivesta"));
    EXPECT_EQ(server->shown[0].body, QStringLiteral("3 lectures of &quot;Stock Market Basics&quot; are ready offline"))
        << "bodies go as plain text, escaped for the servers that read markup";
    EXPECT_EQ(server->shown[1].body, QStringLiteral("&quot;Candlestick Patterns&quot; could not be downloaded: Server "
                                                    "returned HTTP 404 while downloading video payload"));
    EXPECT_TRUE(server->shown[0].actions.contains(QStringLiteral("default")));

    // The id answer reaches the notifier before any click can.
    QCoro::waitFor(nextTurn(200));
    click(999, QStringLiteral("default")); // another program's notification
    click(101, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return activated.count() >= 1; }));
    QCoro::waitFor(nextTurn(100));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated[0][0].toString(), QStringLiteral("storedLessons"));
}

TEST_F(DesktopNotifierOnABus, TheTextsOfAChapterSEnd)
{
    EXPECT_EQ(DownloadManager::chapterReadyText(QStringLiteral("Stock Market Basics"), 3),
              QStringLiteral("3 lectures of \"Stock Market Basics\" are ready offline"));
    EXPECT_EQ(DownloadManager::chapterReadyText(QStringLiteral("Risk Management"), 1),
              QStringLiteral("1 lecture of \"Risk Management\" is ready offline"));
    EXPECT_EQ(DownloadManager::chapterFailedText(QStringLiteral("Lesson 2"),
                                                 QStringLiteral("Not enough free space for \"Lesson 2\"")),
              QStringLiteral("\"Lesson 2\" could not be downloaded: Not enough free space for \"Lesson 2\""));
}

// Without a session bus the app runs on: nothing is shown and nothing fails. Where none is
// configured at all (no address, no socket of the user's), none is asked for either: the bus
// library would start one of its own for the display (dbus-launch), left running after the
// app, one more with every start.
TEST(DesktopNotifier, WithoutASessionBusNothingIsShownAndNoneIsStarted)
{
    if (!qEnvironmentVariableIsEmpty(kInsideBus))
        GTEST_SKIP();
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const struct {
        const char *name;
        std::optional<QString> address; // unset when empty
    } cases[] = {
        {"a bus that cannot be reached", QStringLiteral("unix:path=/nonexistent/lumivesta-bus")},
        {"no bus configured", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (c.address)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), *c.address);
        else
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("LV_NO_BUS_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=DesktopNotifier.NoBusChild")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    }
}

TEST(DesktopNotifier, NoBusChild)
{
    if (qEnvironmentVariableIsEmpty("LV_NO_BUS_CHILD"))
        GTEST_SKIP() << "runs as the child of WithoutASessionBusNothingIsShownAndNoneIsStarted";
    if (!sessionBusConfigured())
        EXPECT_FALSE(desktopSessionBus().isConnected()) << "a bus was started for the display";
    auto notifier = createDesktopNotifier();
    EXPECT_FALSE(notifier->show(QStringLiteral("Lumivesta"), QStringLiteral("x"), QStringLiteral("storedLessons")));
}

#include "desktop_notifier_test.moc"
