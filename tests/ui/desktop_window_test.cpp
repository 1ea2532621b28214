// The program as a desktop program: one running app per account and preference store (a
// second start of the real program brings the first window to the front and ends; another
// store gets its own window; a killed app's lock is taken over), and the window reopening
// where it was left.
#include "platform/IniPreferenceStore.h"
#include "shell/SingleInstance.h"
#include "shell/WindowPlacement.h"
#include "support/Unreachable.h"
#include "ui/UiHarness.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// The settings a test's app runs with, as environment variables: what the in-process app
// reads and what a started program inherits, so both use the same store.
QProcessEnvironment appSettings(const TempDir &dir, const QUrl &service)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMIVESTA_PREFERENCES_FILE"), dir.file(QStringLiteral("preferences.ini")));
    env.insert(QStringLiteral("LUMIVESTA_DOCUMENTS_DIR"), dir.file(QStringLiteral("Documents")));
    env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), service.toString());
    return env;
}

// The real program, started with a test's settings; what it prints is collected.
class Program {
public:
    Program(const TempDir &dir, const QUrl &service, const QStringList &arguments = {},
            const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QProcessEnvironment settings = appSettings(dir, service);
        for (const QString &key : settings.keys())
            env.insert(key, settings.value(key));
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("LumivestaApp.debug=true"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        m_process.start(QStringLiteral(LV_PROGRAM_PATH), arguments);
        EXPECT_TRUE(m_process.waitForStarted()) << m_process.errorString().toStdString();
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits on the event loop, so an app of this process can answer the program meanwhile.
    bool ended(int timeoutMs = 30000)
    {
        return waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    bool printed(const QString &text, int timeoutMs = 30000)
    {
        return waitUntil([&] { return QString::fromUtf8(m_output).contains(text); }, timeoutMs);
    }
    QString output() const { return QString::fromUtf8(m_output); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};

// What the program prints once its window is up (its start-up log, switched on above).
const QString kWindowShown = QStringLiteral("Application frame shown");

// The app run by this test process, as the program runs it: the instance claimed first.
struct RunningApp {
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<AppRuntime> app;
};

void startFirst(RunningApp &running, const TempDir &dir, const QUrl &service)
{
    const AppConfig config = AppConfig::load(appSettings(dir, service), QString());
    running.instance = SingleInstance::forPreferenceStore(config.preferencesFile, config.documentsFolder);
    ASSERT_EQ(running.instance->claim({}), SingleInstance::Claim::First)
        << running.instance->errorString().toStdString();
    running.app = std::make_unique<AppRuntime>(config);
    running.app->acceptActivationsFrom(*running.instance);
    ASSERT_TRUE(QCoro::waitFor(running.app->start()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(running.app->window()));
}

// Another window takes the keyboard and the app's window is minimised: what a student has
// before starting the program again.
void putInTheBackground(QQuickWindow *appWindow, QWindow &other)
{
    other.resize(300, 200);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    appWindow->showMinimized();
    ASSERT_TRUE(waitUntil([&] { return !appWindow->isActive(); }));
    ASSERT_TRUE(appWindow->windowStates() & Qt::WindowMinimized);
}

// A second start of the real program with the same store: it ends at once with 0 and the
// first window is restored, in front and has the keyboard.
void expectSecondStartRaises(QQuickWindow *appWindow, SingleInstance &instance, const TempDir &dir, const QUrl &service,
                             const QString &screenshotName)
{
    QWindow other;
    putInTheBackground(appWindow, other);
    QSignalSpy asked(&instance, &SingleInstance::activationRequested);

    const QStringList arguments{QStringLiteral("--from-a-second-start")};
    Program second(dir, service, arguments);
    ASSERT_TRUE(second.ended()) << second.output().toStdString();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0) << second.output().toStdString();
    EXPECT_TRUE(second.output().contains(QStringLiteral("already running"))) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains(kWindowShown)) << "the second start opened a window of its own";

    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toStringList(), arguments);
    EXPECT_TRUE(waitUntil([&] { return appWindow->isActive(); }));
    EXPECT_FALSE(appWindow->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(appWindow->isVisible());
    EXPECT_FALSE(other.isActive());
    ASSERT_TRUE(nextFrame(appWindow));
    screenshot(appWindow, screenshotName);
}

QString lockHolder(const SingleInstance &instance)
{
    QFile lock(instance.lockPath());
    if (!lock.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(lock.readLine()).trimmed();
}

QRect primaryArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

TEST(SingleInstanceWindow, SecondStartWithTheSameStoreBringsTheFirstWindowToTheFront)
{
    TempDir dir;
    const QUrl service = unreachableUrl();
    RunningApp first;
    ASSERT_NO_FATAL_FAILURE(startFirst(first, dir, service));
    ASSERT_NO_FATAL_FAILURE(expectSecondStartRaises(first.app->window(), *first.instance, dir, service,
                                                    QStringLiteral("single-instance-raised")));
}

// An app of this process runs on one store while the program is started on another.
class AnotherStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startFirst(first, dir, service));
        asked = std::make_unique<QSignalSpy>(first.instance.get(), &SingleInstance::activationRequested);
    }

    TempDir dir;
    TempDir otherDir;
    const QUrl service = unreachableUrl();
    RunningApp first;
    std::unique_ptr<QSignalSpy> asked;
};

TEST_F(AnotherStore, StartsItsOwnWindow)
{
    Program other(otherDir, service);
    ASSERT_TRUE(other.printed(kWindowShown)) << other.output().toStdString();
    EXPECT_EQ(other.process().state(), QProcess::Running);
    // It holds the lock of its own store, and the first app was not asked for anything.
    const auto otherInstance = SingleInstance::forPreferenceStore(otherDir.file(QStringLiteral("preferences.ini")));
    EXPECT_EQ(lockHolder(*otherInstance), QString::number(other.process().processId()));
    EXPECT_EQ(lockHolder(*first.instance), QString::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(asked->count(), 0);
}

TEST_F(AnotherStore, OnTheSameLessonFolderIsRefused)
{
    QProcessEnvironment sameLessons;
    sameLessons.insert(QStringLiteral("LUMIVESTA_DOCUMENTS_DIR"), dir.file(QStringLiteral("Documents")));
    Program other(otherDir, service, {}, sameLessons);
    ASSERT_TRUE(other.ended()) << other.output().toStdString();
    EXPECT_EQ(other.process().exitCode(), 1);
    EXPECT_TRUE(
        other.output().contains(QStringLiteral("are in use by Lumivesta running with another preference store")))
        << other.output().toStdString();
    EXPECT_FALSE(other.output().contains(kWindowShown)) << "it opened a window on lessons another app writes";
    EXPECT_FALSE(QFile::exists(otherDir.file(QStringLiteral("preferences.ini"))));
    EXPECT_EQ(asked->count(), 0);
}

TEST(SingleInstanceWindow, LockOfAKilledAppIsTakenOverByTheNextStart)
{
    TempDir dir;
    const QUrl service = unreachableUrl();
    qint64 killedPid = 0;
    {
        Program killed(dir, service);
        ASSERT_TRUE(killed.printed(kWindowShown)) << killed.output().toStdString();
        killedPid = killed.process().processId();
        killed.process().kill(); // SIGKILL: nothing of the app runs to clean up
        ASSERT_TRUE(killed.ended());
    }
    const auto probe = SingleInstance::forPreferenceStore(dir.file(QStringLiteral("preferences.ini")));
    ASSERT_EQ(lockHolder(*probe), QString::number(killedPid)) << "the killed app left no lock to take over";

    RunningApp next;
    ASSERT_NO_FATAL_FAILURE(startFirst(next, dir, service));
    EXPECT_EQ(lockHolder(*next.instance), QString::number(QCoreApplication::applicationPid()));
    // The new holder is a full first instance: a later start reaches it.
    ASSERT_NO_FATAL_FAILURE(expectSecondStartRaises(next.app->window(), *next.instance, dir, service,
                                                    QStringLiteral("single-instance-after-kill")));
}

TEST(WindowPlace, SizePositionAndMaximisedStateAreRestored)
{
    TempDir dir;
    const QUrl service = unreachableUrl();
    std::unique_ptr<AppRuntime> app;
    ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, service));
    const QRect area = primaryArea();
    const QRect place(area.x() + 150, area.y() + 120, 1000, 700);
    app->window()->setGeometry(place);
    ASSERT_TRUE(waitUntil([&] { return app->window()->geometry() == place; }))
        << "the window did not move to its new place";

    ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, service));
    EXPECT_EQ(app->window()->geometry(), place);
    EXPECT_FALSE(app->window()->windowStates() & Qt::WindowMaximized);
    settledScreenshot(app->window(), QStringLiteral("window-place-restored"));

    app->window()->showMaximized();
    ASSERT_TRUE(app->window()->windowStates() & Qt::WindowMaximized);
    ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, service));
    EXPECT_TRUE(app->window()->windowStates() & Qt::WindowMaximized);

    // Back from maximised, it returns to the place it had before.
    app->window()->showNormal();
    EXPECT_TRUE(waitUntil([&] { return app->window()->geometry() == place; }))
        << "now at " << app->window()->geometry().x() << "," << app->window()->geometry().y();
}

TEST(WindowPlace, PlaceOffEveryScreenIsIgnored)
{
    TempDir dir;
    {
        IniPreferenceStore store(dir.file(QStringLiteral("preferences.ini")));
        // Left on a second screen that is no longer there.
        WindowPlacement{QRect(primaryArea().right() + 500, 100, 900, 700), false}.save(store);
    }
    std::unique_ptr<AppRuntime> app;
    ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, unreachableUrl()));
    QRect expected(QPoint(), AppRuntime::defaultWindowSize.boundedTo(primaryArea().size()));
    expected.moveCenter(primaryArea().center());
    EXPECT_EQ(app->window()->geometry(), expected);
    EXPECT_TRUE(primaryArea().contains(app->window()->geometry()));
    settledScreenshot(app->window(), QStringLiteral("window-place-off-screen-ignored"));
}
