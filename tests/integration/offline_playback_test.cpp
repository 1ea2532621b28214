// The video engine plays a stored lesson through the stream proxy, headless.
#include "offline/DrmStreamProxy.h"
#include "support/Await.h"
#include "support/LessonFiles.h"
#include "support/TempDir.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <clocale>
#include <gtest/gtest.h>
#include <mpv/client.h>

using namespace lumivesta;

namespace {

// The lesson is encrypted with this 32-byte key and the key callbacks hand the same one to the
// proxy. The two must match, or the engine would get bytes it cannot decode.
const QByteArray kKey = QByteArray::fromHex("8f8e8d8c8b8a89888786858483828180f0e1d2c3b4a5968778695a4b3c2d1e0f");

// The key is taken by value so that the coroutine frame holds its own copy, whatever becomes of
// the caller's.
QCoro::Task<QByteArray> fixedKey(QByteArray key)
{
    co_return key;
}

// One engine, driven by polling its events while the Qt loop (and so the proxy) runs.
class Engine {
public:
    Engine()
    {
        // mpv_create refuses to make a handle unless LC_NUMERIC is "C", and a Qt application may
        // have taken the user's locale. The setting holds for the whole process.
        std::setlocale(LC_NUMERIC, "C");
        m_handle = mpv_create();
        // Options are set before mpv_initialize. The null outputs need no screen or sound device
        // but still keep time, so at speed 2 the 8-second lesson takes about 4 seconds.
        for (const auto &[name, value] : {std::pair{"vo", "null"},
                                          {"ao", "null"},
                                          {"cache-on-disk", "no"},
                                          {"hr-seek", "yes"},
                                          {"force-seekable", "yes"},
                                          {"speed", "2"},
                                          {"terminal", "no"}})
            mpv_set_option_string(m_handle, name, value);
        EXPECT_GE(mpv_initialize(m_handle), 0);
    }
    ~Engine() { mpv_terminate_destroy(m_handle); }

    void command(std::initializer_list<const char *> args)
    {
        // mpv_command finds the end of its arguments by a null pointer, which an initializer list
        // does not carry.
        std::vector<const char *> list(args);
        list.push_back(nullptr);
        ASSERT_GE(mpv_command(m_handle, list.data()), 0);
    }
    double number(const char *property)
    {
        // Stays -1 while the property is unavailable, such as time-pos with no file loaded, so it
        // never raises furthest.
        double value = -1;
        mpv_get_property(m_handle, property, MPV_FORMAT_DOUBLE, &value);
        return value;
    }

    // Waits for an event of that kind (bounded); the last end-file reason is kept.
    bool waitFor(mpv_event_id wanted, int limitMs = 60000)
    {
        // Blocks the caller but runs a nested Qt loop, so the proxy can answer the engine's reads
        // meanwhile.
        return QCoro::waitFor([](Engine *self, mpv_event_id id, int limit) -> QCoro::Task<bool> {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < limit) {
                while (true) {
                    // A timeout of 0 returns at once. The event is valid only until the next call,
                    // so the reason is copied out right away.
                    mpv_event *event = mpv_wait_event(self->m_handle, 0);
                    if (event->event_id == MPV_EVENT_NONE)
                        break;
                    if (event->event_id == MPV_EVENT_END_FILE)
                        self->endReason = static_cast<mpv_event_end_file *>(event->data)->reason;
                    // Events before the wanted one are dropped, and later ones stay queued for the
                    // next waitFor.
                    if (event->event_id == id)
                        co_return true;
                }
                // Sampled about every 10 ms, because time-pos is gone once the file has ended.
                if (const double pos = self->number("time-pos"); pos > self->furthest)
                    self->furthest = pos;
                QTimer timer;
                timer.start(10);
                co_await timer;
            }
            co_return false;
        }(this, wanted, limitMs));
    }

    // No mpv reason is -1, whereas 0 means EOF and would pass for a proper end.
    int endReason = -1;
    double furthest = -1;

private:
    mpv_handle *m_handle = nullptr;
};

} // namespace

TEST(OfflinePlaybackTest, PlaysAStoredLessonToItsEndAndSeeksWhereAsked)
{
    test::TempDir dir;
    // Without faststart the MP4 index follows the media data, so the engine has to jump towards
    // the end of the stream before it can play.
    const QByteArray plain = test::makeLessonMp4(dir.file(QStringLiteral("lesson.mp4")), 8, 1500, /*faststart=*/false);
    ASSERT_FALSE(plain.isEmpty());
    const QString stored = dir.file(QStringLiteral("basics_1.enc"));
    test::writeFile(stored, test::encryptLesson(plain, kKey, QByteArray(16, '\x42')));

    DrmStreamProxy proxy([](QString, QString) { return fixedKey(kKey); });
    const QString url = QCoro::waitFor(proxy.preparePlaybackSession(stored, QStringLiteral("material")));

    Engine engine;
    engine.command({"loadfile", url.toUtf8().constData()});
    ASSERT_TRUE(engine.waitFor(MPV_EVENT_END_FILE));
    EXPECT_EQ(engine.endReason, MPV_END_FILE_REASON_EOF);
    // An early end of file would also say EOF: the position must have reached the end.
    EXPECT_GT(engine.furthest, 7.5);

    Engine seeking;
    // Paused before loading, so the position read after a seek is the one the seek landed on.
    seeking.command({"set", "pause", "yes"});
    seeking.command({"loadfile", url.toUtf8().constData()});
    // Loading raises this event too. It must be consumed here, or the first seek's wait would
    // return on it.
    ASSERT_TRUE(seeking.waitFor(MPV_EVENT_PLAYBACK_RESTART));
    EXPECT_NEAR(seeking.number("duration"), 8.0, 0.2);
    for (const char *target : {"4", "7.5", "1"}) {
        seeking.command({"seek", target, "absolute", "exact"});
        ASSERT_TRUE(seeking.waitFor(MPV_EVENT_PLAYBACK_RESTART)) << target;
        EXPECT_NEAR(seeking.number("time-pos"), std::stod(target), 0.1) << target;
    }
    proxy.clearSession();
}

// A lesson file about to be removed ends the session that reads it, however its path is
// written, and also one whose key is still being opened; a session on another file goes on.
TEST(OfflinePlaybackTest, ASessionEndsWhenItsFileIsAboutToBeRemoved)
{
    test::TempDir dir;
    // The folder must exist for "sub/../basics_1.enc" to resolve to the first lesson on disk.
    QDir().mkpath(dir.file(QStringLiteral("sub")));
    const QByteArray stored = test::encryptLesson(QByteArray(4096, 'v'), kKey, QByteArray(16, '\x42'));
    const QString first = dir.file(QStringLiteral("basics_1.enc"));
    const QString second = dir.file(QStringLiteral("basics_2.enc"));
    test::writeFile(first, stored);
    test::writeFile(second, stored);

    bool asked = false;
    bool release = true; // false: the key is held back until the test lets it go
    DrmStreamProxy proxy([&](QString, QString) -> QCoro::Task<QByteArray> {
        asked = true;
        while (!release) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(1);
            co_await timer;
        }
        co_return kKey;
    });

    const struct {
        const char *name;
        QString removed;
        bool ends;
    } cases[] = {
        {"another lesson's file", second, false},
        {"a file that is not there", dir.file(QStringLiteral("basics_3.enc")), false},
        {"an empty path", QString(), false},
        {"its own file", first, true},
        {"its own file by another path", dir.file(QStringLiteral("sub/../basics_1.enc")), true},
    };
    for (const auto &c : cases) {
        const QString url = QCoro::waitFor(proxy.preparePlaybackSession(first, QStringLiteral("material")));
        proxy.endSessionForFile(c.removed);
        EXPECT_EQ(proxy.hasSession(), !c.ends) << c.name;
        if (!c.ends) {
            proxy.endSession(url);
            ASSERT_FALSE(proxy.hasSession());
        }
    }

    // The file is removed while the session's key is still being opened.
    for (const bool sameFile : {true, false}) {
        asked = false;
        release = false;
        auto opening = proxy.preparePlaybackSession(first, QStringLiteral("material"));
        // Lets the loop run until the key callback has been entered, for at most 5000 waits of 1
        // ms.
        for (int i = 0; i < 5000 && !asked; ++i)
            QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(1)));
        ASSERT_TRUE(asked);
        proxy.endSessionForFile(sameFile ? first : second);
        // Released only after the file's session was ended, so the key arrives for an opening that
        // has already been called off when sameFile is true.
        release = true;
        const std::exception_ptr failure = test::failureOf(std::move(opening));
        EXPECT_EQ(bool(failure), sameFile);
        EXPECT_EQ(proxy.hasSession(), !sameFile);
        proxy.clearSession();
    }
}
