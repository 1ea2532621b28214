#pragma once

// What both start-up probes measure, the same way.
#include <QByteArray>
#include <QFile>
#include <QQuickWindow>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <string>
#include <malloc.h>
#include <unistd.h>

namespace lumivesta::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline Clock::time_point parentT0()
{
    const qint64 ns = qEnvironmentVariable("LV_BENCH_T0").toLongLong();
    return Clock::time_point(std::chrono::nanoseconds(ns));
}

// One "Name:   123 kB" line of /proc/self/status, in KiB.
inline long statusKiB(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

inline long rssKiB()
{
    // Freed heap the allocator still holds is not a leak: it goes back first.
    ::malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Memory is read once the window has stopped drawing: pending loads and animations done.
inline void settle(QQuickWindow *window)
{
    int quietFrames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&quietFrames] { quietFrames = 0; });
    for (int i = 0; i < 40 && quietFrames < 10; ++i) {
        QTest::qWait(50);
        ++quietFrames;
    }
}

// "timed ARGS...": notes the time and starts this program again with ARGS, so the figure
// includes loading the program and its libraries as a start from the desktop does.
inline void execTimedIfAsked(int argc, char **argv)
{
    if (argc < 2 || std::string(argv[1]) != "timed")
        return;
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    ::setenv("LV_BENCH_T0", std::to_string(now).c_str(), 1);
    argv[1] = argv[0];
    ::execv("/proc/self/exe", argv + 1);
    std::perror("execv");
    std::exit(70);
}

} // namespace lumivesta::bench
