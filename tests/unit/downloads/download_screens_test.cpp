// The download screens' rules, without a window: what each lesson offers, what "Download
// Chapter" starts and says, who may start downloads, and how a stored lesson is played.
#include "account/AuthProvider.h"
#include "core/ApiService.h"
#include "core/StorageKeys.h"
#include "course/CurriculumProvider.h"
#include "downloads/CourseDownloadsController.h"
#include "downloads/DownloadsController.h"
#include "offline/DownloadManager.h"
#include "support/TempSecureStore.h"
#include "support/Unreachable.h"

#include <QCoroTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

constexpr auto completed = DownloadStatus::completed;
constexpr auto paused = DownloadStatus::paused;
constexpr auto failed = DownloadStatus::failed;
constexpr auto queued = DownloadStatus::queued;
constexpr auto downloading = DownloadStatus::downloading;
constexpr auto idle = DownloadStatus::idle;

// Suspends the caller for one single-shot timer of 1 ms, so the event loop gets to run other
// coroutines and deliver signals. The held transfer polls with it and settle() counts its waits
// with it.
QCoro::Task<> nextTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
}

// Licences always granted; every transfer writes a first piece and then holds until it is
// cancelled, so a started lesson stays running for as long as the test looks at it.
class HeldTransfers final : public OfflineApi {
public:
    QStringList started; // file names, in start order

    // The three arguments are ignored: each request gets the same key envelope, so no test here
    // can stop at the licence step.
    QCoro::Task<ApiResponse<DrmLicenseModel>> getDrmLicense(QString, QString, QString) override
    {
        DrmLicenseModel license;
        license.keyEnvelope = QStringLiteral("lvk1.x");
        co_return ApiResponse<DrmLicenseModel>::ok(license);
    }
    // This never returns normally. It leaves by runtime_error when the file can't be opened, or by
    // TransferCancelled once its handle is cancelled, which is how a pause, a cancel or the
    // shutdown ends it. It records the start before opening the file, so a failed open would still
    // show in the started list.
    QCoro::Task<> downloadEncryptedVideo(std::shared_ptr<CancelHandle> handle, QString, ProgressCallback onProgress,
                                         QString filePath, WriteCheck) override
    {
        started << QFileInfo(filePath).fileName();
        QFile file(filePath);
        // Append mode keeps what a resumed lesson already has. With the 2048 bytes startManager()
        // writes still in place, the 1000 added here make a file of 3048 bytes.
        if (!file.open(QIODevice::Append))
            throw std::runtime_error("cannot open");
        file.write(QByteArray(1000, 'e'));
        // The flush comes before the size is read, so the progress reported includes the piece
        // just written.
        file.flush();
        // The total is passed as 0, meaning unknown. No share can be computed from it, which the
        // test of the endless ring relies on.
        onProgress(file.size(), 0);
        // A cancel is noticed only at the next poll, about 1 ms later. Until then the transfer is
        // still winding down, so tests call settle() after a pause before they look at what
        // started next.
        while (!handle->isCancelled())
            co_await nextTurn();
        throw TransferCancelled();
    }
};

// Title, file name and both addresses are derived from the id, so a test can tell which lesson it
// got back: id "t2" gives the title "Lesson t2" and the stream address "/st?t2". The initialiser
// is positional, so its order must follow the members of VideoItem.
VideoItem video(const QString &moduleKey, const QString &id)
{
    return VideoItem{id,       QStringLiteral("Lesson ") + id, id + QStringLiteral(".mp4"),
                     30,       QStringLiteral("/dl?") + id,    QStringLiteral("/st?") + id,
                     moduleKey};
}

// Builds an index entry as if an earlier run had saved it. It only fills in the fields; the file
// at localEncPath exists once startManager() has written it.
DownloadItem entry(const QString &subject, const QString &id, DownloadStatus status, const QString &folder)
{
    DownloadItem item;
    item.subject = subject;
    item.videoId = id;
    item.title = QStringLiteral("Stored ") + id;
    item.filename = id + QStringLiteral(".mp4");
    item.durationSeconds = 95;
    item.status = status;
    // Every status other than completed gets 0.4, even queued or failed. A test that needs another
    // share sets it afterwards.
    item.progress = status == completed ? 1.0 : 0.4;
    // The exact size is 3250586 bytes, a hair over 3.1 MB. One stored entry therefore shows as
    // "3.1" and two add up to "6.2", which the storage checks further down expect.
    item.totalBytes = 3 * 1048576 + 104858; // 3.1 MB
    // The key joins subject and id, so "m" and "held" give the file m_held.enc. The held transfers
    // record that same name, and the tests compare against it.
    item.localEncPath = folder + QStringLiteral("/secure_videos/") + item.key() + QStringLiteral(".enc");
    return item;
}

// A student with a manager, a curriculum read from its stored copy, and a session restored
// from cached copies (the service is out of reach), enrolled or not.
class DownloadScreensTest : public ::testing::Test, protected test::TempSecureStore {
protected:
    // The store has to be initialised before any helper writes to it, and the manager, the session
    // and the curriculum all read their saved state from it.
    void SetUp() override { QCoro::waitFor(secure.init()); }
    void TearDown() override
    {
        // The held transfers end and are waited for: none is left suspended after the test.
        if (manager)
            QCoro::waitFor(manager->shutdown());
        // Both controllers were given the manager as a plain pointer through context(), so they
        // must be gone before the manager is destroyed.
        courseController.reset();
        storedController.reset();
        manager.reset();
    }

    // Stores the entries (with files, since the manager drops an entry without one) and
    // starts the manager on them.
    void startManager(const QList<DownloadItem> &entries)
    {
        // The index is a JSON array put together by hand. A size above 1 means an entry already
        // follows the bracket, so the comma goes only between entries: none gives "[]", two give
        // "[a,b]".
        QByteArray index = "[";
        for (const DownloadItem &item : entries) {
            QDir().mkpath(QFileInfo(item.localEncPath).path());
            QFile file(item.localEncPath);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(2048, 'x'));
            if (index.size() > 1)
                index += ',';
            index += item.toJsonText();
        }
        index += ']';
        // The index must be in the store before init() runs, since the manager takes its entries
        // from there. The size check at the end would catch an entry that was dropped or not
        // readable.
        QCoro::waitFor(secure.write(QString::fromLatin1(keys::offlineDownloadIndex), QString::fromUtf8(index)));
        auto fake = std::make_unique<HeldTransfers>();
        // The plain pointer is taken before ownership moves into the manager. It is valid only as
        // long as that manager lives, and a second call of startManager() replaces both.
        transfers = fake.get();
        manager = std::make_unique<DownloadManager>(secure, devices, std::move(fake), dir.path());
        QCoro::waitFor(manager->init());
        ASSERT_EQ(manager->items().size(), entries.size());
    }

    // Writes token, user and entitlements first and only then checks the session, which is
    // restored from them. It may be called again in the same test with another value, which is how
    // access granted later is played. The assertions only leave this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void signIn(bool withAccess)
    {
        const auto write = [&](const char *name, const QJsonObject &json) {
            QCoro::waitFor(secure.write(QString::fromLatin1(name), QString::fromUtf8(QJsonDocument(json).toJson())));
        };
        QCoro::waitFor(secure.write(QString::fromLatin1(keys::authToken), QStringLiteral("token")));
        write(keys::cachedUser,
              UserModel{QStringLiteral("u1"), QStringLiteral("Asha"), QStringLiteral("a@b.c"), {}, {}}.toJson());
        EntitlementsModel access;
        access.hasOfflineDrmAccess = withAccess;
        write(keys::cachedEntitlements, access.toJson());
        ASSERT_TRUE(QCoro::waitFor(auth.checkAuthSession()));
        ASSERT_EQ(auth.isEnrolled(), withAccess);
    }

    // Replaces the stored curriculum and loads it. The order matters: with the service out of
    // reach, the stored copy is the only source of modules.
    void useModules(const QList<ModuleItem> &modules)
    {
        QCoro::waitFor(
            secure.write(QString::fromLatin1(keys::cachedCurriculum), QString::fromUtf8(modulesToJson(modules))));
        QCoro::waitFor(curriculum.loadCurriculum());
        ASSERT_EQ(curriculum.modules().size(), modules.size());
    }

    // Reads the manager's pointer at the moment of the call. course() and stored() call this once,
    // when they build their controller, so startManager() has to come before the first use of
    // either; otherwise the controller would keep a null manager.
    DownloadsContext context() { return {ScreenContext{&curriculum, &auth, &preferences, nullptr, {}}, manager.get()}; }
    // Built on first use and then reused, so a signal spy attached to it keeps watching the same
    // object for the whole test.
    CourseDownloadsController &course()
    {
        if (!courseController) {
            courseController = std::make_unique<CourseDownloadsController>();
            courseController->setContext(context());
        }
        return *courseController;
    }
    DownloadsController &stored()
    {
        if (!storedController) {
            storedController = std::make_unique<DownloadsController>();
            storedController->setContext(context());
        }
        return *storedController;
    }
    static QVariantList videoMaps(const QList<VideoItem> &videos)
    {
        QVariantList list;
        for (const VideoItem &v : videos)
            list << ModuleListModel::videoMap(v);
        return list;
    }
    // Gives the event loop 20 turns of at least 1 ms each, enough for a cancelled transfer to end
    // and a waiting one to start. It waits for no condition, so it is also used to show that
    // nothing happens.
    void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoro::waitFor(nextTurn());
    }

    // The members are built in this order and destroyed in reverse. The curriculum and the session
    // both take the service object, so it is declared ahead of them, and the controllers come
    // after the manager they point to. The unreachable address makes the cached copies the source
    // of all data.
    ApiService api{secure, ApiService::Options{test::unreachableUrl()}};
    CurriculumProvider curriculum{api, secure, devices};
    AuthProvider auth{api, secure, devices, QStringLiteral("Fallback")};
    // Not owned: the manager holds the object. It is kept here so that tests can read or clear the
    // list of started files.
    HeldTransfers *transfers = nullptr;
    std::unique_ptr<DownloadManager> manager;
    std::unique_ptr<CourseDownloadsController> courseController;
    std::unique_ptr<DownloadsController> storedController;
};

} // namespace

TEST(DownloadScreenRules, LessonActionForEveryStatus)
{
    using A = LessonAction;
    // The status alone does not decide the action. The same queued entry gives Running while the
    // manager is working on it and Resume when it is not. An empty status stands for a lesson
    // without an entry, and idle and failed offer the same Download as that.
    const struct {
        std::optional<DownloadStatus> status;
        bool running;
        LessonAction action;
    } cases[] = {
        {std::nullopt, false, A::Download},
        {idle, false, A::Download},
        {failed, false, A::Download},
        {queued, true, A::Running},
        {downloading, true, A::Running},
        {paused, false, A::Resume},
        {completed, false, A::PlayOffline},
        // Left queued or downloading by an earlier run: nothing runs that a pause could stop.
        {queued, false, A::Resume},
        {downloading, false, A::Resume},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lessonActionFor(c.status, c.running), c.action)
            << (c.status ? downloadStatusName(*c.status).toStdString() : "none") << " running " << c.running;
    }
}

TEST(DownloadScreenRules, DownloadingLineAndMegabytes)
{
    const struct {
        double progress;
        const char *speed;
        const char *line;
    } lines[] = {
        // No speed measured yet (a transfer just started or resumed): no empty brackets.
        {0.0, "", "Downloading: 0%"},
        {0.35, "", "Downloading: 35%"},
        {0.999, "1.5 MB/s", "Downloading: 99% (1.5 MB/s)"}, // truncated, never rounded up to done
        {0.5, "300 KB/s", "Downloading: 50% (300 KB/s)"},
        {1.0, "", "Downloading: 100%"},
    };
    for (const auto &c : lines)
        EXPECT_EQ(downloadingLine(c.progress, QString::fromUtf8(c.speed)), QString::fromUtf8(c.line));
    // 1048576 + 104858 bytes is just over 1.1 times 1048576, so it shows as "1.1". A negative
    // count is shown as zero, not with a minus sign.
    EXPECT_EQ(megabytesText(0), QStringLiteral("0.0"));
    EXPECT_EQ(megabytesText(1048576 + 104858), QStringLiteral("1.1"));
    EXPECT_EQ(megabytesText(-5), QStringLiteral("0.0"));
}

// The line under a lesson's title tells how far each kind of unfinished entry got.
TEST(DownloadScreenRules, TheLineOfEveryUnfinishedEntry)
{
    // Starts from a common entry and overrides only what the line depends on. The running flag is
    // no part of the entry: it is passed to lessonLine() separately, since a saved status can't
    // tell whether a transfer is alive.
    const auto make = [](DownloadStatus status, double progress, qint64 done, qint64 total, const char *speed = "",
                         int retryIn = 0) {
        DownloadItem item = entry(QStringLiteral("m"), QStringLiteral("1"), status, QStringLiteral("/x"));
        item.progress = progress;
        item.downloadedBytes = done;
        item.totalBytes = total;
        item.speedText = QString::fromLatin1(speed);
        item.retryInSeconds = retryIn;
        return item;
    };
    const qint64 MiB = 1048576;
    // Several cases pin which fact wins. A queued entry says only "Queued" even with 20% on disk,
    // and a retry countdown of 12 replaces the percentage. Without a known total there is no
    // share, just the megabytes. A downloading entry that isn't running reads as paused. One byte
    // over 3.5 MB still shows 3.5. Stored and failed entries have no line.
    const struct {
        const char *name;
        DownloadItem item;
        bool running;
        const char *line;
    } cases[] = {
        {"downloading, no speed yet", make(downloading, 0.35, 35 * MiB / 10, 10 * MiB), true, "Downloading: 35%"},
        {"downloading", make(downloading, 0.35, 35 * MiB / 10, 10 * MiB, "1.2 MB/s"), true,
         "Downloading: 35% (1.2 MB/s)"},
        {"waiting in the queue", make(queued, 0.0, 0, 0), true, "Queued"},
        {"waiting in the queue with a partial file", make(queued, 0.2, 2 * MiB, 10 * MiB), true, "Queued"},
        {"waiting for the connection", make(downloading, 0.35, 35 * MiB / 10, 10 * MiB, "", 12), true,
         "Waiting for the connection\u2026 retrying in 12s"},
        {"paused", make(paused, 0.35, 35 * MiB / 10 + 1, 10 * MiB), false, "Paused: 35% (3.5 of 10.0 MB)"},
        {"paused, length unknown", make(paused, 0.0, 3 * MiB, 0), false, "Paused: 3.0 MB"},
        {"left downloading by an earlier run", make(downloading, 0.5, 5 * MiB, 10 * MiB), false,
         "Paused: 50% (5.0 of 10.0 MB)"},
        {"stored", make(completed, 1.0, 10 * MiB, 10 * MiB), false, ""},
        {"failed", make(failed, 0.4, 4 * MiB, 10 * MiB), false, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lessonLine(c.item, c.running), QString::fromUtf8(c.line)) << c.name;
}

// "Download Chapter" is offered while a lesson of the chapter is not stored; a chapter stored
// whole, or one without lessons (a "coming soon" chapter), offers nothing.
TEST(DownloadScreenRules, WhatAChapterHeaderOffers)
{
    // The empty chapter is the edge case: "all lessons stored" would hold trivially for it, yet
    // both flags must be false. A lesson on its way counts as not stored, so the offer stays until
    // the last one is completed.
    const struct {
        const char *name;
        QList<std::optional<DownloadStatus>> lessons;
        bool download;
        bool allStored;
    } cases[] = {
        {"no lessons", {}, false, false},
        {"all stored", {completed, completed}, false, true},
        {"one not stored", {completed, std::nullopt}, true, false},
        {"one paused", {paused, completed}, true, false},
        {"one on its way", {downloading, completed}, true, false},
    };
    for (const auto &c : cases) {
        const ChapterOffer offer = chapterOfferFor(c.lessons);
        EXPECT_EQ(offer.download, c.download) << c.name;
        EXPECT_EQ(offer.allStored, c.allStored) << c.name;
    }
}

TEST(DownloadScreenRules, StoredLessonFromTheCurriculumOrBuiltFromItsEntry)
{
    const QList<ModuleItem> modules{
        {"basics", "Stock Market Basics", 1, {video("basics", "1")}},
        // Two modules may share a key: the lesson is looked for in each.
        {"ta", "TA part 1", 1, {video("ta", "t1")}},
        {"ta", "TA part 2", 1, {video("ta", "t2")}},
    };
    const StoredLesson found = storedLessonFor(modules, entry("ta", "t2", completed, "/x"));
    EXPECT_TRUE(found.fromCurriculum);
    EXPECT_EQ(found.module.title, QStringLiteral("TA part 2"));
    EXPECT_EQ(found.video.streamUrl, QStringLiteral("/st?t2"));

    // An entry the curriculum doesn't list is built the same way whether other modules are loaded
    // or none are. The module title is the key in capitals, "options" giving "OPTIONS", and the
    // module contains just this lesson. Both addresses stay empty.
    for (const QList<ModuleItem> &curriculum : {modules, QList<ModuleItem>{}}) {
        const StoredLesson built = storedLessonFor(curriculum, entry("options", "o7", completed, "/x"));
        EXPECT_FALSE(built.fromCurriculum);
        EXPECT_EQ(built.video.id, QStringLiteral("o7"));
        EXPECT_EQ(built.video.title, QStringLiteral("Stored o7"));
        EXPECT_EQ(built.video.filename, QStringLiteral("o7.mp4"));
        EXPECT_EQ(built.video.durationSeconds, 95);
        EXPECT_EQ(built.video.moduleKey, QStringLiteral("options"));
        EXPECT_TRUE(built.video.downloadUrl.isEmpty());
        EXPECT_TRUE(built.video.streamUrl.isEmpty());
        EXPECT_EQ(built.module.key, QStringLiteral("options"));
        EXPECT_EQ(built.module.title, QStringLiteral("OPTIONS"));
        EXPECT_EQ(built.module.totalVideos, 1);
        ASSERT_EQ(built.module.videos.size(), 1);
        EXPECT_EQ(built.module.videos.first().id, QStringLiteral("o7"));
    }
}

TEST_F(DownloadScreensTest, ChapterStartsOnlyWhatIsNeitherStoredNorRunning)
{
    const QString folder = dir.path();
    ASSERT_NO_FATAL_FAILURE(signIn(true));
    ASSERT_NO_FATAL_FAILURE(
        startManager({entry("m", "done", completed, folder), entry("m", "held", paused, folder),
                      entry("m", "broke", failed, folder), entry("m", "left", downloading, folder)}));
    // One that runs now: started before the chapter is.
    course().download(ModuleListModel::videoMap(video("m", "busy")));
    ASSERT_TRUE(manager->isTransferRunning(QStringLiteral("m_busy")));
    // Cleared so that the list from here on holds only what the chapter starts, not the file of
    // the lesson started by hand.
    transfers->started.clear();

    // The spy is attached after the single download above, which sends a notice of its own.
    // Attached earlier, it would count that one too and the size check below would fail.
    QSignalSpy notices(&course(), &CourseDownloadsController::notice);
    const QList<VideoItem> lessons{video("m", "done"), video("m", "held"), video("m", "broke"),
                                   video("m", "busy"), video("m", "left"), video("m", "new")};
    // Six lessons are passed and four are counted: "done" is stored and "busy" is running, which
    // leaves "held", "broke", "left" and "new". The count includes those that must wait for a free
    // place.
    EXPECT_EQ(course().downloadChapter(videoMaps(lessons), QStringLiteral("Momentum")), 4);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().at(0).toString(), QStringLiteral("Downloading 4 lectures in \"Momentum\"..."));
    EXPECT_EQ(notices.first().at(2).toInt(), 3000);
    settle();
    // The paused and failed ones go on with their files; the one an earlier run left
    // "downloading" starts again; the running one is not started a second time. Three
    // transfer at once: the last two wait their turn, in the order they were asked.
    EXPECT_EQ(transfers->started, (QStringList{"m_held.enc", "m_broke.enc"}));
    // Running here covers waiting as well: "left" and "new" have not reached the transfer layer
    // yet, but the manager already counts them. Hence the line "Queued" for "left", although its
    // saved status was downloading.
    for (const char *key : {"m_held", "m_broke", "m_left", "m_new", "m_busy"})
        EXPECT_TRUE(manager->isTransferRunning(QString::fromLatin1(key))) << key;
    EXPECT_EQ(course().lessonState(QStringLiteral("m"), QStringLiteral("left")).value("line").toString(),
              QStringLiteral("Queued"));
    // Each pause frees one of the three places, and the longest waiting lesson takes it. Pausing
    // "busy" lets "left" start, and pausing "held" lets "new" start.
    course().pause(QStringLiteral("m"), QStringLiteral("busy"));
    settle();
    EXPECT_EQ(transfers->started, (QStringList{"m_held.enc", "m_broke.enc", "m_left.enc"}));
    course().pause(QStringLiteral("m"), QStringLiteral("held"));
    settle();
    EXPECT_EQ(transfers->started, (QStringList{"m_held.enc", "m_broke.enc", "m_left.enc", "m_new.enc"}));
    // By now "broke", "left" and "new" hold all three places, so these two go back to waiting.
    // That still counts as on their way, so the chapter call that follows finds nothing to start
    // and returns 0.
    course().resume(ModuleListModel::videoMap(video("m", "busy")));
    course().resume(ModuleListModel::videoMap(video("m", "held")));

    // Now all of them are stored or on their way: none starts, and the notice does not
    // claim they are all downloaded.
    EXPECT_EQ(course().downloadChapter(videoMaps(lessons), QStringLiteral("Momentum")), 0);
    EXPECT_EQ(notices.last().at(0).toString(),
              QStringLiteral("Every lecture in \"Momentum\" is already downloaded or downloading."));
    // A chapter stored whole says so, and its header no longer offers the download.
    EXPECT_EQ(course().downloadChapter(videoMaps({video("m", "done")}), QStringLiteral("Momentum")), 0);
    EXPECT_EQ(notices.last().at(0).toString(), QStringLiteral("All lectures in \"Momentum\" are already downloaded!"));
    const QVariantMap storedWhole = course().chapterState(videoMaps({video("m", "done")}));
    EXPECT_FALSE(storedWhole.value("offerDownload").toBool());
    EXPECT_TRUE(storedWhole.value("allStored").toBool());
    EXPECT_TRUE(course().chapterState(videoMaps(lessons)).value("offerDownload").toBool());
    // A chapter without lessons offers nothing and claims nothing.
    const int before = int(notices.size());
    EXPECT_EQ(course().downloadChapter({}, QStringLiteral("Live Sessions (coming soon)")), 0);
    EXPECT_EQ(notices.size(), before);
    EXPECT_FALSE(course().chapterState({}).value("offerDownload").toBool());
    EXPECT_FALSE(course().chapterState({}).value("allStored").toBool());
}

TEST_F(DownloadScreensTest, WithoutAccessDownloadsAskForEnrolmentWhileExistingEntriesStillWork)
{
    const QString folder = dir.path();
    ASSERT_NO_FATAL_FAILURE(signIn(false));
    ASSERT_NO_FATAL_FAILURE(startManager({entry("m", "held", paused, folder)}));
    QSignalSpy asked(&course(), &CourseDownloadsController::enrolmentRequired);
    QSignalSpy notices(&course(), &CourseDownloadsController::notice);
    EXPECT_FALSE(course().enrolled());

    course().download(ModuleListModel::videoMap(video("m", "new")));
    // Without access the result is -1, distinct from the 0 that means nothing was left to start.
    // The whole chapter is turned down, including "held", which could be resumed on its own. Each
    // of the two attempts asks for enrolment once.
    EXPECT_EQ(course().downloadChapter(videoMaps({video("m", "new"), video("m", "held")}), QStringLiteral("M")), -1);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(notices.isEmpty());
    // The wait comes first so that a transfer started by mistake would have had time to show up in
    // the list.
    settle();
    EXPECT_TRUE(transfers->started.isEmpty());
    EXPECT_FALSE(manager->getItem(QStringLiteral("m"), QStringLiteral("new")));

    // Resume, pause and cancel of an entry that exists need no access.
    course().resume(ModuleListModel::videoMap(video("m", "held")));
    ASSERT_TRUE(manager->isTransferRunning(QStringLiteral("m_held")));
    EXPECT_EQ(course().lessonState(QStringLiteral("m"), QStringLiteral("held")).value("action").toInt(),
              int(LessonAction::Running));
    course().pause(QStringLiteral("m"), QStringLiteral("held"));
    EXPECT_EQ(manager->getItem(QStringLiteral("m"), QStringLiteral("held"))->status, paused);
    // Lets the paused transfer notice its cancelled handle and end before the entry itself is
    // cancelled. The wait after the cancel does the same for the removal of the entry.
    settle();
    course().cancel(QStringLiteral("m"), QStringLiteral("held"));
    settle();
    EXPECT_FALSE(manager->getItem(QStringLiteral("m"), QStringLiteral("held")));
    EXPECT_EQ(asked.size(), 2);

    // Access granted later: the screen hears of it, and a download starts with its notice.
    QSignalSpy enrolled(&course(), &CourseDownloadsController::enrolledChanged);
    ASSERT_NO_FATAL_FAILURE(signIn(true));
    EXPECT_FALSE(enrolled.isEmpty());
    course().download(ModuleListModel::videoMap(video("m", "new")));
    // This is the first notice of the whole test, so the resume, pause and cancel above sent none.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().at(0).toString(), QStringLiteral("Downloading \"Lesson new\"..."));
    EXPECT_EQ(notices.first().at(2).toInt(), 2000);
    EXPECT_TRUE(manager->isTransferRunning(QStringLiteral("m_new")));
}

TEST_F(DownloadScreensTest, ARunningLessonBeforeAnyProgressShowsAnEndlessRingAndZeroPercent)
{
    ASSERT_NO_FATAL_FAILURE(signIn(true));
    ASSERT_NO_FATAL_FAILURE(startManager({}));
    course().download(ModuleListModel::videoMap(video("m", "1")));
    // The transfer's first piece came with an unknown total: no share is measured yet.
    const QVariantMap state = course().lessonState(QStringLiteral("m"), QStringLiteral("1"));
    EXPECT_EQ(state.value("action").toInt(), int(LessonAction::Running));
    EXPECT_EQ(state.value("status").toString(), QStringLiteral("downloading"));
    EXPECT_TRUE(state.value("indeterminate").toBool());
    EXPECT_EQ(state.value("line").toString(), QStringLiteral("Downloading: 0%"));

    // A lesson without an entry still gets a usable state: the Download action, empty texts and no
    // ring. The caller needs no special case for it.
    const QVariantMap none = course().lessonState(QStringLiteral("m"), QStringLiteral("2"));
    EXPECT_EQ(none.value("action").toInt(), int(LessonAction::Download));
    EXPECT_EQ(none.value("status").toString(), QString());
    EXPECT_EQ(none.value("line").toString(), QString());
    EXPECT_FALSE(none.value("indeterminate").toBool());
}

TEST_F(DownloadScreensTest, StoredLessonsSummaryPlayAndDeleteAlsoWhenTheirModuleIsGone)
{
    const QString folder = dir.path();
    ASSERT_NO_FATAL_FAILURE(signIn(true));
    ASSERT_NO_FATAL_FAILURE(startManager({}));
    EXPECT_EQ(stored().count(), 0);
    EXPECT_EQ(stored().storageUsed(), QStringLiteral("0.0"));
    EXPECT_TRUE(stored().storedLessons().isEmpty());
    // The unit is chosen from the bytes before rounding. One byte under 1 GB is still given in
    // megabytes, and 1023.999999 rounds to "1024.0 MB". A free space of 0 is a real value and is
    // shown, while -1 gives an empty text.
    const struct {
        qint64 free;
        const char *shown;
    } disks[] = {
        {5LL << 30, "5.0 GB"}, {(1LL << 30) - 1, "1024.0 MB"}, {812LL << 20, "812.0 MB"}, {0, "0.0 MB"}, {-1, ""}};
    for (const auto &disk : disks) {
        manager->setFreeSpaceProbe([&](const QString &) { return disk.free; });
        Q_EMIT manager->downloadsChanged(); // the disk is read again with each change of the downloads
        EXPECT_EQ(stored().freeSpace(), QString::fromLatin1(disk.shown)) << disk.free;
    }
    // The next startManager() destroys the manager this controller points to. Dropping the
    // controller here makes the following stored() build one on the new manager.
    storedController.reset();

    ASSERT_NO_FATAL_FAILURE(useModules({{"basics", "Stock Market Basics", 1, {video("basics", "1")}}}));
    ASSERT_NO_FATAL_FAILURE(
        startManager({entry("basics", "1", completed, folder), entry("gone", "g1", completed, folder),
                      entry("basics", "2", paused, folder)}));
    // The paused entry is left out of both the count and the sum: two completed entries of 3.1 MB
    // make "6.2", although the paused one has the same total size.
    EXPECT_EQ(stored().count(), 2);
    EXPECT_EQ(stored().storageUsed(), QStringLiteral("6.2"));
    ASSERT_EQ(stored().storedLessons().size(), 2);
    EXPECT_EQ(stored().storedLessons().at(1).value<DownloadItem>().videoId, QStringLiteral("g1"));

    // The signal carries the lesson, its module and two flags, in that order. The calls below are
    // read by those positions.
    QSignalSpy opened(&stored(), &DownloadsController::openPlayer);
    stored().play(QStringLiteral("basics"), QStringLiteral("1"));
    stored().play(QStringLiteral("gone"), QStringLiteral("g1"));
    ASSERT_EQ(opened.size(), 2);
    // The curriculum's own lesson, with its addresses, and its module.
    EXPECT_EQ(opened.at(0).at(0).toMap().value("streamUrl").toString(), QStringLiteral("/st?1"));
    EXPECT_EQ(opened.at(0).at(1).toMap().value("title").toString(), QStringLiteral("Stock Market Basics"));
    // Built from the entry; the player decides between the stored copy and the service.
    EXPECT_EQ(opened.at(1).at(0).toMap().value("id").toString(), QStringLiteral("g1"));
    EXPECT_EQ(opened.at(1).at(0).toMap().value("moduleKey").toString(), QStringLiteral("gone"));
    EXPECT_EQ(opened.at(1).at(1).toMap().value("title").toString(), QStringLiteral("GONE"));
    for (const auto &call : opened) {
        EXPECT_FALSE(call.at(2).toBool()) << "isOfflineMode";
        EXPECT_FALSE(call.at(3).toBool()) << "forceOnline";
    }

    // A transfer starting and moving on leaves the stored cards alone.
    QSignalSpy changed(&stored(), &DownloadsController::storedChanged);
    course().download(ModuleListModel::videoMap(video("basics", "3")));
    ASSERT_TRUE(manager->isTransferRunning(QStringLiteral("basics_3")));
    settle();
    EXPECT_EQ(changed.count(), 0);
    stored().remove(QStringLiteral("gone"), QStringLiteral("g1"));
    settle();
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/secure_videos/gone_g1.enc")));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(stored().count(), 1);
    EXPECT_EQ(stored().storageUsed(), QStringLiteral("3.1"));
}

TEST_F(DownloadScreensTest, ASearchLeavingOneModuleNumbersItOneWithOnlyItsMatchingLessons)
{
    // The helper's title "Lesson r2" would not match the search, so this one lesson gets a title
    // that does.
    VideoItem stops = video("risk", "r2");
    stops.title = QStringLiteral("Placing a Stop-Loss");
    ASSERT_NO_FATAL_FAILURE(useModules({{"basics", "Basics", 2, {video("basics", "1"), video("basics", "2")}},
                                        {"risk", "Risk", 2, {video("risk", "r1"), stops}}}));
    // The query is in lower case while the title has "Stop-", so the match must ignore case. No
    // other title here contains it, and the module "basics" therefore drops out completely.
    curriculum.setSearchQuery(QStringLiteral("stop-"));
    const ModuleListModel *listed = curriculum.filteredModulesModel();
    ASSERT_EQ(listed->count(), 1);
    const QModelIndex first = listed->index(0);
    // Risk is second in the curriculum, but the number follows the position in the filtered list.
    // The lesson count likewise comes from the list shown: 1, though the module declares 2.
    EXPECT_EQ(listed->data(first, ModuleListModel::NumberRole).toInt(), 1);
    EXPECT_EQ(listed->data(first, ModuleListModel::TitleRole).toString(), QStringLiteral("Risk"));
    const QVariantList videos = listed->data(first, ModuleListModel::VideosRole).toList();
    ASSERT_EQ(videos.size(), 1);
    EXPECT_EQ(videos.first().toMap().value("id").toString(), QStringLiteral("r2"));
    EXPECT_EQ(listed->data(first, ModuleListModel::VideoCountRole).toInt(), 1)
        << "\"{count} Videos\" counts the listed lessons";
}
