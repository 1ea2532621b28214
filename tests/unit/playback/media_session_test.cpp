// What the system's player controls are told of a lesson, and what their commands do to it,
// against a headless engine on real media; the controls are a recorder.
#include "playback/MediaSession.h"
#include "playback/MpvPlayer.h"
#include "support/TempDir.h"
#include "support/TestMedia.h"

#include <QCoroTask>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

bool waitUntil(const std::function<bool()> &condition, int ms = 15000)
{
    return QTest::qWaitFor(condition, ms);
}

// What a session told the system, and the commands it gave it.
struct Told {
    MediaCommands commands;
    MediaInfo info;
    MediaStatus status = MediaStatus::Stopped;
    double position = -1;
    QList<double> seeks;
    bool gone = false;
};

class RecordingControls final : public MediaControls {
public:
    explicit RecordingControls(Told &told) : m_told(told) {}
    ~RecordingControls() override { m_told.gone = true; }
    bool active() const override { return true; }
    void setInfo(const MediaInfo &info) override { m_told.info = info; }
    void setStatus(MediaStatus status) override { m_told.status = status; }
    void setPosition(double seconds) override { m_told.position = seconds; }
    void seeked(double seconds) override { m_told.seeks << seconds; }
    void setRate(double) override {}
    void setVolume(double) override {}

private:
    Told &m_told;
};

class MediaSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new test::TempDir;
        lesson = test::makeLessonVideo(dir->file(QStringLiteral("lesson.mp4")), 8);
    }
    static void TearDownTestSuite() { delete dir; }

    MediaSession::Factory factory()
    {
        return [this](MediaCommands commands) {
            told.commands = std::move(commands);
            return std::make_unique<RecordingControls>(told);
        };
    }

    static inline test::TempDir *dir = nullptr;
    static inline QString lesson;
    Told told;
};

} // namespace

TEST_F(MediaSessionTest, FollowsTheLessonAndEndsWithTheEngine)
{
    auto player = std::make_unique<MpvPlayer>(MpvPlayer::Output::Headless);
    QCoro::waitFor(player->open(QUrl::fromLocalFile(lesson)));
    ASSERT_TRUE(waitUntil([&] { return player->playing() && player->duration() > 0; }));
    MediaSession *session = MediaSession::follow(*player, QStringLiteral("Candles"), QStringLiteral("Charts"),
                                                 factory());
    ASSERT_TRUE(session);
    EXPECT_EQ(told.info.title, QStringLiteral("Candles"));
    EXPECT_EQ(told.info.collection, QStringLiteral("Charts"));
    EXPECT_NEAR(told.info.durationSeconds, 8, 0.2);
    EXPECT_EQ(told.status, MediaStatus::Playing);
    EXPECT_TRUE(waitUntil([&] { return told.position > 0.5; })) << "the position follows playback";
    EXPECT_EQ(MediaSession::follow(*player, QStringLiteral("Candles"), QStringLiteral("Charts"), factory()), session)
        << "one session per engine: a set-up run again keeps it";

    // Pausing, from the system's controls, is what the session reports back.
    told.commands.playPause();
    ASSERT_TRUE(waitUntil([&] { return !player->playing(); }));
    EXPECT_EQ(told.status, MediaStatus::Paused);

    // Seeks stay inside the lesson and are announced once done.
    told.commands.seekBy(-30);
    EXPECT_TRUE(waitUntil([&] { return !told.seeks.isEmpty(); }));
    EXPECT_NEAR(told.seeks.value(0), 0, 0.2) << "a seek back past the start goes to the start";
    told.commands.seekTo(4);
    EXPECT_TRUE(waitUntil([&] { return told.seeks.size() == 2; }));
    EXPECT_NEAR(told.seeks.value(1), 4, 0.2);
    EXPECT_NEAR(player->position(), 4, 0.2);

    // Stop keeps the student's place: the position is what the player saves on leaving.
    told.commands.play();
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }));
    told.commands.stop();
    ASSERT_TRUE(waitUntil([&] { return !player->playing(); }));
    EXPECT_GE(player->position(), 4) << "stopping does not go back to the start";

    // At the end the lesson is stopped; Play starts it again from the beginning.
    told.commands.seekBy(30);
    told.commands.play();
    ASSERT_TRUE(waitUntil([&] { return player->ended(); }));
    EXPECT_EQ(told.status, MediaStatus::Stopped);
    told.commands.play();
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }));
    EXPECT_LT(player->position(), 2);
    EXPECT_EQ(told.status, MediaStatus::Playing);

    // The entry goes with the engine, as the player closes.
    EXPECT_FALSE(told.gone);
    player.reset();
    EXPECT_TRUE(told.gone);
}

TEST_F(MediaSessionTest, NoControlsWithoutAFactory)
{
    MpvPlayer player(MpvPlayer::Output::Headless);
    EXPECT_EQ(MediaSession::follow(player, QStringLiteral("A"), QStringLiteral("B"), {}), nullptr);
}
