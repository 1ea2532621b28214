// Start-up and memory of the app; bare_window is what it is measured against. One run per
// process, started by run.sh in turns:
//   startup_bench [timed] app BASE_URL DATA_DIR [LESSONS]
//   startup_bench prepare BASE_URL DATA_DIR EMAIL PASSWORD   (signs the student in once)
// A run prints one JSON line: launchToFrameMs (from the steady-clock reading "timed" took just
// before it started the program again, to the first frame swapped),
// appToFrameMs (from the application object to that frame), launchToHomeMs (the app only:
// from the same reading to Home made, after the session check with the service), rssHomeKiB (resident memory
// once the first screen that matters has settled: the bare window, or Home after sign-in),
// and for LESSONS > 0, rssAfterFirstLessonKiB and rssAfterLessonsKiB (after one lesson
// opened and closed, then after LESSONS more).
#include "core/ApiService.h"
#include "core/AppConfig.h"
#include "core/AppServices.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "shell/AppRuntime.h"
#include "startup/Probe.h"
#include "support/AppWindow.h"
#include "support/BenchConfig.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <atomic>
#include <malloc.h>
#include <cstdio>

using namespace lumivesta;
using namespace lumivesta::bench;

namespace {

int runPrepare(const QString &baseUrl, const QString &dataDir, const QString &email, const QString &password)
{
    AppRuntime first(configFor(baseUrl, dataDir));
    if (!QCoro::waitFor(first.start()))
        return 2;
    AppServices &services = first.services();
    const DeviceInfo info = QCoro::waitFor(services.devices->getDeviceInfo());
    const QJsonObject request{{"email", email},
                              {"password", password},
                              {"deviceFingerprint", info.deviceFingerprint},
                              {"deviceName", "bench-desk"},
                              {"platform", "linux"}};
    const ApiReply reply = QCoro::waitFor(
        services.api->send("POST", QStringLiteral("/api/v1/app/auth/email"), request));
    const QJsonObject answer = reply.object().value_or(QJsonObject());
    const QString token = answer.value("token").toString();
    if (token.isEmpty()) {
        std::fprintf(stderr, "sign-in refused: %s\n", reply.body.constData());
        return 3;
    }
    QCoro::waitFor(services.storage->write(QString::fromLatin1(keys::authToken), token));
    QCoro::waitFor(services.storage->write(QString::fromLatin1(keys::cachedUser),
                                           QString::fromUtf8(QJsonDocument(answer.value("user").toObject()).toJson())));
    return 0;
}

int runApp(Clock::time_point appCreated, const QString &baseUrl, const QString &dataDir, int lessons)
{
    AppRuntime::prepareApplication();
    AppRuntime runtime(configFor(baseUrl, dataDir));
    // Written on the render thread, read here.
    std::atomic<double> launch{-1}, fromApp{-1};
    // The window exists once the frame is loaded; the first frame it swaps is the splash.
    // Looked for on every turn of the event loop, so it is watched before it is first shown.
    QQuickWindow *window = nullptr;
    QTimer look;
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
        if (!(window = runtime.window()))
            return;
        look.stop();
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [&] {
                if (launch < 0) {
                    launch = msSince(parentT0());
                    fromApp = msSince(appCreated);
                }
            },
            Qt::DirectConnection);
    });
    look.start();
    QCoro::Task<bool> start = runtime.start();
    const bool started = QCoro::waitFor(std::move(start));
    if (!started || !QTest::qWaitFor([&] { return launch >= 0; }, 30000))
        return 3;
    if (!QTest::qWaitFor(
            [&] {
                return findItem(window->contentItem(), QStringLiteral("dashboardScreen")) != nullptr
                       || findItem(window->contentItem(), QStringLiteral("mainNavigationScreen")) != nullptr;
            },
            30000))
        return 4;
    // Home is looked for on each turn of the event loop, so this is when it was made (to
    // within a turn), before it has drawn.
    const double launchToHome = msSince(parentT0());
    settle(window);
    QJsonObject out{{"launchToFrameMs", launch.load()},
                    {"appToFrameMs", fromApp.load()},
                    {"launchToHomeMs", launchToHome},
                    {"rssHomeKiB", double(rssKiB())}};

    // Lessons opened and closed one after another, as a student browsing the course does.
    if (lessons > 0) {
        auto back = [&] {
            QQuickItem *screen = findItem(window->contentItem(), QStringLiteral("videoPlayerScreen"));
            if (screen)
                QMetaObject::invokeMethod(screen, "closeRequested");
            return QTest::qWaitFor(
                [&] { return !findItem(window->contentItem(), QStringLiteral("videoPlayerScreen")); }, 30000);
        };
        auto lesson = [&]() -> bool {
            const QVariantMap video = firstLesson();
            const QVariantMap module = firstLessonModule();
            QVariant pushed;
            if (!QMetaObject::invokeMethod(window, "openPlayer", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, video),
                                           Q_ARG(QVariant, module), Q_ARG(QVariant, false), Q_ARG(QVariant, true)))
                return false;
            QObject *controller = nullptr;
            const bool playing = QTest::qWaitFor(
                [&] {
                    controller = playerController(window->contentItem());
                    return controller && controller->property("playing").toBool()
                           && controller->property("position").toDouble() > 0.5;
                },
                30000);
            return playing && back();
        };
        if (!lesson())
            return 5;
        settle(window);
        out.insert("rssAfterFirstLessonKiB", double(rssKiB()));
        QJsonArray each, threads, heap, anon;
        for (int i = 0; i < lessons; ++i) {
            if (!lesson())
                return 6;
            settle(window);
            each.append(double(rssKiB()));
            heap.append(double(::mallinfo2().uordblks / 1024));
            anon.append(double(statusKiB("RssAnon")));
            threads.append(
                double(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()));
        }
        out.insert("rssEachLessonKiB", each);
        out.insert("threadsEachLesson", threads);
        out.insert("heapInUseEachLessonKiB", heap);
        out.insert("anonymousEachLessonKiB", anon);
        settle(window);
        out.insert("rssAfterLessonsKiB", double(rssKiB()));
    }
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    execTimedIfAsked(argc, argv);
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const QString mode = args.value(0);
    AppRuntime::prepareProcess();
    QGuiApplication app(argc, argv);
    const Clock::time_point created = Clock::now();
    QGuiApplication::setApplicationName(QStringLiteral("Lumivesta"));
    QGuiApplication::setOrganizationName(QStringLiteral("Lumivesta"));
    if (mode == u"prepare" && args.size() == 5)
        return runPrepare(args[1], args[2], args[3], args[4]);
    if (mode == u"app" && args.size() >= 3)
        return runApp(created, args[1], args[2], args.value(3, QStringLiteral("0")).toInt());
    std::fprintf(
        stderr,
        "usage: startup_bench [timed] app BASE_URL DATA_DIR [LESSONS] | prepare BASE_URL DATA_DIR EMAIL PASSWORD\n");
    return 64;
}
