// The libmpv engine, headless, on real media made with ffmpeg.
#include "playback/MpvPlayer.h"
#include "support/Await.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestMedia.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

bool waitUntil(const std::function<bool()> &condition, int ms = 15000)
{
    return QTest::qWaitFor(condition, ms);
}

class MpvPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new test::TempDir;
        lesson = test::makeLessonVideo(dir->file(QStringLiteral("lesson.mp4")), 8);
    }
    static void TearDownTestSuite() { delete dir; }

    static inline test::TempDir *dir = nullptr;
    static inline QString lesson;
    MpvPlayer player{MpvPlayer::Output::Headless};
};

} // namespace

TEST_F(MpvPlayerTest, PlaysSeeksAndEnds)
{
    QCoro::waitFor(player.open(QUrl::fromLocalFile(lesson)));
    ASSERT_TRUE(waitUntil([&] { return player.duration() > 0; }));
    EXPECT_NEAR(player.duration(), 8.0, 0.2);
    EXPECT_TRUE(waitUntil([&] { return player.playing(); }));

    QCoro::waitFor(player.seek(5.0));
    EXPECT_TRUE(waitUntil([&] { return player.position() >= 5.0; }, 3000));
    EXPECT_LT(player.position(), 6.0);

    player.pause();
    EXPECT_TRUE(waitUntil([&] { return !player.playing(); }));
    player.play();
    QSignalSpy failed(&player, &MpvPlayer::playbackFailed);
    ASSERT_TRUE(waitUntil([&] { return player.ended(); }));
    EXPECT_FALSE(player.playing());
    EXPECT_GE(player.position(), player.duration() - 0.5);
    EXPECT_EQ(failed.count(), 0) << "a real end is not a failure";
}

// An ended lesson played again is no longer ended: from a seek back, and from the play
// button, which starts it over. Its playing state, and with it the progress saving, follows.
TEST_F(MpvPlayerTest, AnEndedLessonPlaysAgainAfterASeekOrThePlayButton)
{
    QCoro::waitFor(player.open(QUrl::fromLocalFile(lesson)));
    ASSERT_TRUE(waitUntil([&] { return player.duration() > 0; }));
    const auto playToTheEnd = [&] {
        player.seekTo(player.duration() - 1.0);
        player.play();
        ASSERT_TRUE(waitUntil([&] { return player.ended(); }));
    };

    ASSERT_NO_FATAL_FAILURE(playToTheEnd());
    player.seekTo(player.duration() - 3.0);
    player.play();
    EXPECT_TRUE(waitUntil([&] { return !player.ended() && player.playing(); }, 5000))
        << "a seek back into an ended lesson plays it again";
    ASSERT_TRUE(waitUntil([&] { return player.ended(); })) << "and it ends again";

    player.togglePause();
    EXPECT_TRUE(waitUntil([&] { return !player.ended() && player.playing() && player.position() < 2.0; }, 5000))
        << "the play button starts an ended lesson over";
    player.togglePause();
    EXPECT_TRUE(waitUntil([&] { return !player.playing() && !player.ended(); }, 5000))
        << "and pauses it the next time, rather than starting it over again";
}

TEST_F(MpvPlayerTest, DataEndingWellBeforeTheDurationIsAFailure)
{
    // The first 35 % of the file: the index still announces 8 s.
    QFile whole(lesson);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString cut = dir->file(QStringLiteral("cut.mp4"));
    QFile part(cut);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(bytes.left(bytes.size() * 35 / 100));
    part.close();

    QSignalSpy failed(&player, &MpvPlayer::playbackFailed);
    QCoro::waitFor(player.open(QUrl::fromLocalFile(cut)));
    player.setRate(4.0);
    ASSERT_TRUE(waitUntil([&] { return failed.count() > 0 || player.ended(); }));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(player.ended());
    EXPECT_TRUE(failed.first().first().toString().contains(QStringLiteral("broke off")));
}

TEST_F(MpvPlayerTest, OpenFailuresAreErrors)
{
    EXPECT_TRUE(test::failsWith<PlaybackError>(
        test::failureOf(player.open(QUrl::fromLocalFile(dir->file(QStringLiteral("missing.mp4")))))));
    EXPECT_TRUE(
        test::failsWith<PlaybackError>(test::failureOf(player.open(QUrl(QStringLiteral("http://127.0.0.1:9/x"))))));
    EXPECT_TRUE(test::failsWith<PlaybackError>(test::failureOf(player.seek(3))));
}

// The engine logs the addresses it fails to open; the loopback stream's token and a
// password in an address must not reach the log with them.
TEST_F(MpvPlayerTest, EngineLinesNameAddressesWithoutTheirSecrets)
{
    test::LogCapture log;
    const QUrl withSecrets(QStringLiteral("http://reader:pass-word-77@127.0.0.1:9/drm_stream?token=tok-secret-42&x=1"));
    EXPECT_TRUE(test::failsWith<PlaybackError>(test::failureOf(player.open(withSecrets))));
    // The engine's own lines arrive through its event queue, after the failure.
    const auto named = [&] { return log.lines().filter(QStringLiteral("127.0.0.1:9")); };
    ASSERT_TRUE(waitUntil([&] { return !named().isEmpty(); })) << log.lines().join(u'\n').toStdString();
    const QString all = log.lines().join(u'\n');
    EXPECT_FALSE(all.contains(QLatin1String("tok-secret-42"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QLatin1String("pass-word-77"))) << all.toStdString();
}

// The screen closes while the engine still waits for the lesson or a seek: the waits end
// with an error instead of never, so whoever awaited them finishes and frees what it held.
TEST(MpvPlayerClose, WaitsEndWhenThePlayerGoes)
{
    QTcpServer silent; // takes the connection and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    auto player = std::make_unique<MpvPlayer>(MpvPlayer::Output::Headless);
    std::optional<QString> failure;
    const auto awaitOpen = [&](QUrl url) -> QCoro::Task<> {
        try {
            co_await player->open(url);
            failure = QString();
        } catch (const PlaybackError &e) {
            failure = QString::fromUtf8(e.what());
        }
    };
    auto task = awaitOpen(QUrl(QStringLiteral("http://127.0.0.1:%1/lesson.mp4").arg(silent.serverPort())));
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, 10000));
    EXPECT_FALSE(failure) << "still waiting for the answer";

    player.reset();
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }, 5000)) << "the open never ended";
    EXPECT_FALSE(failure->isEmpty()) << "a closed player is no opened lesson";
}

TEST_F(MpvPlayerTest, PropertiesByNameAndVolumeAboveHundred)
{
    player.setPropertyText(QStringLiteral("volume-max"), QStringLiteral("200"));
    player.setVolume(150);
    EXPECT_TRUE(waitUntil([&] { return player.volume() == 150; }));
    player.setVolume(500);
    EXPECT_TRUE(waitUntil([&] { return player.volume() == 200; })) << "clamped to the engine's maximum";
    player.setPropertyText(QStringLiteral("hr-seek"), QStringLiteral("yes"));
    EXPECT_EQ(player.propertyText(QStringLiteral("hr-seek")), QStringLiteral("yes"));
    EXPECT_THROW(player.setPropertyText(QStringLiteral("no-such-property"), QStringLiteral("1")), PlaybackError);
}

// A computer's own engine options: the allowed names reach libmpv; a value it refuses, a name
// outside the allowed set (one writing the lesson to a file, one running a script) and an
// entry that is not name=value stop the engine, with the reason.
TEST(MpvPlayerStart, MachineOptions)
{
    struct Case {
        QString options;
        QString reason; // empty: the engine starts
        QMap<QString, QString> applied;
    };
    const Case cases[] = {
        {QString(), QString(), {}},
        {"hwdec=auto-safe  video-sync=display-resample",
         QString(),
         {{"hwdec", "auto-safe"}, {"video-sync", "display-resample"}}},
        {"video-sync=sometimes", "video-sync=sometimes was refused (error setting option)", {}},
        {"framedrop=decoder vd-lavc-threads=many", "vd-lavc-threads=many was refused (error setting option)", {}},
        {"o=/tmp/lesson.mkv", "the option o may not be set", {}},
        {"script=/tmp/grab.lua", "the option script may not be set", {}},
        {"hwdec", "the option \"hwdec\" is not written name=value", {}},
        {"=no", "the option \"=no\" is not written name=value", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.toStdString());
        try {
            MpvPlayer player(MpvPlayer::Output::Headless, c.options);
            EXPECT_TRUE(c.reason.isEmpty()) << "started despite: " << c.reason.toStdString();
            for (auto it = c.applied.cbegin(); it != c.applied.cend(); ++it)
                EXPECT_EQ(player.propertyText(it.key()), it.value()) << it.key().toStdString();
        } catch (const PlaybackError &e) {
            EXPECT_EQ(e.what(), "The video engine could not start: " + c.reason.toStdString());
        }
    }
}
