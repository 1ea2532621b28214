// Opening a stored lesson in the player to its first frame, against the same engine opening
// the plain file to its first frame; taken in turns, best of TURNS each, printed as a ratio:
//   first_frame_bench BASE_URL DATA_DIR PLAIN.mp4 [TURNS]
// The development service at BASE_URL serves PLAIN.mp4 as its first lesson (basics/1). The
// bench signs the demo student in and stores that lesson through the download manager (the
// service's licence and key envelope for this device), as the app does. Then, in turns:
//  - stored: a player controller built from the app's own pieces opens it as the player screen
//    does (start(): engine, stored licence, key envelope, proxy session, engine options, open);
//  - plain: a new engine with the same options opens the plain file as soon as its video item
//    has a render context, which is what the controller waits for before it opens a lesson.
// Each turn draws into a new video item of the same 1280x720 window through libmpv's render
// API, as the player screen does. A turn ends when the engine reports playback started,
// which it does once its video output has drawn the first frame (MpvPlayer::restarted).
#include "account/AuthProvider.h"
#include "core/AppServices.h"
#include "core/Tasks.h"
#include "offline/DownloadManager.h"
#include "offline/DrmStreamProxy.h"
#include "offline/OfflineApi.h"
#include "platform/DisplayAwake.h"
#include "playback/MpvPlayer.h"
#include "playback/MpvVideoItem.h"
#include "playback/NotesQaProvider.h"
#include "playback/VideoPlayerController.h"
#include "shell/AppRuntime.h"
#include "support/BenchConfig.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

Q_LOGGING_CATEGORY(lcFirstFrameBench, "FirstFrameBench")

using namespace lumivesta;

namespace {

using Clock = std::chrono::steady_clock;

// Times along one opening, from its start. Unset marks stay empty.
struct Marks {
    Clock::time_point start;
    std::optional<Clock::time_point> engine, picture, session, loaded, setUp, frame;
    bool failed = false;
    // The turn waits in an event loop of its own that ends with it: the proxy and the engine's
    // events are served on this thread, and a wait that slept between looks (QTest::qWaitFor
    // sleeps 10 ms at a time) would hold every request to the proxy up.
    QEventLoop loop;

    void end() { loop.quit(); }
    void fail()
    {
        failed = true;
        end();
    }
    // Until the first frame, a failure, or 30 s.
    void wait()
    {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, [this] { fail(); });
        limit.start(30000);
        if (!frame && !failed)
            loop.exec();
    }

    static double ms(Clock::time_point from, std::optional<Clock::time_point> to)
    {
        return to ? std::chrono::duration<double, std::milli>(*to - from).count() : -1;
    }
    double total() const { return ms(start, frame); }
};

void mark(std::optional<Clock::time_point> &slot)
{
    if (!slot)
        slot = Clock::now();
}

// The player screen's video area: a new item for each lesson, as each screen makes its own.
MpvVideoItem *newVideoItem(QQuickWindow &window)
{
    auto *item = new MpvVideoItem(window.contentItem());
    item->setSize(QSizeF(window.width(), window.height()));
    return item;
}

// Follows an engine's way to its first frame. With LV_BENCH_ENGINE_LOG=FOLDER each engine
// writes its own detailed, timed log there (name.log), for profiling.
void follow(MpvPlayer *player, Marks &marks, const char *name)
{
    // Without a sound device the engine tries each of its sound outputs in turn as the lesson
    // opens, which took from 4 to 110 ms from one opening to the next on a machine without one
    // and drowned the rest; LV_BENCH_AUDIO_OUTPUT=null stands in for a sound device on both sides.
    if (const QString output = qEnvironmentVariable("LV_BENCH_AUDIO_OUTPUT"); !output.isEmpty())
        player->setPropertyText(QStringLiteral("ao"), output);
    if (const QString folder = qEnvironmentVariable("LV_BENCH_ENGINE_LOG"); !folder.isEmpty()) {
        static int count = 0;
        player->setPropertyText(QStringLiteral("log-file"),
                                QStringLiteral("%1/%2-%3.log").arg(folder, QLatin1String(name)).arg(++count));
    }
    QObject::connect(player, &MpvPlayer::pictureReadyChanged, player, [&marks] { mark(marks.picture); });
    QObject::connect(player, &MpvPlayer::playingChanged, player, [&marks, player] {
        if (player->playing())
            mark(marks.loaded);
    });
    QObject::connect(player, &MpvPlayer::restarted, player, [&marks] {
        mark(marks.frame);
        marks.end();
    });
    QObject::connect(player, &MpvPlayer::playbackFailed, player, [&marks] { marks.fail(); });
}

// The item, its render context and the engine's threads are gone before the next turn.
void tearDown(MpvVideoItem *item)
{
    item->setVisible(false);
    item->deleteLater();
    QTest::qWait(400);
}

class Bench {
public:
    Bench(const QString &baseUrl, const QString &dataDir, QString plainPath)
        : m_services(bench::configFor(baseUrl, dataDir)),
          m_auth(*m_services.api, *m_services.storage, *m_services.devices, QStringLiteral("Lumivesta Student")),
          m_downloads(*m_services.storage, *m_services.devices, std::make_unique<OfflineApi>(*m_services.api),
                      m_services.config.documentsFolder),
          m_notes(*m_services.api, *m_services.storage), m_proxy(DrmStreamProxy::envelopeOpener(*m_services.devices)),
          m_plainPath(std::move(plainPath))
    {
        m_window.resize(1280, 720);
        m_window.setColor(Qt::black);
    }

    // Signs the demo student in and stores the first lesson, unless an earlier run did.
    bool prepare(const QString &email, const QString &password)
    {
        QCoro::waitFor(m_services.storage->init());
        if (!QCoro::waitFor(m_auth.loginWithEmail(email, password))) {
            std::fprintf(stderr, "sign-in refused\n");
            return false;
        }
        QCoro::waitFor(m_downloads.init());
        if (!m_downloads.isDownloaded(m_lesson.moduleKey, m_lesson.id)) {
            QCoro::waitFor(m_downloads.startDownload(OfflineLesson::from(m_lesson)));
            if (!QTest::qWaitFor([&] { return m_downloads.isDownloaded(m_lesson.moduleKey, m_lesson.id); }, 120000)) {
                std::fprintf(stderr, "the lesson was not stored\n");
                return false;
            }
        }
        const auto item = m_downloads.getItem(m_lesson.moduleKey, m_lesson.id);
        if (!item || !item->license) {
            std::fprintf(stderr, "the stored lesson has no licence\n");
            return false;
        }
        m_window.show();
        return QTest::qWaitForWindowExposed(&m_window);
    }

    void openStored(Marks &marks)
    {
        auto controller = std::make_unique<VideoPlayerController>();
        controller->setDependencies(dependencies());
        controller->setInputs(m_lesson, m_module, false, false);
        MpvVideoItem *item = newVideoItem(m_window);
        VideoPlayerController *c = controller.get();
        // What the screen's bindings do: the item draws the controller's engine once it exists.
        QObject::connect(c, &VideoPlayerController::stateChanged, item, [&marks, c, item] {
            auto *engine = qobject_cast<MpvPlayer *>(c->player());
            if (engine && item->player() != engine) {
                mark(marks.engine);
                follow(engine, marks, "stored");
                item->setPlayer(engine);
            }
            if (c->offlinePlayback())
                mark(marks.session);
            if (marks.loaded && !c->loading())
                mark(marks.setUp);
            if (!c->errorText().isEmpty()) {
                std::fprintf(stderr, "stored lesson: %s\n", qPrintable(c->errorText()));
                marks.fail();
            }
        });
        marks.start = Clock::now();
        controller->start();
        marks.wait();
        controller->leave();
        controller.reset();
        tearDown(item);
    }

    void openPlain(Marks &marks)
    {
        MpvVideoItem *item = newVideoItem(m_window);
        marks.start = Clock::now();
        auto player = std::make_unique<MpvPlayer>(MpvPlayer::Output::Window, m_services.config.videoEngineOptions);
        mark(marks.engine);
        follow(player.get(), marks, "plain");
        MpvPlayer *p = player.get();
        const QUrl url = QUrl::fromLocalFile(m_plainPath);
        QObject::connect(p, &MpvPlayer::pictureReadyChanged, p, [p, url] {
            for (const auto &[name, value] : VideoPlayerController::kEngineOptions)
                p->setPropertyText(QString::fromLatin1(name), QString::fromLatin1(value));
            detach(p->open(url), p, lcFirstFrameBench(), "Opening the plain file");
        });
        item->setPlayer(p);
        marks.wait();
        player.reset();
        tearDown(item);
    }

private:
    PlayerDependencies dependencies()
    {
        PlayerDependencies deps;
        deps.auth = &m_auth;
        deps.downloads = &m_downloads;
        deps.notes = &m_notes;
        deps.proxy = &m_proxy;
        deps.api = m_services.api.get();
        deps.offlineApi = std::make_shared<OfflineApi>(*m_services.api);
        deps.storage = m_services.storage.get();
        deps.devices = m_services.devices.get();
        deps.preferences = m_services.platform.preferences.get();
        deps.displayAwake = createDisplayAwake();
        deps.baseUrl = m_services.config.baseUrl;
        deps.engine = MpvPlayer::factory(MpvPlayer::Output::Window, m_services.config.videoEngineOptions);
        return deps;
    }

    AppServices m_services;
    AuthProvider m_auth;
    DownloadManager m_downloads;
    NotesQaProvider m_notes;
    DrmStreamProxy m_proxy;
    QString m_plainPath;
    QQuickWindow m_window;
    VideoItem m_lesson{QStringLiteral("1"),
                       QStringLiteral("How the Stock Market Works"),
                       QStringLiteral("basics_1.mp4"),
                       90,
                       QStringLiteral("/api/v1/app/drm/download?subject=basics&videoId=1"),
                       QStringLiteral("/api/video/stream?subject=basics&videoId=1"),
                       QStringLiteral("basics")};
    ModuleItem m_module{QStringLiteral("basics"), QStringLiteral("Stock Market Basics"), 3, {}};
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// The median of one step (from one mark to the next) over the turns.
template <typename From, typename To>
double medianStep(const std::deque<Marks> &turns, From from, To to)
{
    std::vector<double> steps;
    for (const Marks &m : turns) {
        const std::optional<Clock::time_point> a = from(m), b = to(m);
        if (a && b)
            steps.push_back(Marks::ms(*a, b));
    }
    return median(steps);
}

void printSteps(const char *name, const std::deque<Marks> &turns, bool stored)
{
    using O = std::optional<Clock::time_point>;
    auto start = [](const Marks &m) -> O { return m.start; };
    auto engine = [](const Marks &m) { return m.engine; };
    auto picture = [](const Marks &m) { return m.picture; };
    auto session = [](const Marks &m) { return m.session; };
    // The lesson can open once it has both its render context and (stored) its stream.
    auto ready = [stored](const Marks &m) -> O {
        if (!stored || !m.picture || !m.session)
            return stored ? std::max(m.picture, m.session) : m.picture;
        return std::max(*m.picture, *m.session);
    };
    auto loaded = [](const Marks &m) { return m.loaded; };
    auto frame = [](const Marks &m) { return m.frame; };
    std::printf("  %-12s engine %6.1f | then render context %6.1f |", name, medianStep(turns, start, engine),
                medianStep(turns, engine, picture));
    if (stored)
        std::printf(" then licence, key, proxy %6.1f |", medianStep(turns, engine, session));
    else
        std::printf(" then licence, key, proxy    -   |");
    std::printf(" ready to loaded %6.1f | loaded to first frame %6.1f ms", medianStep(turns, ready, loaded),
                medianStep(turns, loaded, frame));
    // What the player's set-up does on this thread once the lesson is loaded, while the engine
    // asks the proxy (on this thread too) for the first frame's bytes.
    if (stored)
        std::printf(" (of which the set-up's rest %.1f)",
                    medianStep(turns, loaded, [](const Marks &m) { return m.setUp; }));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    AppRuntime::prepareProcess();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Lumivesta"));
    QGuiApplication::setOrganizationName(QStringLiteral("Lumivesta"));
    AppRuntime::prepareApplication();
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: first_frame_bench BASE_URL DATA_DIR PLAIN.mp4 [TURNS]\n");
        return 64;
    }
    const int turns = std::max(1, args.value(4, QStringLiteral("7")).toInt());
    Bench bench(args[1], args[2], args[3]);
    if (!bench.prepare(QStringLiteral("student@lumivesta.dev"), QStringLiteral("learn-trading-2026")))
        return 2;

    // One untimed opening of each: libmpv is loaded, and the files are in the page cache.
    // (deques: a turn's marks hold its event loop and stay where they are.)
    std::deque<Marks> plain(1), stored(1);
    bench.openPlain(plain.back());
    bench.openStored(stored.back());
    if (plain.back().failed || stored.back().failed)
        return 3;
    plain.clear();
    stored.clear();
    for (int i = 0; i < turns; ++i) {
        bench.openPlain(plain.emplace_back());
        bench.openStored(stored.emplace_back());
        if (!plain.back().frame || !stored.back().frame) {
            std::fprintf(stderr, "turn %d: no first frame (plain %s, stored %s)\n", i + 1,
                         plain.back().frame ? "shown" : "missing", stored.back().frame ? "shown" : "missing");
            return 4;
        }
    }

    auto totals = [](const std::deque<Marks> &list) {
        std::vector<double> values;
        for (const Marks &m : list)
            values.push_back(m.total());
        return values;
    };
    const std::vector<double> p = totals(plain), s = totals(stored);
    const double bestPlain = *std::min_element(p.begin(), p.end());
    const double bestStored = *std::min_element(s.begin(), s.end());
    std::printf("open to first frame, best of %d: plain file %.1f ms, stored lesson %.1f ms, ratio %.2fx "
                "(goal <= 1.20x)\n",
                turns, bestPlain, bestStored, bestStored / bestPlain);
    std::printf("  medians: plain file %.1f ms, stored lesson %.1f ms, ratio %.2fx\n", median(p), median(s),
                median(s) / median(p));
    std::printf("  each turn (plain/stored, ms):");
    for (size_t i = 0; i < p.size(); ++i)
        std::printf(" %.0f/%.0f", p[i], s[i]);
    std::printf("\n  steps, medians in ms (render context and licence, key, proxy may overlap):\n");
    printSteps("plain file", plain, false);
    printSteps("stored", stored, true);
    return 0;
}
