// A lesson played by the app's video engine from the plain file and from an encrypted copy
// through the loopback stream proxy, printed as ratios:
//   playback_bench <plain.mp4> [seconds]
//     CPU time of the whole process over `seconds` of playback (default 60), and the time
//     from a seek to the first frame at the new position, median of a fixed set of seeks.
#include "core/Crypto.h"
#include "offline/DrmStreamProxy.h"
#include "playback/MpvPlayer.h"
#include "playback/VideoPlayerController.h"
#include "support/StoredLesson.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace lumivesta;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
    double cpu = -1;          // seconds of CPU over the playing time
    double medianSeekMs = -1; // seek to first frame
};

// Plays url for the given time, then seeks through a fixed list of positions. The engine has
// the player's lesson options, and through the proxy its option for a stored copy.
Figures measure(const QUrl &url, int seconds, bool storedCopy)
{
    Figures figures;
    MpvPlayer player(MpvPlayer::Output::Headless);
    for (const auto &[name, value] : VideoPlayerController::kEngineOptions)
        player.setPropertyText(QString::fromLatin1(name), QString::fromLatin1(value));
    if (storedCopy) {
        const auto &[name, value] = VideoPlayerController::kStoredCopyOption;
        player.setPropertyText(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    try {
        QCoro::waitFor(player.open(url));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(url.toString()), e.what());
        return figures;
    }
    if (!QTest::qWaitFor([&] { return player.playing() && player.duration() > 0; }, 20000))
        return figures;
    const double cpuBefore = cpuSeconds();
    QTest::qWait(seconds * 1000);
    figures.cpu = cpuSeconds() - cpuBefore;

    const double duration = player.duration();
    const double fractions[] = {0.1, 0.8, 0.35, 0.6, 0.05, 0.9, 0.45, 0.2, 0.7, 0.5, 0.15, 0.85};
    std::vector<double> waits;
    for (const double f : fractions) {
        QElapsedTimer t;
        t.start();
        QCoro::waitFor(player.seek(duration * f));
        waits.push_back(double(t.nsecsElapsed()) / 1e6);
        QTest::qWait(300); // a little playing between seeks, as a student does
    }
    std::sort(waits.begin(), waits.end());
    figures.medianSeekMs = (waits[waits.size() / 2 - 1] + waits[waits.size() / 2]) / 2;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: playback_bench PLAIN.mp4 [SECONDS]\n");
        return 2;
    }
    const QString plainPath = args[1];
    const int seconds = args.size() > 2 ? args[2].toInt() : 60;
    const auto lesson = bench::StoredLesson::make(plainPath, true);
    if (!lesson)
        return 2;

    const Figures direct = measure(QUrl::fromLocalFile(plainPath), seconds, false);
    DrmStreamProxy proxy(lesson->keyOpener());
    const QUrl proxied(QCoro::waitFor(proxy.preparePlaybackSession(lesson->path, QString())));
    const Figures throughProxy = measure(proxied, seconds, true);
    proxy.clearSession();
    if (direct.cpu <= 0 || throughProxy.cpu <= 0)
        return 1;

    std::printf("cpu over %d s of playback: plain file %.2f s, through the proxy %.2f s, ratio %.2fx (goal <= 1.10x)\n",
                seconds, direct.cpu, throughProxy.cpu, throughProxy.cpu / direct.cpu);
    std::printf("seek to first frame, median of 12: plain file %.1f ms, through the proxy %.1f ms, ratio %.2fx "
                "(goal <= 1.5x)\n",
                direct.medianSeekMs, throughProxy.medianSeekMs, throughProxy.medianSeekMs / direct.medianSeekMs);
    return 0;
}
