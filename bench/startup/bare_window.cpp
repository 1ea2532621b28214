// The yardstick of the start-up benchmark: a bare Qt Quick Controls window of the app's style,
// size and typeface, linked with nothing of the app.
//   bare_window [timed]
#include "startup/Probe.h"
#include "support/BareWindow.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <atomic>
#include <cstdio>

using namespace lumivesta::bench;

namespace {

int runBare(Clock::time_point appCreated)
{
    // What every Qt Quick Controls program pays: the style, the typeface, one window.
    QQmlApplicationEngine engine;
    QQuickWindow *window = openBareWindow(engine, QStringLiteral(R"(BusyIndicator { running: true })"));
    if (!window)
        return 2;
    // Written on the render thread, read here.
    std::atomic<double> launch{-1}, fromApp{-1};
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            if (launch < 0) {
                launch = msSince(parentT0());
                fromApp = msSince(appCreated);
            }
        },
        Qt::DirectConnection);
    if (!QTest::qWaitFor([&] { return launch >= 0; }, 30000))
        return 3;
    settle(window);
    std::printf("%s\n", QJsonDocument(QJsonObject{{"launchToFrameMs", launch.load()},
                                                  {"appToFrameMs", fromApp.load()},
                                                  {"rssHomeKiB", double(rssKiB())}})
                            .toJson(QJsonDocument::Compact)
                            .constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    execTimedIfAsked(argc, argv);
    QGuiApplication app(argc, argv);
    return runBare(Clock::now());
}
