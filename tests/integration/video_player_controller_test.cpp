// The lesson player's set-up and leave sequence with the real pieces: the development
// service, the session, the curriculum, the download manager and the stream proxy, with a
// headless libmpv engine where the playback itself is the point, and with an engine the test
// drives where the controller's rules are (what it tells the engine, what it keeps).
#include "account/AuthProvider.h"
#include "core/ApiService.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "course/CurriculumProvider.h"
#include "offline/DownloadManager.h"
#include "offline/DrmStreamProxy.h"
#include "offline/OfflineApi.h"
#include "platform/DisplayAwake.h"
#include "platform/IniPreferenceStore.h"
#include "playback/MpvPlayer.h"
#include "playback/NotesQaProvider.h"
#include "playback/VideoPlayerController.h"
#include "support/DevService.h"
#include "support/FakeDeviceInfoSource.h"
#include "support/FakePlaybackEngine.h"
#include "support/TempDir.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QJsonObject>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

bool waitUntil(const std::function<bool()> &condition, int ms = 20000)
{
    return QTest::qWaitFor(condition, ms);
}

// The media folder the service streams and encrypts from: one real 12-second lesson as
// basics_1 (the curriculum's first lesson).
QString makeMedia(const test::TempDir &dir)
{
    test::makeLessonVideo(dir.file(QStringLiteral("media/basics_1.mp4")), 12);
    // The lessons after it, to be stored as the next ones.
    test::makeLessonVideo(dir.file(QStringLiteral("media/basics_2.mp4")), 12);
    test::makeLessonVideo(dir.file(QStringLiteral("media/basics_3.mp4")), 12);
    return dir.file(QStringLiteral("media"));
}

// The shared client's licence call, with a moment to act while its answer is on the way.
class WatchedOfflineApi : public OfflineApi {
public:
    using OfflineApi::OfflineApi;

    QCoro::Task<ApiResponse<DrmLicenseModel>> getDrmLicense(QString deviceFingerprint, QString subject,
                                                            QString videoId) override
    {
        auto answer = OfflineApi::getDrmLicense(deviceFingerprint, subject, videoId);
        ++pending;
        if (whileFetching)
            whileFetching();
        auto result = co_await std::move(answer);
        --pending;
        co_return result;
    }

    std::function<void()> whileFetching;
    int pending = 0; // calls sent and not answered yet
};

// What the player asks of the display: "keep <reason>" and "release", in order.
class RecordingDisplayAwake final : public DisplayAwake {
public:
    QStringList calls;
    bool keepAwake(const QString &reason) override
    {
        calls << QStringLiteral("keep ") + reason;
        return true;
    }
    void release() override { calls << QStringLiteral("release"); }
};

class VideoPlayerControllerTest : public test::DevServiceSuite<VideoPlayerControllerTest> {
public:
    static QStringList serviceArguments() { return servingMediaFrom(makeMedia(mediaFolder())); }

protected:
    void TearDown() override { service->clearFaults(); }

    // The course-service requests so far, "METHOD /path STATUS" each as the service logs them
    // once answered, without the tests' own admin calls.
    static QStringList serviceCalls()
    {
        QFile log(QDir(service->dataPath()).filePath(QStringLiteral("service.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression request(QStringLiteral("^[A-Z]+ /\\S* \\d{3}$"));
        QStringList calls;
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            if (request.match(text).hasMatch() && !text.contains(QLatin1String(" /admin/")))
                calls << text;
        }
        return calls;
    }

    // Runs action on a later turn of the event loop, after everything posted before it.
    void later(std::function<void()> action)
    {
        QMetaObject::invokeMethod(&context, std::move(action), Qt::QueuedConnection);
    }

    // The key opener of the app, then afterKeyOpened: the proxy starts decoding the lesson's
    // first bytes as soon as the key is back.
    QCoro::Task<QByteArray> openKey(QString filePath, QString keyMaterial)
    {
        const DrmStreamProxy::KeyOpener opener = DrmStreamProxy::envelopeOpener(devices);
        QByteArray key = co_await opener(filePath, keyMaterial);
        if (afterKeyOpened)
            afterKeyOpened();
        co_return key;
    }

    bool storeLesson()
    {
        QCoro::waitFor(downloads.init());
        QCoro::waitFor(downloads.startDownload(OfflineLesson::from(lesson)));
        return waitUntil([&] { return downloads.isDownloaded(QStringLiteral("basics"), QStringLiteral("1")); });
    }

    void signIn(const char *email, const char *password)
    {
        ASSERT_TRUE(QCoro::waitFor(auth.loginWithEmail(QString::fromLatin1(email), QString::fromLatin1(password))));
    }

    std::unique_ptr<VideoPlayerController>
    player(bool isOfflineMode, bool forceOnline, NotesQaProvider *notes = nullptr,
           PlaybackEngine::Factory engine = MpvPlayer::factory(MpvPlayer::Output::Headless))
    {
        auto controller = std::make_unique<VideoPlayerController>();
        PlayerDependencies deps;
        deps.auth = &auth;
        deps.curriculum = &curriculum;
        deps.downloads = &downloads;
        deps.proxy = &proxy;
        deps.api = &api;
        deps.offlineApi = licences;
        deps.storage = &secure;
        deps.devices = &devices;
        deps.preferences = &store;
        deps.baseUrl = service->baseUrl();
        deps.engine = std::move(engine);
        deps.notes = notes;
        deps.displayAwake = displayAwake;
        controller->setDependencies(std::move(deps));
        controller->setInputs(lesson, module, isOfflineMode, forceOnline);
        return controller;
    }

    // A controller whose engine is a stand-in (fake, once the set-up has made it): no libmpv.
    std::unique_ptr<VideoPlayerController> fakePlayer(bool isOfflineMode, bool forceOnline,
                                                      NotesQaProvider *notes = nullptr)
    {
        return player(isOfflineMode, forceOnline, notes, [this]() -> std::unique_ptr<PlaybackEngine> {
            auto engine = std::make_unique<test::FakePlaybackEngine>();
            engine->properties[QStringLiteral("cache")] = engineCache;
            engine->showsFirstFrame = showsFirstFrame;
            fake = engine.get();
            return engine;
        });
    }

    // The student's rights to stream, as the service holds them and the session has read them.
    void setRights(bool granted)
    {
        service->admin(
            "POST", QStringLiteral("/admin/entitlements"),
            granted ? R"({"email":"student@lumivesta.dev","hasCourseAccess":true,"hasOfflineDrmAccess":true})"
                    : R"({"email":"student@lumivesta.dev","hasCourseAccess":false,"hasOfflineDrmAccess":false})");
        // A refresh that fails (a slow service) changes nothing: ask until the holder has the new rights.
        ASSERT_TRUE(waitUntil([&] {
            QCoro::waitFor(auth.refreshEntitlements());
            return auth.isEnrolled() == granted;
        }));
    }

    bool started(VideoPlayerController &controller)
    {
        controller.start();
        return waitUntil([&] { return !controller.loading(); });
    }

    test::TempDir dir;
    test::FakeDeviceInfoSource source;
    IniPreferenceStore store{dir.file(QStringLiteral("prefs.ini"))};
    DeviceService devices{&source, &store};
    SecureStorageService secure{&store, devices, QStringLiteral("0123456789abcdefghijklmnopqr"),
                                QStringLiteral("salt-of-21-characters")};
    ApiService api{secure, ApiService::Options{service->baseUrl()}};
    AuthProvider auth{api, secure, devices, QStringLiteral("Lumivesta Student")};
    CurriculumProvider curriculum{api, secure, devices};
    DownloadManager downloads{secure, devices, std::make_unique<OfflineApi>(api),
                              dir.file(QStringLiteral("Documents"))};
    std::function<void()> afterKeyOpened;
    QPointer<test::FakePlaybackEngine> fake;      // the stand-in engine the last fakePlayer() made
    QString engineCache = QStringLiteral("auto"); // the stand-in's own cache choice
    bool showsFirstFrame = true;
    std::shared_ptr<RecordingDisplayAwake> displayAwake = std::make_shared<RecordingDisplayAwake>();
    DrmStreamProxy proxy{[this](QString filePath, QString keyMaterial) { return openKey(filePath, keyMaterial); }};
    std::shared_ptr<WatchedOfflineApi> licences = std::make_shared<WatchedOfflineApi>(api);
    QObject context;

    VideoItem lesson{QStringLiteral("1"),
                     QStringLiteral("How the Stock Market Works"),
                     QStringLiteral("basics_1.mp4"),
                     12,
                     QStringLiteral("/api/v1/app/drm/download?subject=basics&videoId=1"),
                     QStringLiteral("/api/video/stream?subject=basics&videoId=1"),
                     QStringLiteral("basics")};
    ModuleItem module{QStringLiteral("basics"), QStringLiteral("Stock Market Basics"), 1, {}};
};

} // namespace

TEST(VideoPlayerRules, StreamAddressAndPositionText)
{
    const QUrl base(QStringLiteral("https://courses.example.com"));
    VideoItem video;
    video.id = QStringLiteral("ta 01");
    video.moduleKey = QStringLiteral("technical-analysis");
    struct Case {
        QString streamUrl;
        QString expected;
    };
    const Case cases[] = {
        {QString(), "https://courses.example.com/api/video/stream?subject=technical-analysis&videoId=ta%2001"},
        {"https://cdn.example.net/v.mp4", "https://cdn.example.net/v.mp4"},
        {"/media/v.mp4", "https://courses.example.com/media/v.mp4"},
        {"media/v.mp4", "https://courses.example.com/media/v.mp4"},
    };
    for (const Case &c : cases) {
        video.streamUrl = c.streamUrl;
        EXPECT_EQ(VideoPlayerController::streamUrlFor(video, base).toString(QUrl::FullyEncoded), c.expected)
            << c.streamUrl.toStdString();
    }

    EXPECT_EQ(VideoPlayerController::_formatDuration(0), QStringLiteral("00:00"));
    EXPECT_EQ(VideoPlayerController::_formatDuration(65.9), QStringLiteral("01:05"));
    EXPECT_EQ(VideoPlayerController::_formatDuration(3599), QStringLiteral("59:59"));
    EXPECT_EQ(VideoPlayerController::_formatDuration(3725), QStringLiteral("1:02:05"));
}

TEST_F(VideoPlayerControllerTest, StreamsOnlineResumesAndSavesOnLeave)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    QCoro::waitFor(curriculum.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("1"), 5.5, 12));

    auto controller = player(false, true);
    ASSERT_TRUE(started(*controller));
    ASSERT_EQ(controller->errorText(), QString());
    EXPECT_FALSE(controller->locked());
    EXPECT_FALSE(controller->offlinePlayback());
    EXPECT_GE(controller->player()->position(), 5.0) << "5.5 s saved: resumes at 5";
    EXPECT_LT(controller->player()->position(), 7.0);
    EXPECT_EQ(controller->player()->propertyText(QStringLiteral("volume-max")).toDouble(), 200.0);
    EXPECT_EQ(store.value(QString::fromLatin1(keys::lastPlayedVideoId)), QStringLiteral("1"));
    EXPECT_EQ(store.value(QString::fromLatin1(keys::lastPlayedModuleTitle)), QStringLiteral("Stock Market Basics"));

    ASSERT_TRUE(waitUntil([&] { return controller->playing() && controller->duration() > 0; }));
    EXPECT_NEAR(controller->duration(), 12, 0.5);
    controller->leave();
    EXPECT_EQ(controller->player(), nullptr) << "the engine ends with the screen";
    ASSERT_TRUE(waitUntil([&] {
        const QJsonObject stored = service->admin("GET",
                                                  QStringLiteral("/admin/sync-status?email=student%40lumivesta.dev"));
        return QJsonDocument(stored).toJson(QJsonDocument::Compact).contains("\"videoId\":\"1\"");
    })) << "the final save reached the service";
}

// The 10-second tick saves only while the lesson plays; leaving saves once whenever the
// duration is known, and never before.
TEST_F(VideoPlayerControllerTest, OpeningALessonLoadsItsNotesAndItsModulesQuestions)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    NotesQaProvider notes(api, secure);
    notes.studentSignedIn(auth.user()->id);
    // Written before the lesson opens, so neither list holds them until the player loads them.
    ASSERT_TRUE(QCoro::waitFor(notes.addNote(QStringLiteral("note before"), QStringLiteral("basics"),
                                             QStringLiteral("t"), QStringLiteral("1"), 3)));
    ASSERT_TRUE(QCoro::waitFor(notes.addQa(QStringLiteral("question before"), QStringLiteral("basics"),
                                           QStringLiteral("t"), 3, lesson.title)));
    ASSERT_TRUE(notes.notes().isEmpty() && notes.questions().isEmpty());

    auto controller = fakePlayer(false, true, &notes);
    ASSERT_TRUE(started(*controller));
    ASSERT_EQ(controller->errorText(), QString());
    EXPECT_TRUE(waitUntil([&] {
        return !notes.isLoadingNotes() && !notes.isLoadingQa() && !notes.notes().isEmpty()
               && !notes.questions().isEmpty();
    }));
    ASSERT_FALSE(notes.notes().isEmpty());
    EXPECT_EQ(notes.notes().first().content, QStringLiteral("note before"));
    ASSERT_FALSE(notes.questions().isEmpty());
    EXPECT_EQ(notes.questions().first().description, QStringLiteral("question before"));
    controller->leave();
}

// The place saved as the screen goes is the engine's, in whole seconds, once, also paused; ticks
// come only while the lesson plays (WatchProgressRules holds the cadence itself). A lesson that
// never opened has no length and saves nothing.
TEST_F(VideoPlayerControllerTest, ProgressIsSavedWhilePlayingAndOnceOnLeave)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    QSignalSpy saves(&curriculum, &CurriculumProvider::watchProgressChanged);
    {
        auto early = fakePlayer(true, false); // offline mode without a stored copy: nothing plays
        ASSERT_TRUE(started(*early));
        early->leave();
        EXPECT_FALSE(early->progress().ticking());
    }

    QCoro::waitFor(curriculum.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("1"), 5.0, 12));
    saves.clear();
    auto controller = fakePlayer(false, true);
    ASSERT_TRUE(started(*controller));
    ASSERT_EQ(controller->errorText(), QString()) << controller->errorText().toStdString();
    ASSERT_TRUE(fake);
    EXPECT_EQ(fake->commands.filter(QRegularExpression(QStringLiteral("^seek"))), QStringList())
        << "5.0 s saved is not above 5: the lesson starts from the top";
    EXPECT_TRUE(controller->progress().ticking()) << "the lesson plays: its place is saved as it goes";
    EXPECT_EQ(controller->progress().intervalMs(), VideoPlayerController::kProgressIntervalMs);

    fake->setDuration(12.4);
    fake->setPosition(7.8);
    EXPECT_EQ(controller->positionText(), QStringLiteral("00:07 / 00:12"));
    fake->pause();
    EXPECT_FALSE(controller->playing());
    controller->leave();
    ASSERT_TRUE(waitUntil([&] { return saves.size() >= 1; }, 5000));
    EXPECT_EQ(curriculum.getProgress(QStringLiteral("basics"), QStringLiteral("1")), 7.0)
        << "leaving a paused lesson saves its place, in whole seconds";
    controller->leave();
    EXPECT_FALSE(saves.wait(300)) << "and only once";
    EXPECT_EQ(saves.size(), 1);
}

// The display stays awake while the lesson plays and sleeps again as it pauses or the screen
// goes; the app going to the background pauses a playing lesson and leaves a paused one be.
TEST_F(VideoPlayerControllerTest, ThePlayingLessonKeepsTheDisplayAwakeAndTheBackgroundPausesIt)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    auto controller = fakePlayer(false, true);
    ASSERT_TRUE(started(*controller));
    ASSERT_TRUE(fake && controller->playing());
    const QString keep = QStringLiteral("keep A lesson is playing");
    fake->pause();
    fake->play();
    EXPECT_EQ(displayAwake->calls, (QStringList{QStringLiteral("release"), keep}))
        << "the set-up follows the engine once it opened the lesson";

    displayAwake->calls.clear();
    fake->commands.clear();
    controller->pauseForBackground();
    EXPECT_EQ(fake->commands, QStringList{QStringLiteral("pause")});
    EXPECT_EQ(displayAwake->calls, QStringList{QStringLiteral("release")});
    controller->pauseForBackground();
    EXPECT_EQ(fake->commands, QStringList{QStringLiteral("pause")}) << "a paused lesson is left be";

    fake->play();
    displayAwake->calls.clear();
    controller->leave();
    EXPECT_EQ(displayAwake->calls.last(), QStringLiteral("release")) << "the display may sleep once the screen goes";
    EXPECT_FALSE(displayAwake->calls.contains(keep));
}

// A stream that breaks off mid-lesson shows in the error overlay (with "Retry"), and "Retry" sets
// the lesson up again on the same engine.
TEST_F(VideoPlayerControllerTest, ABrokenStreamShowsItsReasonAndRetryOpensTheLessonAgain)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    auto controller = fakePlayer(false, true);
    ASSERT_TRUE(started(*controller));
    ASSERT_TRUE(fake);
    const QPointer<test::FakePlaybackEngine> engine = fake;
    Q_EMIT fake->playbackFailed(QStringLiteral("The stream broke off"));
    EXPECT_EQ(controller->errorText(), QStringLiteral("Exception: The stream broke off"));
    EXPECT_FALSE(controller->loading());

    fake->commands.clear();
    ASSERT_TRUE(started(*controller));
    EXPECT_EQ(controller->errorText(), QString());
    EXPECT_EQ(fake, engine) << "the engine is kept";
    EXPECT_EQ(fake->commands.filter(QRegularExpression(QStringLiteral("^open "))).size(), 1);
    controller->leave();
}

TEST_F(VideoPlayerControllerTest, WithoutRightsTheLessonIsLocked)
{
    signIn(test::DevService::guestEmail, test::DevService::guestPassword);
    auto controller = fakePlayer(false, false);
    ASSERT_TRUE(started(*controller));
    EXPECT_TRUE(controller->locked());
    EXPECT_EQ(controller->errorText(), QString()) << "no rights is not a failure";
    ASSERT_TRUE(fake) << "the engine is made all the same, for the screen's video item";
    EXPECT_EQ(fake->commands, QStringList()) << "nothing is opened or set on it";
}

// "Refresh Access Status" on the locked panel: rights granted meanwhile start the lesson with a
// word of success; still none leave it locked with a hint; a screen already left does nothing.
TEST_F(VideoPlayerControllerTest, RefreshingAccessStartsTheLessonOnceTheRightsAreThere)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    const auto restoreRights = qScopeGuard([&] { setRights(true); });
    setRights(false);
    auto controller = fakePlayer(false, true);
    ASSERT_TRUE(started(*controller));
    ASSERT_TRUE(controller->locked());
    QSignalSpy notices(controller.get(), &VideoPlayerController::notice);

    EXPECT_FALSE(QCoro::waitFor(controller->refreshAccess()));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(),
              QStringLiteral("Account status refreshed. Please ensure you are logged into your enrolled account."));
    EXPECT_EQ(notices[0][1].toString(), QStringLiteral("hint"));
    EXPECT_TRUE(controller->locked());
    EXPECT_EQ(fake->commands.filter(QRegularExpression(QStringLiteral("^open "))), QStringList());

    service->admin("POST", QStringLiteral("/admin/entitlements"),
                   R"({"email":"student@lumivesta.dev","hasCourseAccess":true,"hasOfflineDrmAccess":true})");
    notices.clear();
    EXPECT_TRUE(QCoro::waitFor(controller->refreshAccess()));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(), QStringLiteral("Access verified! Starting playback..."));
    EXPECT_EQ(notices[0][1].toString(), QStringLiteral("success"));
    ASSERT_TRUE(waitUntil([&] { return !controller->loading() && !controller->locked(); }));
    EXPECT_EQ(controller->errorText(), QString()) << controller->errorText().toStdString();
    EXPECT_TRUE(fake->commands.filter(QRegularExpression(QStringLiteral("^open http://127.0.0.1:"))).size() == 1)
        << fake->commands.join(QStringLiteral(", ")).toStdString();

    controller->leave();
    notices.clear();
    EXPECT_FALSE(QCoro::waitFor(controller->refreshAccess()));
    EXPECT_EQ(notices.size(), 0) << "nothing is said on a screen that is gone";
}

// The engine is set up before each lesson opens: the lesson options in their order, then, for
// a stored copy, no network cache (the loopback stream is read as a file); a streamed lesson
// keeps the engine's own cache choice.
TEST_F(VideoPlayerControllerTest, TheEngineIsSetUpInOrderBeforeTheLessonOpens)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    ASSERT_TRUE(storeLesson());
    QStringList lessonOptions;
    for (const auto &[name, value] : VideoPlayerController::kEngineOptions)
        lessonOptions << QStringLiteral("set %1=%2").arg(QString::fromLatin1(name), QString::fromLatin1(value));
    const struct {
        const char *name;
        bool forceOnline;
        QString engineCache;
        QStringList afterOptions; // what is set between the options and the opening
        bool stored;
    } cases[] = {
        {"stored copy", false, QStringLiteral("auto"), {QStringLiteral("set cache=no")}, true},
        {"streamed", true, QStringLiteral("auto"), {QStringLiteral("set cache=auto")}, false},
        {"streamed, the engine naming no cache", true, QString(), {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        engineCache = c.engineCache;
        auto controller = fakePlayer(false, c.forceOnline);
        ASSERT_TRUE(started(*controller));
        ASSERT_EQ(controller->errorText(), QString()) << controller->errorText().toStdString();
        EXPECT_EQ(controller->offlinePlayback(), c.stored);
        ASSERT_TRUE(fake);
        const QStringList expected = lessonOptions + c.afterOptions;
        ASSERT_GT(fake->commands.size(), expected.size()) << fake->commands.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(fake->commands.mid(0, expected.size()), expected);
        // The student's speed and volume follow, then the lesson opens, once.
        const QStringList opened = fake->commands.filter(QRegularExpression(QStringLiteral("^open ")));
        ASSERT_EQ(opened.size(), 1);
        EXPECT_TRUE(opened.first().startsWith(QLatin1String("open http://127.0.0.1:"))) << "a loopback address";
        for (const QString &command : fake->commands.mid(expected.size()))
            if (command != opened.first())
                EXPECT_TRUE(command.startsWith(QLatin1String("rate")) || command.startsWith(QLatin1String("volume")))
                    << command.toStdString();
        controller->leave();
    }

    // An option the engine refuses is no failure of the lesson, and the others are still set:
    // the stored copy's reading as a file among them.
    engineCache = QStringLiteral("auto");
    auto controller = player(false, false, nullptr, [this]() -> std::unique_ptr<PlaybackEngine> {
        auto engine = std::make_unique<test::FakePlaybackEngine>();
        engine->refused << QStringLiteral("af");
        fake = engine.get();
        return engine;
    });
    ASSERT_TRUE(started(*controller));
    EXPECT_EQ(controller->errorText(), QString());
    ASSERT_TRUE(controller->offlinePlayback());
    QStringList allButRefused = lessonOptions.filter(QRegularExpression(QStringLiteral("^set (?!af=)")));
    allButRefused << QStringLiteral("set cache=no");
    EXPECT_EQ(fake->commands.mid(0, allButRefused.size()), allButRefused)
        << fake->commands.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(fake->commands.filter(QRegularExpression(QStringLiteral("^open "))).size(), 1);
}

// The lesson offered when one ends: the next of its module, once the curriculum holds it,
// and only one the student may watch, stored or with the rights to stream it.
TEST_F(VideoPlayerControllerTest, TheNextLessonIsOneTheStudentMayWatch)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    const auto restoreRights = qScopeGuard([] {
        service->admin("POST", QStringLiteral("/admin/entitlements"),
                       R"({"email":"student@lumivesta.dev","hasCourseAccess":true,"hasOfflineDrmAccess":true})");
    });
    auto controller = fakePlayer(false, true);
    const auto nextId = [&] { return controller->nextLesson().value(QStringLiteral("id")).toString(); };
    EXPECT_EQ(nextId(), QString()) << "nothing before the curriculum is loaded";

    QCoro::waitFor(curriculum.loadCurriculum());
    ASSERT_GT(curriculum.moduleCount(), 0);
    const QVariantMap next = controller->nextLesson();
    EXPECT_EQ(next.value(QStringLiteral("id")).toString(), QStringLiteral("2"));
    EXPECT_EQ(next.value(QStringLiteral("title")).toString(),
              QStringLiteral("Reading a Trader's Chart: Price & Volume"));
    EXPECT_EQ(next.value(QStringLiteral("moduleKey")).toString(), QStringLiteral("basics"));
    EXPECT_EQ(next.value(QStringLiteral("streamUrl")).toString(),
              QStringLiteral("/api/video/stream?subject=basics&videoId=2"));

    const VideoItem second = VideoItem::fromJson(QJsonObject::fromVariantMap(next), QStringLiteral("basics"));
    VideoItem last = second;
    last.id = QStringLiteral("3");
    controller->setInputs(last, module, false, false);
    EXPECT_EQ(nextId(), QString()) << "nothing after the module's last lesson";
    controller->setInputs(lesson, module, false, true);

    // Without the rights, a lesson that is not stored would open on the locked panel.
    setRights(false);
    EXPECT_EQ(nextId(), QString()) << "not stored and no rights to stream it";
    // Stored, it plays without them.
    setRights(true);
    QCoro::waitFor(downloads.init());
    QCoro::waitFor(downloads.startDownload(OfflineLesson::from(second)));
    ASSERT_TRUE(waitUntil([&] { return downloads.isDownloaded(QStringLiteral("basics"), QStringLiteral("2")); }));
    setRights(false);
    EXPECT_EQ(nextId(), QStringLiteral("2")) << "a stored next lesson plays without the rights";
}

// Opened for offline play (no stream can reach the service), the next lesson is the next
// stored one of the module: a lesson that is not stored would end on a failed stream.
TEST_F(VideoPlayerControllerTest, OfflineTheNextLessonIsTheNextStoredOne)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    QCoro::waitFor(curriculum.loadCurriculum());
    ASSERT_GT(curriculum.moduleCount(), 0);
    ASSERT_TRUE(storeLesson());
    const auto store = [&](const char *id) {
        VideoItem other = lesson;
        other.id = QString::fromLatin1(id);
        other.downloadUrl = QStringLiteral("/api/v1/app/drm/download?subject=basics&videoId=%1").arg(other.id);
        QCoro::waitFor(downloads.startDownload(OfflineLesson::from(other)));
        return waitUntil([&] { return downloads.isDownloaded(QStringLiteral("basics"), other.id); });
    };
    auto offline = fakePlayer(true, false);
    auto online = fakePlayer(false, false);
    const auto nextId = [](VideoPlayerController &c) { return c.nextLesson().value(QStringLiteral("id")).toString(); };

    EXPECT_EQ(nextId(*offline), QString()) << "no later lesson of the module is stored";
    EXPECT_EQ(nextId(*online), QStringLiteral("2")) << "online the next lesson streams";

    ASSERT_TRUE(store("3"));
    EXPECT_EQ(nextId(*offline), QStringLiteral("3")) << "the lesson that is not stored is passed over";
    EXPECT_EQ(nextId(*online), QStringLiteral("2"));
    ASSERT_TRUE(store("2"));
    EXPECT_EQ(nextId(*offline), QStringLiteral("2"));
    EXPECT_EQ(offline->modeText(), QStringLiteral("ONLINE")) << "the app itself is online";
}

// A lesson watched to its end opens at its start: opened at its last second it would end at
// once, and Up next would offer the lesson after it straight away. One left part way resumes.
TEST_F(VideoPlayerControllerTest, ALessonWatchedToItsEndOpensAtItsStart)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    const struct {
        double saved;
        QStringList seeks;
    } cases[] = {{11, {}}, {5.5, {QStringLiteral("seek 5")}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.saved);
        QCoro::waitFor(curriculum.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("1"), c.saved, 12));
        auto controller = fakePlayer(false, true);
        ASSERT_TRUE(started(*controller));
        ASSERT_EQ(controller->errorText(), QString()) << controller->errorText().toStdString();
        ASSERT_TRUE(fake);
        EXPECT_EQ(fake->commands.filter(QRegularExpression(QStringLiteral("^seek"))), c.seeks);
        controller->leave();
    }
}

// A dialog where the student writes a note pauses the lesson and lets it play on as it closes;
// one the student had paused stays paused. The question sheet holds Up next without pausing.
TEST_F(VideoPlayerControllerTest, WritingANotePausesTheLessonUntilTheDialogCloses)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    auto controller = fakePlayer(false, true);
    ASSERT_TRUE(started(*controller));
    ASSERT_TRUE(fake && controller->playing());
    QSignalSpy writingChanges(controller.get(), &VideoPlayerController::writingChanged);

    fake->commands.clear();
    controller->beginWriting(true);
    EXPECT_TRUE(controller->writing());
    EXPECT_FALSE(controller->playing()) << "the lesson waits while the note is written";
    controller->endWriting();
    EXPECT_FALSE(controller->writing());
    EXPECT_TRUE(controller->playing()) << "it plays on when the dialog closes";
    EXPECT_EQ(fake->commands, (QStringList{QStringLiteral("pause"), QStringLiteral("play")}));
    EXPECT_EQ(writingChanges.size(), 2);

    fake->pause();
    fake->commands.clear();
    controller->beginWriting(true);
    controller->endWriting();
    EXPECT_FALSE(controller->playing()) << "a lesson the student paused stays paused";
    EXPECT_EQ(fake->commands, QStringList());

    // Two dialogs at once: the lesson plays on only as the last closes.
    fake->play();
    fake->commands.clear();
    controller->beginWriting(true);
    controller->beginWriting(true);
    controller->endWriting();
    EXPECT_FALSE(controller->playing());
    controller->endWriting();
    EXPECT_TRUE(controller->playing());
    EXPECT_EQ(fake->commands, (QStringList{QStringLiteral("pause"), QStringLiteral("play")}));

    // A lesson that ended while the note was written stays at its end.
    controller->beginWriting(true);
    fake->setEnded(true);
    fake->commands.clear();
    controller->endWriting();
    EXPECT_EQ(fake->commands, QStringList());
    fake->play();

    fake->commands.clear();
    controller->beginWriting(false);
    EXPECT_TRUE(controller->writing());
    EXPECT_TRUE(controller->playing()) << "the question sheet does not pause";
    controller->endWriting();
    controller->endWriting(); // an extra close changes nothing
    EXPECT_FALSE(controller->writing());
    EXPECT_TRUE(controller->playing());
    EXPECT_EQ(fake->commands, QStringList());
    controller->leave();
}

// The student's speed and volume are kept in the preferences as the engine reports them and
// given to the next lesson; a stored value the controls cannot show is not used.
TEST_F(VideoPlayerControllerTest, SpeedAndVolumeAreKeptForTheNextLesson)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    const QString rateKey = QString::fromLatin1(keys::playerPlaybackRate);
    const QString volumeKey = QString::fromLatin1(keys::playerVolume);
    const auto choicesGiven = [&] {
        return fake->commands.filter(QRegularExpression(QStringLiteral("^(rate|volume) ")));
    };
    {
        auto first = fakePlayer(false, true);
        ASSERT_TRUE(started(*first));
        EXPECT_EQ(choicesGiven(), QStringList()) << "nothing chosen yet";
        first->player()->setRate(1.5);
        first->player()->setVolume(150);
        ASSERT_TRUE(waitUntil([&] { return store.value(volumeKey) == QStringLiteral("150"); }, 5000));
        EXPECT_EQ(store.value(rateKey), QStringLiteral("1.5"));
        first->player()->setVolume(80);
        first->leave(); // before the slider's last value has rested: kept all the same
        EXPECT_EQ(store.value(volumeKey), QStringLiteral("80"));
    }
    {
        auto next = fakePlayer(false, true);
        ASSERT_TRUE(started(*next));
        EXPECT_EQ(choicesGiven(), (QStringList{QStringLiteral("rate 1.5"), QStringLiteral("volume 80")}));
        const qsizetype opened = fake->commands.indexOf(QRegularExpression(QStringLiteral("open .*")));
        ASSERT_GT(opened, 0);
        EXPECT_LT(fake->commands.indexOf(QStringLiteral("volume 80")), opened) << "given before the lesson opens";
        next->leave();
    }
    const struct {
        const char *rate;
        const char *volume;
    } unreadable[] = {{"fast", "loud"}, {"9", "900"}, {"0", "-5"}, {"nan", "inf"}};
    for (const auto &values : unreadable) {
        SCOPED_TRACE(values.rate);
        store.setValue(rateKey, QString::fromLatin1(values.rate));
        store.setValue(volumeKey, QString::fromLatin1(values.volume));
        auto controller = fakePlayer(false, true);
        ASSERT_TRUE(started(*controller));
        EXPECT_EQ(choicesGiven(), QStringList());
        EXPECT_DOUBLE_EQ(controller->player()->rate(), 1.0);
        EXPECT_DOUBLE_EQ(controller->player()->volume(), 100.0);
        controller->leave();
    }
}

TEST_F(VideoPlayerControllerTest, OfflineModeNeedsAStoredCopy)
{
    auto controller = fakePlayer(true, false);
    ASSERT_TRUE(started(*controller));
    EXPECT_EQ(
        controller->errorText(),
        QStringLiteral("This video is not downloaded yet.\nPlease download it from the Offline Downloads tab to play "
                       "offline."));
    EXPECT_FALSE(controller->locked());
    EXPECT_EQ(fake->commands, QStringList());
}

TEST_F(VideoPlayerControllerTest, StoredCopyPlaysThroughTheProxyAndFailuresOfferRetry)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    QCoro::waitFor(downloads.init());
    QCoro::waitFor(downloads.startDownload(OfflineLesson::from(lesson)));
    ASSERT_TRUE(waitUntil([&] { return downloads.isDownloaded(QStringLiteral("basics"), QStringLiteral("1")); }));

    // Rights no longer matter for a stored lesson.
    service->admin("POST", QStringLiteral("/admin/entitlements"),
                   R"({"email":"student@lumivesta.dev","hasCourseAccess":false,"hasOfflineDrmAccess":false})");
    QCoro::waitFor(auth.refreshEntitlements());
    {
        auto controller = player(false, false);
        ASSERT_TRUE(started(*controller));
        ASSERT_EQ(controller->errorText(), QString()) << controller->errorText().toStdString();
        EXPECT_TRUE(controller->offlinePlayback());
        ASSERT_TRUE(waitUntil([&] { return controller->playing() && controller->duration() > 0; }));
        EXPECT_NEAR(controller->duration(), 12, 0.5);
    }
    service->admin("POST", QStringLiteral("/admin/entitlements"),
                   R"({"email":"student@lumivesta.dev","hasCourseAccess":true,"hasOfflineDrmAccess":true})");

    // The stored file is gone: the set-up fails with the proxy's message, and Retry runs it again.
    const auto item = downloads.getItem(QStringLiteral("basics"), QStringLiteral("1"));
    ASSERT_TRUE(item);
    QFile::rename(item->localEncPath, item->localEncPath + QStringLiteral(".away"));
    auto controller = player(false, false);
    ASSERT_TRUE(started(*controller));
    EXPECT_TRUE(controller->errorText().startsWith(QStringLiteral("Exception: ")))
        << controller->errorText().toStdString();
    QFile::rename(item->localEncPath + QStringLiteral(".away"), item->localEncPath);
    ASSERT_TRUE(started(*controller));
    EXPECT_EQ(controller->errorText(), QString());
    EXPECT_TRUE(controller->offlinePlayback());
    ASSERT_TRUE(proxy.hasSession());

    // Closing a screen that streamed online ends the loopback session too: none outlives
    // the player.
    auto online = player(false, true);
    ASSERT_TRUE(started(*online));
    EXPECT_FALSE(online->offlinePlayback());
    online->leave();
    EXPECT_FALSE(proxy.hasSession());
}

// The lesson the student opened is remembered as the last one played (the dashboard offers
// it again), once it has opened, from the stored copy or the service alike: at its first frame
// (until then the engine reads the lesson's first bytes, and the preferences' rewrite would
// hold them up), or as the student leaves if that comes first. One that could not be opened
// is not remembered.
TEST_F(VideoPlayerControllerTest, AnOpenedLessonIsRememberedAsTheLastPlayed)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    ASSERT_TRUE(storeLesson());
    const auto item = downloads.getItem(QStringLiteral("basics"), QStringLiteral("1"));
    ASSERT_TRUE(item);
    const auto remembered = [&] {
        return QStringList{store.value(QString::fromLatin1(keys::lastPlayedModuleKey)).value_or(QString()),
                           store.value(QString::fromLatin1(keys::lastPlayedVideoId)).value_or(QString()),
                           store.value(QString::fromLatin1(keys::lastPlayedVideoTitle)).value_or(QString()),
                           store.value(QString::fromLatin1(keys::lastPlayedModuleTitle)).value_or(QString())};
    };
    const QStringList expected{lesson.moduleKey, lesson.id, lesson.title, module.title};
    const QStringList nothing(4, QString());
    enum class Then { FrameShows, Leaves };
    const struct {
        const char *name;
        bool forceOnline;
        bool fileThere;
        bool opens;
        Then then;
    } cases[] = {
        {"stored copy missing on disk", false, false, false, Then::FrameShows},
        {"stored copy", false, true, true, Then::FrameShows},
        {"streamed from the service", true, true, true, Then::FrameShows},
        {"stored copy, left before its first frame", false, true, true, Then::Leaves},
        {"streamed, left before its first frame", true, true, true, Then::Leaves},
    };
    showsFirstFrame = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *key : {keys::lastPlayedModuleKey, keys::lastPlayedVideoId, keys::lastPlayedVideoTitle,
                                keys::lastPlayedModuleTitle})
            store.remove(QString::fromLatin1(key));
        if (!c.fileThere)
            ASSERT_TRUE(QFile::rename(item->localEncPath, item->localEncPath + QStringLiteral(".away")));
        auto controller = fakePlayer(false, c.forceOnline);
        ASSERT_TRUE(started(*controller));
        EXPECT_EQ(controller->errorText().isEmpty(), c.opens);
        if (c.opens) {
            ASSERT_TRUE(fake);
            EXPECT_EQ(remembered(), nothing) << "not before the first frame";
            if (c.then == Then::FrameShows) {
                fake->showFrame();
                EXPECT_TRUE(waitUntil([&] { return remembered() == expected; }));
            } else {
                controller->leave();
                EXPECT_EQ(remembered(), expected);
            }
            // Once: a later frame (a seek) or the leave writes nothing again.
            store.remove(QString::fromLatin1(keys::lastPlayedVideoId));
            if (fake)
                fake->showFrame();
            controller->leave();
            QCoreApplication::processEvents();
            EXPECT_EQ(store.value(QString::fromLatin1(keys::lastPlayedVideoId)), std::nullopt);
        } else {
            // The failure ends the set-up: nothing is left to remember it later.
            controller->leave();
            EXPECT_EQ(remembered(), nothing);
        }
        if (!c.fileThere)
            ASSERT_TRUE(QFile::rename(item->localEncPath + QStringLiteral(".away"), item->localEncPath));
    }
}

// No decoded byte of a stored lesson may reach the disk while it plays: every file written
// meanwhile (the app's folders and the temporary folder, but not the service's own copies)
// is searched for runs of the plain video.
TEST_F(VideoPlayerControllerTest, PlayingAStoredLessonWritesNoDecodedBytes)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    QCoro::waitFor(downloads.init());
    QCoro::waitFor(downloads.startDownload(OfflineLesson::from(lesson)));
    ASSERT_TRUE(waitUntil([&] { return downloads.isDownloaded(QStringLiteral("basics"), QStringLiteral("1")); }));

    QFile plainFile(mediaFolder().file(QStringLiteral("media/basics_1.mp4")));
    ASSERT_TRUE(plainFile.open(QIODevice::ReadOnly));
    const QByteArray plain = plainFile.readAll();
    // 256 runs of 64 bytes from all over the video: a written decoded copy, or any part of
    // it larger than a few kilobytes, holds some of them.
    QList<QByteArray> runs;
    for (int i = 0; i < 256; ++i)
        runs << plain.mid(qint64(QRandomGenerator::global()->bounded(plain.size() - 64)), 64);

    const QDateTime playbackStart = QDateTime::currentDateTime().addSecs(-1);
    {
        auto controller = player(false, false);
        ASSERT_TRUE(started(*controller));
        ASSERT_EQ(controller->errorText(), QString());
        ASSERT_TRUE(controller->offlinePlayback());
        ASSERT_TRUE(waitUntil([&] { return controller->player()->position() > 3; }));
        QCoro::waitFor(controller->player()->seek(9));
        QTest::qWait(500);
    }

    const QStringList excluded{QDir(mediaFolder().path()).canonicalPath(), QDir(service->dataPath()).canonicalPath()};
    int searched = 0;
    for (const QString &root : {dir.path(), QDir::tempPath()}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            const QString path = info.canonicalFilePath();
            // Other test programs running beside this one keep their own ffmpeg-made lessons
            // (*.mp4) in the temporary folder; the app's own folders are searched whole.
            const bool ownFolder = path.startsWith(QDir(dir.path()).canonicalPath());
            if (info.lastModified() < playbackStart || info.size() < 64
                || (!ownFolder && path.endsWith(QLatin1String(".mp4")))
                || std::any_of(excluded.begin(), excluded.end(), [&](const QString &e) { return path.startsWith(e); }))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            ++searched;
            for (const QByteArray &run : std::as_const(runs))
                ASSERT_EQ(bytes.indexOf(run), -1) << "a run of the plain lesson in " << path.toStdString();
        }
    }
    EXPECT_GT(searched, 0) << "the app wrote files (its preferences, the stored lesson)";
}

// How a student gives up a lesson that is still being set up: by going back (the screen's
// leave sequence) or by the screen being destroyed outright.
enum class Exit { Leave, Destroy };

struct ExitCase {
    const char *name;
    Exit exit;
};

constexpr ExitCase kExits[] = {{"left", Exit::Leave}, {"destroyed", Exit::Destroy}};

void giveUp(Exit exit, std::unique_ptr<VideoPlayerController> &controller)
{
    if (exit == Exit::Leave)
        controller->leave();
    else
        controller.reset(); // its destructor runs the leave sequence
}

// What must hold once a set-up that was given up has ended: the engine stays as leaving
// made it, nothing is drawn, and no loopback session keeps the lesson key or decoded bytes.
void expectGivenUp(const ExitCase &c, const std::unique_ptr<VideoPlayerController> &controller,
                   const DrmStreamProxy &proxy)
{
    if (c.exit == Exit::Leave) {
        EXPECT_EQ(controller->player(), nullptr) << "the engine ended with the screen and no other was made";
        EXPECT_FALSE(controller->offlinePlayback());
        EXPECT_EQ(controller->errorText(), QString()) << "nothing is drawn for a screen that is gone";
    }
    EXPECT_FALSE(proxy.hasSession());
    EXPECT_EQ(proxy.cachedRangeCount(), 0) << "decoded bytes stay in memory";
}

// The lesson was stored without its licence record (the service refused it once), so opening
// it fetches the record first, and the service takes its time to answer.
TEST_F(VideoPlayerControllerTest, GivingUpDuringASlowLicenceFetchStopsTheSetUp)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    service->fault(QJsonObject{{"path", "/api/v1/app/drm/license"}, {"status", 503}, {"times", 1}});
    ASSERT_TRUE(storeLesson());
    ASSERT_FALSE(downloads.getItem(QStringLiteral("basics"), QStringLiteral("1"))->license);
    service->fault(QJsonObject{{"path", "/api/v1/app/drm/license"}, {"delayMs", 1500}});

    for (const ExitCase &c : kExits) {
        SCOPED_TRACE(c.name);
        auto controller = fakePlayer(false, false);
        const qsizetype callsBefore = serviceCalls().size();
        int pendingAtExit = -1;
        licences->whileFetching = [&] {
            later([&] {
                pendingAtExit = licences->pending;
                giveUp(c.exit, controller);
            });
        };
        auto setUp = controller->_initPlayback();
        ASSERT_TRUE(waitUntil([&] { return setUp.isReady(); }));
        licences->whileFetching = nullptr;

        EXPECT_EQ(pendingAtExit, 1) << "given up while the licence was on its way";
        expectGivenUp(c, controller, proxy);
        // The licence call was the last one: nothing reached the service after its answer.
        ASSERT_TRUE(waitUntil([&] { return serviceCalls().size() > callsBefore; }));
        EXPECT_EQ(serviceCalls().mid(callsBefore), QStringList{QStringLiteral("POST /api/v1/app/drm/license 200")});
    }
}

// The stored lesson has its licence; the set-up is given up while the proxy decodes the
// lesson's first bytes for the session it is opening.
TEST_F(VideoPlayerControllerTest, GivingUpDuringTheFirstDecodeStopsTheSetUp)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    ASSERT_TRUE(storeLesson());
    ASSERT_TRUE(downloads.getItem(QStringLiteral("basics"), QStringLiteral("1"))->license);

    for (const ExitCase &c : kExits) {
        SCOPED_TRACE(c.name);
        auto controller = fakePlayer(false, false);
        const QStringList callsBefore = serviceCalls();
        bool sessionAtExit = false;
        // Posted as the key comes back, so it runs before the decode's own resumption, which
        // the worker posts only once it is done.
        afterKeyOpened = [&] {
            later([&] {
                sessionAtExit = proxy.hasSession();
                giveUp(c.exit, controller);
            });
        };
        auto setUp = controller->_initPlayback();
        ASSERT_TRUE(waitUntil([&] { return setUp.isReady(); }));
        afterKeyOpened = nullptr;

        EXPECT_TRUE(sessionAtExit) << "given up with the session open and its first bytes decoding";
        expectGivenUp(c, controller, proxy);
        EXPECT_EQ(serviceCalls(), callsBefore) << "a stored lesson with its licence needs no service call";
    }
}
