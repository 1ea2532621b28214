// What a window that shows nothing new costs: the CPU time of the whole process (every
// thread: UI, scene graph renderer, video engine) over SECONDS of an ordinary event loop, and
// the frames it swapped meanwhile. One run per process, started by run.sh in turns:
//   still_bench bare SECONDS                        a Qt Quick Controls window with nothing moving
//   still_bench app BASE_URL DATA_DIR WHAT SECONDS  the app at rest on WHAT:
//     login   the login screen (DATA_DIR holds no session)
//     home    Home, signed in (DATA_DIR prepared by startup_bench prepare)
//     paused  the first lesson streamed from the service, played a second, then paused
// A run prints one JSON line: what, seconds, cpuSeconds, percentOfCore, frames, and threads
// (the CPU seconds of each thread name that used any).
#include "shell/AppRuntime.h"
#include "startup/Probe.h"
#include "support/BareWindow.h"
#include "support/AppWindow.h"
#include "support/BenchConfig.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace lumivesta;
using namespace lumivesta::bench;

namespace {

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of each of this process's threads, by thread name (threads of one name summed).
QMap<QString, double> threadSeconds()
{
    QMap<QString, double> byName;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ...": the name may hold spaces, the fields after it do not.
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open < 0 || close < 0 || fields.size() < 13)
            continue;
        const QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        byName[name] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    return byName;
}

// Runs the event loop for ms, as the app's own loop runs (no polling between looks).
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Until ready() holds, looking once every 100 ms of an ordinary event loop, or the limit.
bool waitFor(const std::function<bool()> &ready, int limitMs = 30000)
{
    for (int waited = 0; !ready(); waited += 100) {
        if (waited >= limitMs)
            return false;
        runFor(100);
    }
    return true;
}

// The measured stretch: after a settling second, SECONDS of the loop with nothing asked of it.
int measure(QQuickWindow *window, const QString &what, int seconds)
{
    runFor(1000);
    std::atomic<int> frames{0};
    const auto counting = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::DirectConnection);
    const QMap<QString, double> threadsBefore = threadSeconds();
    const double before = cpuSeconds();
    runFor(seconds * 1000);
    const double used = cpuSeconds() - before;
    const QMap<QString, double> threadsAfter = threadSeconds();
    QObject::disconnect(counting);
    // Where it went: the threads that used any, by name.
    QJsonObject threads;
    for (auto it = threadsAfter.begin(); it != threadsAfter.end(); ++it) {
        const double spent = it.value() - threadsBefore.value(it.key());
        if (spent > 0)
            threads.insert(it.key(), spent);
    }
    std::printf("%s\n", QJsonDocument(QJsonObject{{"what", what},
                                                  {"seconds", seconds},
                                                  {"cpuSeconds", used},
                                                  {"percentOfCore", 100.0 * used / seconds},
                                                  {"frames", frames.load()},
                                                  {"threads", threads}})
                            .toJson(QJsonDocument::Compact)
                            .constData());
    return 0;
}

int runBare(int seconds)
{
    // The style, the typeface and the size of the app's window, and nothing that moves.
    QQmlApplicationEngine engine;
    QQuickWindow *window = openBareWindow(engine, QStringLiteral(R"(Button { text: "Continue" })"));
    if (!window)
        return 2;
    bool drawn = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
    if (!waitFor([&] { return drawn; }))
        return 3;
    return measure(window, QStringLiteral("bare"), seconds);
}

int runApp(const QString &baseUrl, const QString &dataDir, const QString &what, int seconds)
{
    AppRuntime::prepareApplication();
    AppRuntime runtime(configFor(baseUrl, dataDir));
    QCoro::Task<bool> start = runtime.start();
    if (!QCoro::waitFor(std::move(start)))
        return 3;
    QQuickWindow *window = runtime.window();
    if (!window)
        return 3;
    const QString screen = what == u"login" ? QStringLiteral("loginScreen") : QStringLiteral("mainNavigationScreen");
    if (!waitFor([&] { return findItem(window->contentItem(), screen) != nullptr; })) {
        std::fprintf(stderr, "%s never showed\n", qPrintable(screen));
        return 4;
    }
    if (what == u"paused") {
        const QVariantMap video = firstLesson();
        const QVariantMap module = firstLessonModule();
        QVariant pushed;
        if (!QMetaObject::invokeMethod(window, "openPlayer", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, video),
                                       Q_ARG(QVariant, module), Q_ARG(QVariant, false), Q_ARG(QVariant, true)))
            return 5;
        QObject *controller = nullptr;
        if (!waitFor([&] {
                controller = playerController(window->contentItem());
                return controller && controller->property("playing").toBool()
                       && controller->property("position").toDouble() > 1.0;
            })) {
            std::fprintf(stderr, "the lesson never played\n");
            return 5;
        }
        QObject *player = controller->property("player").value<QObject *>();
        QMetaObject::invokeMethod(player, "pause");
        if (!waitFor([&] { return !controller->property("playing").toBool(); }))
            return 6;
        // The pause's last frames and the controls' own transitions end within this.
        runFor(2000);
    } else {
        settle(window);
    }
    return measure(window, what, seconds);
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const QString mode = args.value(0);
    AppRuntime::prepareProcess();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Lumivesta"));
    QGuiApplication::setOrganizationName(QStringLiteral("Lumivesta"));
    if (mode == u"bare" && args.size() == 2)
        return runBare(args[1].toInt());
    if (mode == u"app" && args.size() == 5 && QStringList{"login", "home", "paused"}.contains(args[3]))
        return runApp(args[1], args[2], args[3], args[4].toInt());
    std::fprintf(stderr, "usage: still_bench bare SECONDS | app BASE_URL DATA_DIR login|home|paused SECONDS\n");
    return 64;
}
