#include "core/StorageKeys.h"
#include "offline/DownloadManager.h"
#include "support/Await.h"
#include "support/LessonFiles.h"
#include "support/TempSecureStore.h"
#include "support/WarningLog.h"

#include <QAbstractItemModelTester>
#include <QCoroTimer>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// Awaiting the timer gives control back to the event loop for at least `ms` milliseconds, which
// lets the manager and other pending coroutines run. The timer lives in the coroutine frame, so it
// stays valid while the coroutine is suspended.
QCoro::Task<> nextTurn(int ms = 1)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// A transfer that writes `size` bytes in chunks, one chunk per turn of the loop, and
// records how many transfers write each file at once.
class FakeOfflineApi final : public OfflineApi {
public:
    qint64 size = 200000;
    int chunks = 4;
    bool licenseOk = true;
    int stallAfter = -1;         // chunks written before the transfer waits for a cancel
    std::function<void()> fault; // run before the first byte: may throw what a transfer throws
    // One for each coming transfer, in turn: run before the first byte, or once the first
    // chunk is written (a line that drops mid-lesson).
    QList<std::function<void()>> failuresBefore;
    QList<std::function<void()>> failuresMidway;
    QHash<QString, std::function<void()>> faultFor; // by file name, before the first byte
    QStringList started;                            // file names, in start order

    int licenseCalls = 0;
    int transfers = 0;
    QHash<QString, int> writers;
    // The highest number of transfers that had one and the same file in hand at one time. It stays
    // 1 however many transfers follow each other, and goes to 2 as soon as two overlap on a path.
    int mostWriters = 0;

    QCoro::Task<ApiResponse<DrmLicenseModel>> getDrmLicense(QString, QString, QString) override
    {
        // Counted before the wait below, so a test that sees the count rise knows the request is
        // under way and its answer still to come. ALicenceArrivingAfterSignOutIsNotStored relies
        // on this order.
        ++licenseCalls;
        co_await nextTurn();
        if (!licenseOk)
            co_return ApiResponse<DrmLicenseModel>::failure(QStringLiteral("Offline access is not part of your plan"));
        DrmLicenseModel license;
        // AFinishedFileMustBeLongerThan102400Bytes looks for this text in the store to tell that
        // the licence was written there.
        license.keyEnvelope = QStringLiteral("lvk1.x");
        co_return ApiResponse<DrmLicenseModel>::ok(license);
    }

    QCoro::Task<> downloadEncryptedVideo(std::shared_ptr<CancelHandle> handle, QString, ProgressCallback onProgress,
                                         QString filePath, WriteCheck beforeWriting) override
    {
        ++transfers;
        started << QFileInfo(filePath).fileName();
        mostWriters = std::max(mostWriters, ++writers[filePath]);
        const auto release = qScopeGuard([&] { --writers[filePath]; });
        co_await nextTurn();
        if (fault)
            fault();
        if (const auto own = faultFor.value(QFileInfo(filePath).fileName()))
            own();
        if (!failuresBefore.isEmpty())
            failuresBefore.takeFirst()();
        std::function<void()> midway = failuresMidway.isEmpty() ? nullptr : failuresMidway.takeFirst();
        // As the real transfer: the length is known, the file not yet opened.
        if (beforeWriting)
            beforeWriting(size - QFileInfo(filePath).size());
        QFile file(filePath);
        if (!file.open(QIODevice::Append))
            throw std::runtime_error("cannot open");
        const qint64 step = size / chunks;
        int written_chunks = 0;
        for (qint64 written = file.size(); written < size;) {
            while (written_chunks == stallAfter && !handle->isCancelled())
                co_await nextTurn();
            co_await nextTurn();
            if (handle->isCancelled())
                throw TransferCancelled();
            const qint64 n = std::min(step + 1, size - written);
            file.write(QByteArray(n, 'e'));
            written += n;
            ++written_chunks;
            file.flush();
            onProgress(written, size);
            if (midway && written < size)
                std::exchange(midway, nullptr)();
        }
    }
};

class DownloadManagerTest : public ::testing::Test, protected test::TempSecureStore {
protected:
    DownloadManagerTest()
    {
        QCoro::waitFor(secure.init());
        make();
    }
    ~DownloadManagerTest() override { stop(); }
    // A manager ends as the program ends it: its transfers are ended and waited for, so that
    // nothing of it is left waiting when the next one starts or the test is over.
    void stop()
    {
        if (manager)
            QCoro::waitFor(manager->shutdown());
        manager.reset();
    }
    void make()
    {
        stop();
        auto fake = std::make_unique<FakeOfflineApi>();
        api = fake.get();
        manager = std::make_unique<DownloadManager>(secure, devices, std::move(fake), dir.path());
    }
    static OfflineLesson lesson(const QString &subject = QStringLiteral("basics"),
                                const QString &id = QStringLiteral("1"))
    {
        return {id,
                subject,
                QStringLiteral("Lesson ") + id,
                id + QStringLiteral(".mp4"),
                30,
                QStringLiteral("/api/v1/app/drm/download?subject=") + subject + QStringLiteral("&videoId=") + id};
    }
    // Runs the loop until the condition holds (bounded, so a broken manager fails, not hangs).
    static void waitUntil(const std::function<bool()> &condition)
    {
        for (int i = 0; i < 5000 && !condition(); ++i)
            QCoro::waitFor(nextTurn());
        ASSERT_TRUE(condition());
    }
    QString path(const QString &key) const
    {
        return dir.path() + QStringLiteral("/secure_videos/") + key + QStringLiteral(".enc");
    }
    void storeIndex(const QByteArray &json)
    {
        QCoro::waitFor(secure.write(QString::fromLatin1(keys::offlineDownloadIndex), QString::fromUtf8(json)));
    }

    FakeOfflineApi *api = nullptr;
    std::unique_ptr<DownloadManager> manager;
};

} // namespace

TEST(SpeedSamplerTest, SpeedTexts)
{
    const struct {
        qint64 bytes, ms;
        const char *text; // nullptr: too early, no sample
    } cases[] = {
        {900 * 1024, 400, nullptr},
        {900 * 1024, 499, nullptr},
        {900 * 1024, 600, "1.5 MB/s"},
        {300 * 1024, 1000, "300 KB/s"},
        {1024 * 1024, 1000, "1024 KB/s"},
        {1025 * 1024, 1000, "1.0 MB/s"},
        {0, 500, "0 KB/s"},
    };
    for (const auto &c : cases) {
        SpeedSampler sampler;
        sampler.reset(1000, 10000);
        const auto text = sampler.sample(1000 + c.bytes, 10000 + c.ms);
        if (c.text)
            EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.bytes << " in " << c.ms;
        else
            EXPECT_FALSE(text) << c.bytes << " in " << c.ms;
    }
}

// The ids name the stored file "{subject}_{videoId}.enc": refused are those that would leave
// the folder, and those that Windows cannot take in a file name or takes for a device.
TEST(LessonIdTest, IdsThatWouldLeaveTheFolderOrAreNoWindowsFileNameAreRefused)
{
    for (const QString &id :
         {QStringLiteral("1"), QStringLiteral("ta-01"), QStringLiteral("a.b"), QStringLiteral("risk_management"),
          QStringLiteral("c"), QStringLiteral("a b"), QStringLiteral("console"), QStringLiteral("nul_1"),
          QStringLiteral("com10"), QStringLiteral("lpt"), QStringLiteral("auxiliary.txt"), QStringLiteral("x.con"),
          QStringLiteral("prn-notes"), QStringLiteral("é.1")})
        EXPECT_TRUE(isSafeLessonId(id)) << id.toStdString();
    for (const QString &id :
         {QStringLiteral("../x"), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("a\\b"),
          QStringLiteral("C:x"), QStringLiteral("z:"), QString(QStringLiteral("a")) + QChar(u'\0'),
          // characters Windows refuses in a file name
          QStringLiteral("a:b"), QStringLiteral("a*b"), QStringLiteral("a?b"), QStringLiteral("a\"b"),
          QStringLiteral("a<b"), QStringLiteral("a>b"), QStringLiteral("a|b"), QStringLiteral("a\tb"),
          QStringLiteral("a\nb"), QString(QStringLiteral("a")) + QChar(0x01),
          QString(QStringLiteral("a")) + QChar(0x1f),
          // a name that Windows cuts at its end
          QStringLiteral("lesson."), QStringLiteral("lesson "), QStringLiteral("1 ."),
          // device names, in any case, also with an extension or spaces before it
          QStringLiteral("CON"), QStringLiteral("con"), QStringLiteral("Prn"), QStringLiteral("aux"),
          QStringLiteral("NUL"), QStringLiteral("nul.txt"), QStringLiteral("NUL.tar.gz"), QStringLiteral("nul .x"),
          QStringLiteral("com1"), QStringLiteral("COM9"), QStringLiteral("Com0"), QStringLiteral("lpt1"),
          QStringLiteral("LPT9.log"), QStringLiteral("com\u00b9"), QStringLiteral("LPT\u00b3")})
        EXPECT_FALSE(isSafeLessonId(id)) << id.toStdString();
}

TEST_F(DownloadManagerTest, UnsafeIdsGiveAFailedEntryAndWriteNothing)
{
    // Each pair has one bad half, twice the subject and once the id, so both are checked. The
    // refusal still leaves an entry, which gives the list something to show, but comes before the
    // licence request: both counters stay at 0.
    const QPair<QString, QString> ids[] = {{QStringLiteral(".."), QStringLiteral("evil")},
                                           {QStringLiteral("nul.txt"), QStringLiteral("1")},
                                           {QStringLiteral("basics"), QStringLiteral("a:stream")}};
    for (const auto &[subject, id] : ids) {
        QCoro::waitFor(manager->startDownload(lesson(subject, id)));
        const auto item = manager->getItem(subject, id);
        ASSERT_TRUE(item) << id.toStdString();
        EXPECT_EQ(item->status, DownloadStatus::failed) << id.toStdString();
    }
    EXPECT_EQ(api->licenseCalls + api->transfers, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/.._evil.enc")));
    EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/secure_videos")).isEmpty());
}

TEST_F(DownloadManagerTest, WithoutADocumentsFolderNothingIsStored)
{
    auto fake = std::make_unique<FakeOfflineApi>();
    FakeOfflineApi *calls = fake.get();
    // The fake moves into this second manager, so `calls` is the way left to read its counters.
    DownloadManager homeless(secure, devices, std::move(fake), QString());
    QCoro::waitFor(homeless.startDownload(lesson()));
    EXPECT_EQ(homeless.getItem(QStringLiteral("basics"), QStringLiteral("1"))->status, DownloadStatus::failed);
    EXPECT_EQ(calls->licenseCalls + calls->transfers, 0);
    // A missing base path joined with "/secure_videos" would name a folder at the root of the file
    // system. This makes sure that none was created there.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/secure_videos")));
}

TEST_F(DownloadManagerTest, AFinishedFileMustBeLongerThan102400Bytes)
{
    for (const qint64 size : {qint64(102400), qint64(102401)}) {
        make();
        api->size = size;
        const QString id = QString::number(size);
        QSignalSpy changes(manager.get(), &DownloadManager::downloadsChanged);
        QCoro::waitFor(manager->startDownload(lesson(QStringLiteral("basics"), id)));
        const auto item = manager->getItem(QStringLiteral("basics"), id);
        ASSERT_TRUE(item);
        const bool complete = size > DownloadManager::kMinimumLessonBytes;
        EXPECT_EQ(item->status, complete ? DownloadStatus::completed : DownloadStatus::failed) << size;
        EXPECT_EQ(QFileInfo::exists(path(item->key())), complete) << size;
        EXPECT_EQ(item->downloadedAt.has_value(), complete);
        EXPECT_TRUE(item->license) << "the licence record is kept";
        EXPECT_FALSE(manager->isTransferRunning(item->key()));
        EXPECT_EQ(item->localEncPath, path(item->key()));
        // init, queued, downloading, end (progress reports come within 500 ms: no speed yet)
        EXPECT_EQ(changes.count(), 4);
    }
    const auto stored = QCoro::waitFor(
        secure.read(keys::drmLicense(QStringLiteral("basics"), QStringLiteral("102401"))));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(QStringLiteral("lvk1.x")));
}

TEST_F(DownloadManagerTest, IndexSurvivesARestartAndDropsEntriesWithoutFiles)
{
    QCoro::waitFor(manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    QCoro::waitFor(manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("2"))));
    // Removed behind the manager's back, so the saved index still lists lesson 1. The check
    // against the disk happens when the next manager reads the index.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("basics_1"))));

    make();
    QSignalSpy changes(manager.get(), &DownloadManager::downloadsChanged);
    QCoro::waitFor(manager->init());
    // The second call must do nothing: reading the index again would notify a second time and
    // could overwrite entries that changed since.
    QCoro::waitFor(manager->init());
    EXPECT_EQ(changes.count(), 1) << "notified once, at the end of the first init";
    EXPECT_FALSE(manager->getItem(QStringLiteral("basics"), QStringLiteral("1")));
    EXPECT_TRUE(manager->isDownloaded(QStringLiteral("basics"), QStringLiteral("2")));
    // Just the 200000 bytes of lesson 2, the fake's default size. The dropped entry no longer
    // counts.
    EXPECT_EQ(manager->totalDownloadedSizeBytes(), 200000);
}

TEST_F(DownloadManagerTest, IndexReadingRules)
{
    const QString file = path(QStringLiteral("basics_1"));
    QDir().mkpath(QFileInfo(file).path());
    test::writeFile(file, QByteArray(10, 'x'));
    const QByteArray entry = R"({"videoId":"1","subject":"basics","localEncPath":")" + file.toUtf8()
                             + R"(","downloadedBytes":5000,"totalBytes":0})";
    const QByteArray second = R"({"videoId":"2","subject":"basics","status":"paused","progress":0.5,"localEncPath":")"
                              + file.toUtf8() + R"("})";
    const struct {
        QByteArray index;
        QStringList keys;
    } cases[] = {
        {"", {}},
        {"not json", {}},
        {"[" + entry + "," + second + "]", {"basics_1", "basics_2"}},
        {"[" + entry + ",{\"totalBytes\":\"12\"}," + second + "]", {"basics_1"}}, // keeps what came before
        {"{\"a\":1}", {}},
    };
    for (const auto &c : cases) {
        storeIndex(c.index);
        make();
        QCoro::waitFor(manager->init());
        EXPECT_TRUE(manager->isInitialized());
        QStringList keys;
        for (const DownloadItem &item : manager->items())
            keys << item.key();
        EXPECT_EQ(keys, c.keys) << c.index.constData();
    }
    storeIndex("[" + entry + "," + second + "]");
    make();
    QCoro::waitFor(manager->init());
    const auto first = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
    EXPECT_EQ(first->status, DownloadStatus::completed) << "a missing status reads as completed";
    EXPECT_EQ(first->progress, 1.0);
    EXPECT_EQ(manager->totalDownloadedSizeBytes(), 5000) << "downloadedBytes counts when the total is 0";
    EXPECT_EQ(manager->completedDownloads().size(), 1);
}

TEST_F(DownloadManagerTest, OperationsThatChangeNothing)
{
    QCoro::waitFor(manager->startDownload(lesson()));
    ASSERT_TRUE(manager->isDownloaded(QStringLiteral("basics"), QStringLiteral("1")));
    const int transfers = api->transfers;
    QSignalSpy changes(manager.get(), &DownloadManager::downloadsChanged);

    QCoro::waitFor(manager->startDownload(lesson()));                      // completed: logged only
    manager->pauseDownload(QStringLiteral("basics"), QStringLiteral("1")); // no running transfer
    QCoro::waitFor(manager->deleteDownload(QStringLiteral("basics"), QStringLiteral("nope")));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(api->transfers, transfers);
    EXPECT_TRUE(manager->isDownloaded(QStringLiteral("basics"), QStringLiteral("1")));
}

TEST_F(DownloadManagerTest, AFailedLicenceDoesNotStopTheDownload)
{
    api->licenseOk = false;
    QCoro::waitFor(manager->startDownload(lesson()));
    const auto item = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
    EXPECT_EQ(item->status, DownloadStatus::completed);
    EXPECT_FALSE(item->license);
}

// The student signs out while the licence request of a download is on its way: the answer
// belongs to them and must not land in the store the next student signs in to.
TEST_F(DownloadManagerTest, ALicenceArrivingAfterSignOutIsNotStored)
{
    // A QCoro task runs at once up to its first wait, without being awaited. Keeping it in a
    // variable lets the test act in the middle of the download and collect its end later.
    auto task = manager->startDownload(lesson());
    waitUntil([&] { return api->licenseCalls == 1; });
    manager->forgetStudent();
    QCoro::waitFor(std::move(task));
    EXPECT_FALSE(QCoro::waitFor(secure.read(keys::drmLicense(QStringLiteral("basics"), QStringLiteral("1")))));
    EXPECT_FALSE(manager->getItem(QStringLiteral("basics"), QStringLiteral("1")));
    EXPECT_EQ(api->transfers, 0) << "the transfer of a student who left does not start";
}

TEST_F(DownloadManagerTest, PauseKeepsThePartialFileAndTheNextStartContinuesIt)
{
    api->chunks = 10;
    // Ten chunks are 20001 bytes each, so the transfer holds at 60003 of 200000. However late the
    // pause comes, the lesson cannot be finished before it.
    api->stallAfter = 3;
    auto task = manager->startDownload(lesson());
    waitUntil([&] { return QFileInfo(path(QStringLiteral("basics_1"))).size() > 0; });
    manager->pauseDownload(QStringLiteral("basics"), QStringLiteral("1"));
    // The pause shows at once, before the loop has turned: the status is paused and no transfer
    // counts as running, although the coroutine has yet to notice the cancel and close its file.
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->status, DownloadStatus::paused);
    EXPECT_FALSE(manager->isTransferRunning(QStringLiteral("basics_1")));
    QCoro::waitFor(std::move(task));
    const qint64 partial = QFileInfo(path(QStringLiteral("basics_1"))).size();
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, api->size);
    // Checked again after the task has ended, since the cancelled transfer leaves by an exception,
    // and that must not turn the paused entry into a failed one.
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->status, DownloadStatus::paused);

    // The next transfer counts its chunks from 0, so with the old value it would stop again after
    // three and the start would not return.
    api->stallAfter = -1;
    QCoro::waitFor(manager->startDownload(lesson()));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("basics_1"))).size(), api->size);
    EXPECT_TRUE(manager->isDownloaded(QStringLiteral("basics"), QStringLiteral("1")));
}

TEST_F(DownloadManagerTest, NeverTwoTransfersForOneFile)
{
    api->chunks = 20;
    api->stallAfter = 2;
    // A second start while the first runs is ignored; a start after a pause waits until the
    // paused transfer has closed its file.
    auto first = manager->startDownload(lesson());
    auto second = manager->startDownload(lesson());
    waitUntil([&] { return QFileInfo(path(QStringLiteral("basics_1"))).size() > 0; });
    manager->pauseDownload(QStringLiteral("basics"), QStringLiteral("1"));
    api->stallAfter = -1;
    // Called right after the pause with no turn of the loop in between, so the first transfer
    // still has the file open. This start has to wait for it, and the fourth must be ignored
    // although no byte of the third has moved.
    auto third = manager->startDownload(lesson());
    auto fourth = manager->startDownload(lesson());
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(third));
    QCoro::waitFor(std::move(fourth));
    EXPECT_EQ(api->mostWriters, 1);
    // Four starts give two transfers: the first and the third. `mostWriters` shows that these two
    // did not overlap, which the final file size alone would not prove.
    EXPECT_EQ(api->transfers, 2);
    EXPECT_TRUE(manager->isDownloaded(QStringLiteral("basics"), QStringLiteral("1")));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("basics_1"))).size(), api->size);
}

TEST_F(DownloadManagerTest, DeleteStopsTheTransferThenRemovesFileLicenceAndEntry)
{
    api->chunks = 20;
    api->stallAfter = 2;
    auto task = manager->startDownload(lesson());
    waitUntil([&] { return QFileInfo(path(QStringLiteral("basics_1"))).size() > 0; });
    // Returns once the transfer has let go of the file and the file is gone. Removing it earlier
    // would fail on a system that does not delete open files, or let the transfer write on.
    QCoro::waitFor(manager->deleteDownload(QStringLiteral("basics"), QStringLiteral("1")));
    QCoro::waitFor(std::move(task));
    EXPECT_FALSE(manager->getItem(QStringLiteral("basics"), QStringLiteral("1")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("basics_1"))));
    EXPECT_FALSE(QCoro::waitFor(secure.read(keys::drmLicense(QStringLiteral("basics"), QStringLiteral("1")))));

    make();
    QCoro::waitFor(manager->init());
    EXPECT_TRUE(manager->items().isEmpty()) << "the saved index no longer has it";
}

TEST_F(DownloadManagerTest, ProgressGivesASpeedAtMostTwiceASecond)
{
    // Every clock reading is 300 ms after the one before: the first sample of a pair is too
    // early (no notification), the second measures 600 ms.
    qint64 now = 0;
    manager->setClock([&] { return now += 300; });
    api->size = 2 * 1024 * 1024;
    api->chunks = 4;
    QStringList speeds;
    QObject::connect(manager.get(), &DownloadManager::downloadsChanged, [&] {
        // The first notification comes from init, when the lesson has no entry yet. The check
        // leaves it out, so the list starts with the queued state.
        if (const auto item = manager->getItem(QStringLiteral("basics"), QStringLiteral("1")))
            speeds << item->speedText;
    });
    QCoro::waitFor(manager->startDownload(lesson()));
    // queued, downloading, two measured reports of 1 MiB in 600 ms, the end.
    EXPECT_EQ(speeds, (QStringList{"", "", "1.7 MB/s", "1.7 MB/s", ""}));
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->downloadedBytes, api->size);
}

namespace {

// The rows as the model reports them, by key, in order.
QStringList keysOf(const DownloadListModel &model)
{
    QStringList keys;
    for (int row = 0; row < model.rowCount(); ++row)
        keys << model.data(model.index(row), DownloadListModel::roleOf("key")).toString();
    return keys;
}

QStringList keysOf(const QList<DownloadItem> &items)
{
    QStringList keys;
    for (const DownloadItem &item : items)
        keys << item.key();
    return keys;
}

} // namespace

// The downloads list through a student's whole use of it, watched by Qt's model tester:
// entries read at start, a download, a pause and its restart, a delete, and a sign-out.
TEST_F(DownloadManagerTest, TheListPassesTheModelTesterThroughEveryChange)
{
    QCoro::waitFor(manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    QCoro::waitFor(manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("2"))));
    make();
    // Created before the tester, which already checks the model while it is constructed, so
    // warnings from that moment are caught too. Both are attached before init, so that the tester
    // also sees the saved entries arrive.
    test::WarningLog log("qt.modeltest"); // the tester writes each fault it finds as a warning
    QAbstractItemModelTester tester(manager->itemModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
    DownloadListModel &model = *manager->itemModel();
    const auto sameAsTheManager = [&](const char *step) {
        EXPECT_EQ(keysOf(model), keysOf(manager->items())) << step;
        EXPECT_EQ(model.count(), manager->items().size()) << step;
    };

    QCoro::waitFor(manager->init());
    sameAsTheManager("read at start");
    api->chunks = 10;
    api->stallAfter = 3;
    auto task = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("3")));
    waitUntil([&] { return QFileInfo(path(QStringLiteral("basics_3"))).size() > 0; });
    manager->pauseDownload(QStringLiteral("basics"), QStringLiteral("3"));
    QCoro::waitFor(std::move(task));
    sameAsTheManager("paused");
    api->stallAfter = -1;
    QCoro::waitFor(manager->restartDownload(lesson(QStringLiteral("basics"), QStringLiteral("3"))));
    sameAsTheManager("restarted");
    QCoro::waitFor(manager->deleteDownload(QStringLiteral("basics"), QStringLiteral("1")));
    sameAsTheManager("deleted");
    EXPECT_EQ(keysOf(model), (QStringList{"basics_2", "basics_3"}));
    manager->forgetStudent();
    EXPECT_EQ(model.rowCount(), 0);
    // Compared with an empty list instead of checking a count, so a failure prints the tester's
    // own messages.
    EXPECT_EQ(log.lines, std::vector<std::string>{});
}

// A new entry inserts its row, a deleted one removes it, and a change of one entry names its
// row and the roles that changed; the list is only reset when the student signs out.
TEST_F(DownloadManagerTest, TheListChangesOneRowAtATime)
{
    DownloadListModel &model = *manager->itemModel();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QStringList statusChanges; // "row:status" as the model tells them
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &first, const QModelIndex &last, const QList<int> &roles) {
                         EXPECT_EQ(first.row(), last.row()) << "one row at a time";
                         EXPECT_FALSE(roles.isEmpty()) << "the changed roles are named";
                         if (roles.contains(DownloadListModel::roleOf("status")))
                             statusChanges << QString::number(first.row()) + QLatin1Char(':')
                                                  + model.data(first, DownloadListModel::roleOf("status")).toString();
                     });

    QCoro::waitFor(manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    api->size = 1000; // too short: the file is refused
    QCoro::waitFor(manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("2"))));
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[1][1].toInt(), 1);
    EXPECT_EQ(statusChanges, (QStringList{"0:downloading", "0:completed", "1:downloading", "1:failed"}));

    QCoro::waitFor(manager->deleteDownload(QStringLiteral("basics"), QStringLiteral("1")));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(keysOf(model), QStringList{"basics_2"});
    EXPECT_EQ(reset.count(), 0);

    manager->forgetStudent();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
}

// The bytes of a running transfer reach the list with each new speed (at most twice a
// second), and the last ones at the latest with the end of the transfer.
TEST_F(DownloadManagerTest, TransferProgressReachesTheListWithEachSpeed)
{
    qint64 now = 0;
    manager->setClock([&] { return now += 300; }); // as in ProgressGivesASpeedAtMostTwiceASecond
    api->size = 2 * 1024 * 1024;
    api->chunks = 4;
    DownloadListModel &model = *manager->itemModel();
    QList<qint64> announcedBytes;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &first, const QModelIndex &, const QList<int> &roles) {
                         if (roles.contains(DownloadListModel::roleOf("downloadedBytes"))) {
                             EXPECT_TRUE(roles.contains(DownloadListModel::roleOf("progress")));
                             announcedBytes
                                 << model.data(first, DownloadListModel::roleOf("downloadedBytes")).toLongLong();
                         }
                     });
    QCoro::waitFor(manager->startDownload(lesson()));
    const qint64 twoChunks = 2 * (api->size / api->chunks + 1);
    EXPECT_EQ(announcedBytes, (QList<qint64>{twoChunks, api->size}));
    EXPECT_EQ(model.data(model.index(0), DownloadListModel::roleOf("progress")).toDouble(), 1.0);
}

// Each field of an entry under its own role, the same as the entry a screen looks up.
TEST_F(DownloadManagerTest, TheListHasARoleForEveryFieldOfAnEntry)
{
    QCoro::waitFor(manager->startDownload(lesson()));
    const DownloadListModel &model = *manager->itemModel();
    const QVariant entry = model.entry(QStringLiteral("basics"), QStringLiteral("1"));
    ASSERT_TRUE(entry.canConvert<DownloadItem>());
    const DownloadItem item = entry.value<DownloadItem>();
    const struct {
        const char *role;
        QVariant value;
    } cases[] = {
        {"videoId", QStringLiteral("1")},
        {"subject", QStringLiteral("basics")},
        {"title", QStringLiteral("Lesson 1")},
        {"filename", QStringLiteral("1.mp4")},
        {"durationSeconds", 30},
        {"status", QStringLiteral("completed")},
        {"progress", 1.0},
        {"downloadedBytes", api->size},
        {"totalBytes", api->size},
        {"localEncPath", path(QStringLiteral("basics_1"))},
        {"downloadedAt", *item.downloadedAt},
        {"speedText", QString()},
        {"errorText", QString()},
        {"retryInSeconds", 0},
        {"sizeFormatted", QStringLiteral("0.2 MB")},
        {"key", QStringLiteral("basics_1")},
    };
    const QHash<int, QByteArray> names = model.roleNames();
    EXPECT_EQ(names.size(), int(std::size(cases)));
    for (const auto &c : cases) {
        const int role = DownloadListModel::roleOf(c.role);
        EXPECT_EQ(names.value(role), QByteArray(c.role));
        EXPECT_EQ(model.data(model.index(0), role), c.value) << c.role;
    }
    EXPECT_TRUE(model.entry(QStringLiteral("basics"), QStringLiteral("2")).isNull()) << "no entry: null";
}

namespace {

constexpr qint64 kMiB = 1 << 20;

} // namespace

// Before the first byte is written the disk must hold what is left of the lesson plus the
// margin; otherwise the entry fails with a reason the student can act on, and the screens
// hear of it. The figure named as needed is the margin included: what must be free.
TEST_F(DownloadManagerTest, ALessonTheDiskCannotTakeFailsWithItsReason)
{
    const qint64 margin = DownloadManager::kFreeSpaceMarginBytes;
    const qint64 size = 200000;
    const struct {
        const char *name;
        qint64 onDisk;         // a partial file left by an earlier transfer
        qint64 free;           // -1: the system cannot tell
        const char *errorText; // nullptr: the lesson is stored
    } cases[] = {
        {"room for all", 0, 100 * kMiB, nullptr},
        {"room for exactly the lesson and the margin", 0, size + margin, nullptr},
        {"one byte short", 0, size + margin - 1,
         "Not enough free space for \"Lesson 1\" (64.2 MB needed, 64.2 MB free)"},
        {"a small disk", 0, 10 * kMiB, "Not enough free space for \"Lesson 1\" (64.2 MB needed, 10.0 MB free)"},
        {"a full disk", 0, 0, "Not enough free space for \"Lesson 1\" (64.2 MB needed, 0.0 MB free)"},
        {"free space unknown", 0, -1, nullptr},
        {"a resume needs room for the rest only", 150000, 50000 + margin, nullptr},
        {"a resume one byte short", 150000, 50000 + margin - 1,
         "Not enough free space for \"Lesson 1\" (64.0 MB needed, 64.0 MB free)"},
    };
    for (const auto &c : cases) {
        storeIndex(""); // each case starts without an entry
        make();
        api->size = size;
        QStringList probed;
        manager->setFreeSpaceProbe([&](const QString &folder) {
            probed << folder;
            return c.free;
        });
        QFile::remove(path(QStringLiteral("basics_1")));
        if (c.onDisk > 0) {
            QDir().mkpath(dir.path() + QStringLiteral("/secure_videos"));
            test::writeFile(path(QStringLiteral("basics_1")), QByteArray(c.onDisk, 'e'));
        }
        QSignalSpy failed(manager.get(), &DownloadManager::downloadFailed);
        QCoro::waitFor(manager->startDownload(lesson()));
        const auto item = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
        ASSERT_TRUE(item) << c.name;
        EXPECT_FALSE(probed.isEmpty()) << c.name;
        for (const QString &folder : probed)
            EXPECT_EQ(folder, dir.path() + QStringLiteral("/secure_videos")) << c.name;
        if (!c.errorText) {
            EXPECT_EQ(item->status, DownloadStatus::completed) << c.name;
            EXPECT_EQ(item->errorText, QString()) << c.name;
            EXPECT_EQ(failed.count(), 0) << c.name;
            continue;
        }
        const QString reason = QString::fromUtf8(c.errorText);
        EXPECT_EQ(item->status, DownloadStatus::failed) << c.name;
        EXPECT_EQ(item->errorText, reason) << c.name;
        ASSERT_EQ(failed.count(), 1) << c.name;
        EXPECT_EQ(failed[0][0].toString(), QStringLiteral("basics_1")) << c.name;
        EXPECT_EQ(failed[0][1].toString(), reason) << c.name;
        EXPECT_TRUE(item->license) << c.name << ": the licence comes first and is kept for the next attempt";
        EXPECT_EQ(manager->itemModel()->data(manager->itemModel()->index(0), DownloadListModel::roleOf("errorText")),
                  reason)
            << c.name;
        EXPECT_FALSE(manager->isTransferRunning(QStringLiteral("basics_1"))) << c.name;
    }
}

// Every way a transfer fails leaves a reason on the entry: the free-space one in its own
// words, the others after "Download failed: ".
TEST_F(DownloadManagerTest, EveryFailureLeavesAReason)
{
    const struct {
        const char *name;
        std::function<void(FakeOfflineApi &)> setUp;
        const char *errorText;
    } cases[] = {
        {"the connection drops",
         [](FakeOfflineApi &a) { a.fault = [] { throw TransferError("Connection closed after 10 of 20 bytes"); }; },
         "Download failed: Connection closed after 10 of 20 bytes"},
        {"the server refuses",
         [](FakeOfflineApi &a) {
             a.fault = [] { throw std::runtime_error("Server returned HTTP 404 while downloading video payload"); };
         },
         "Download failed: Server returned HTTP 404 while downloading video payload"},
        {"the file is too short", [](FakeOfflineApi &a) { a.size = 1000; },
         "Download failed: the lesson file came in too short"},
    };
    for (const auto &c : cases) {
        storeIndex("");
        make();
        c.setUp(*api);
        QFile::remove(path(QStringLiteral("basics_1")));
        QSignalSpy failed(manager.get(), &DownloadManager::downloadFailed);
        QCoro::waitFor(manager->startDownload(lesson()));
        const auto item = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->status, DownloadStatus::failed) << c.name;
        EXPECT_EQ(item->errorText, QString::fromUtf8(c.errorText)) << c.name;
        ASSERT_EQ(failed.count(), 1) << c.name;
        EXPECT_EQ(failed[0][1].toString(), QString::fromUtf8(c.errorText)) << c.name;
    }
    // A pause is no failure.
    make();
    api->stallAfter = 1;
    QSignalSpy failed(manager.get(), &DownloadManager::downloadFailed);
    auto task = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("2")));
    waitUntil([&] { return QFileInfo(path(QStringLiteral("basics_2"))).size() > 0; });
    manager->pauseDownload(QStringLiteral("basics"), QStringLiteral("2"));
    QCoro::waitFor(std::move(task));
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("2"))->errorText, QString());
    EXPECT_EQ(failed.count(), 0);
}

// The reason is for the screens only: the stored index keeps its format, a restarted app
// shows no old reason, and starting the lesson again clears it before anything else.
TEST_F(DownloadManagerTest, TheReasonIsShownButNeverStored)
{
    manager->setFreeSpaceProbe([](const QString &) { return 10 * kMiB; });
    QCoro::waitFor(manager->startDownload(lesson()));
    const QString reason = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->errorText;
    ASSERT_TRUE(reason.startsWith(QStringLiteral("Not enough free space"))) << reason.toStdString();

    const auto index = QCoro::waitFor(secure.read(QString::fromLatin1(keys::offlineDownloadIndex)));
    ASSERT_TRUE(index);
    EXPECT_FALSE(index->contains(QStringLiteral("errorText"))) << index->toStdString();
    // Looks for the words as well as for the field name, so the reason cannot slip into the index
    // under another name.
    EXPECT_FALSE(index->contains(QStringLiteral("free space"))) << index->toStdString();
    EXPECT_EQ(DownloadItem::fromJson(QJsonObject{{QStringLiteral("errorText"), reason}}).errorText, QString())
        << "not read from a stored entry either";

    // A partial file keeps the entry across a restart (a fresh refusal leaves none).
    test::writeFile(path(QStringLiteral("basics_1")), QByteArray(1000, 'e'));
    make();
    QCoro::waitFor(manager->init());
    auto restored = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->status, DownloadStatus::failed);
    EXPECT_EQ(restored->errorText, QString());

    // Set again because make() built a new manager, which asks the real file system until it is
    // given a probe.
    manager->setFreeSpaceProbe([](const QString &) { return 10 * kMiB; });
    QCoro::waitFor(manager->startDownload(lesson()));
    ASSERT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->errorText, reason);
    QStringList shownWhileRunning;
    QObject::connect(manager.get(), &DownloadManager::downloadsChanged, [&] {
        const auto item = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
        shownWhileRunning << item->statusName() + QLatin1Char(':') + item->errorText;
    });
    manager->setFreeSpaceProbe([](const QString &) { return 100 * kMiB; });
    QCoro::waitFor(manager->startDownload(lesson()));
    // The old reason is gone with the first notification, queued, so no screen shows a waiting
    // lesson with the error of the last attempt.
    EXPECT_EQ(shownWhileRunning, (QStringList{"queued:", "downloading:", "completed:"}));
}

TEST_F(DownloadManagerTest, FreeSpaceIsThatOfTheStorageFolder)
{
    EXPECT_EQ(manager->freeSpaceBytes(), -1) << "no folder before init";
    QCoro::waitFor(manager->init());
    EXPECT_GT(manager->freeSpaceBytes(), 0) << "the file system's own figure";
    QString asked;
    // From here on the probe's answer replaces the file system's. The value is read as a Qt
    // property, which is how QML would get it, and the probe must be given the same folder that
    // storageFolder() names.
    manager->setFreeSpaceProbe([&](const QString &folder) {
        asked = folder;
        return 123 * kMiB;
    });
    EXPECT_EQ(manager->property("freeSpaceBytes").toLongLong(), 123 * kMiB);
    EXPECT_EQ(asked, manager->storageFolder());

    DownloadManager homeless(secure, devices, std::make_unique<FakeOfflineApi>(), QString());
    homeless.setFreeSpaceProbe([](const QString &) { return 123 * kMiB; });
    QCoro::waitFor(homeless.init());
    // The probe would answer with a real figure, but without a folder there is nothing to ask
    // about, so the result stays -1.
    EXPECT_EQ(homeless.freeSpaceBytes(), -1) << "without a documents folder there is no storage folder";
}

// Whoever reads a lesson file (the player's stored-copy session) hears of its removal while
// the file is still there, for a deleted lesson and for a file that came in too short.
TEST_F(DownloadManagerTest, ARemovalIsAnnouncedWhileTheFileIsStillThere)
{
    QStringList announced;
    QObject::connect(manager.get(), &DownloadManager::removingFile, [&](const QString &file) {
        // Looks at the disk inside the handler, which runs directly within the emit, so it records
        // whether the file exists at the moment of the signal. A reader needs that moment to close
        // the file before it is deleted.
        announced << file + (QFileInfo::exists(file) ? QStringLiteral(" there") : QStringLiteral(" gone"));
    });
    QCoro::waitFor(manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    api->size = 1000;
    QCoro::waitFor(manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("2"))));
    // One entry exactly: the finished first lesson announces nothing, and the short second one is
    // announced before it is thrown away.
    EXPECT_EQ(announced, QStringList{path(QStringLiteral("basics_2")) + QStringLiteral(" there")});
    QCoro::waitFor(manager->deleteDownload(QStringLiteral("basics"), QStringLiteral("1")));
    // value(1) gives an empty string when the signal did not come, so the test fails with a
    // message instead of reading past the end of the list.
    EXPECT_EQ(announced.value(1), path(QStringLiteral("basics_1")) + QStringLiteral(" there"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("basics_1"))));
    QCoro::waitFor(manager->deleteDownload(QStringLiteral("basics"), QStringLiteral("2")));
    EXPECT_EQ(announced.size(), 2) << "an entry without a file removes nothing";
}

// Signing out takes the student's lesson files with their index: a stored one, the partial
// file of a transfer still running (once it has closed it) and a file no index lists any
// more. A student who signs in meanwhile keeps the file of the download they started.
TEST_F(DownloadManagerTest, SignOutRemovesTheLessonFilesOfTheStudentWhoLeft)
{
    QCoro::waitFor(manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    ASSERT_TRUE(QFileInfo::exists(path(QStringLiteral("basics_1"))));
    api->chunks = 10;
    api->stallAfter = 2;
    auto running = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("2")));
    waitUntil([&] { return QFileInfo(path(QStringLiteral("basics_2"))).size() > 0; });
    QFile orphan(path(QStringLiteral("gone_7")));
    ASSERT_TRUE(orphan.open(QIODevice::WriteOnly));
    orphan.write("left by an earlier index");
    orphan.close();
    QSignalSpy removing(manager.get(), &DownloadManager::removingFile);

    manager->forgetStudent();
    // The next student starts a download before the old transfer has closed its file.
    auto next = manager->startDownload(lesson(QStringLiteral("risk"), QStringLiteral("r1")));
    waitUntil([&] { return QFileInfo(path(QStringLiteral("risk_r1"))).size() > 0; });
    QCoro::waitFor(std::move(running));
    waitUntil([&] { return removing.count() == 3; });

    for (const char *key : {"basics_1", "basics_2", "gone_7"})
        EXPECT_FALSE(QFileInfo::exists(path(QString::fromLatin1(key)))) << key;
    QStringList announced;
    for (const auto &call : removing)
        announced << QFileInfo(call.at(0).toString()).fileName();
    announced.sort();
    EXPECT_EQ(announced, (QStringList{"basics_1.enc", "basics_2.enc", "gone_7.enc"}))
        << "the proxy hears of each first";
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("risk_r1")))) << "the new student's download is theirs";
    EXPECT_TRUE(manager->isTransferRunning(QStringLiteral("risk_r1")));
    manager->pauseDownload(QStringLiteral("risk"), QStringLiteral("r1"));
    QCoro::waitFor(std::move(next));
}

// -- queue and retries --
namespace {

// Short waits, so that the retries of a test take milliseconds.
DownloadManager::RetryPolicy quickRetries(qint64 giveUpAfterMs = 10000)
{
    DownloadManager::RetryPolicy policy;
    policy.delaysMs = {20, 30, 40};
    policy.thenEveryMs = 50;
    policy.giveUpAfterMs = giveUpAfterMs;
    return policy;
}

[[noreturn]] void dropTheLine()
{
    throw RetryableTransferError("Connection closed after 10 of 20 bytes");
}

} // namespace

// A line that drops mid-lesson three times: each try continues where the file ends, the
// entry stays downloading and says how long it waits, and the lesson ends stored, whole.
TEST_F(DownloadManagerTest, APassingFailureIsRetriedByItselfFromWhereTheFileEnds)
{
    manager->setRetryPolicy(quickRetries());
    api->failuresMidway = {dropTheLine, dropTheLine, dropTheLine};
    QStringList seen; // what the screens were told, each state once in a row
    QObject::connect(manager.get(), &DownloadManager::downloadsChanged, [&] {
        const auto item = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
        if (!item)
            return;
        const QString state = item->statusName()
                              + (item->retryInSeconds > 0
                                     ? QStringLiteral(" retry in ") + QString::number(item->retryInSeconds)
                                     : QString());
        if (seen.isEmpty() || seen.last() != state)
            seen << state;
    });
    QSignalSpy failed(manager.get(), &DownloadManager::downloadFailed);
    QCoro::waitFor(manager->startDownload(lesson()));
    const auto item = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
    EXPECT_EQ(item->status, DownloadStatus::completed);
    EXPECT_EQ(item->retryInSeconds, 0);
    EXPECT_EQ(QFileInfo(path(QStringLiteral("basics_1"))).size(), api->size) << "no byte twice, none left out";
    EXPECT_EQ(api->transfers, 4);
    EXPECT_EQ(api->licenseCalls, 1) << "the licence of the first try is kept";
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(seen,
              (QStringList{"queued", "downloading", "downloading retry in 1", "downloading", "downloading retry in 1",
                           "downloading", "downloading retry in 1", "downloading", "completed"}));
}

// A refusal that cannot pass fails at once: no second try.
TEST_F(DownloadManagerTest, ARefusalThatCannotPassFailsAtOnce)
{
    const struct {
        const char *name;
        std::function<void()> fault;
    } cases[] = {
        {"404", [] { throw std::runtime_error("Server returned HTTP 404 while downloading video payload"); }},
        {"403", [] { throw std::runtime_error("Server returned HTTP 403 while downloading video payload"); }},
        {"a wrong Content-Range",
         [] { throw std::runtime_error("The server answered from byte 4096 instead of byte 0"); }},
        {"no room", [] { throw NotEnoughSpace("Not enough free space"); }},
        {"not secure", [] { throw TransferError("The connection to the lesson server is not secure: x"); }},
    };
    for (const auto &c : cases) {
        make();
        manager->setRetryPolicy(quickRetries());
        api->fault = c.fault;
        QCoro::waitFor(manager->startDownload(lesson()));
        EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->status, DownloadStatus::failed)
            << c.name;
        EXPECT_EQ(api->transfers, 1) << c.name;
    }
}

// A failure that never passes is given up once the time for tries is spent, with its reason.
TEST_F(DownloadManagerTest, RetriesEndWhenTheirTimeIsSpent)
{
    manager->setRetryPolicy(quickRetries(170));
    api->fault = dropTheLine;
    QSignalSpy failed(manager.get(), &DownloadManager::downloadFailed);
    QCoro::waitFor(manager->startDownload(lesson()));
    const auto item = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
    EXPECT_EQ(item->status, DownloadStatus::failed);
    EXPECT_EQ(item->errorText, QStringLiteral("Download failed: Connection closed after 10 of 20 bytes"));
    EXPECT_EQ(item->retryInSeconds, 0);
    EXPECT_EQ(failed.count(), 1);
    // 20 + 30 + 40 + 50 = 140 ms of waits fit in 170, the next 50 does not.
    EXPECT_EQ(api->transfers, 5);
}

// The server's Retry-After is the wait, in place of the schedule's.
TEST_F(DownloadManagerTest, RetryAfterIsTheWait)
{
    DownloadManager::RetryPolicy policy = quickRetries();
    policy.delaysMs = {60000};
    manager->setRetryPolicy(policy);
    api->failuresBefore = {[] { throw RetryableTransferError("The server is busy (HTTP 429)", 300); }};
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(manager->startDownload(lesson()));
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->status, DownloadStatus::completed);
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 30000) << "not the schedule's minute";
}

// The network coming back ends the wait at once; a pause while waiting pauses the entry.
TEST_F(DownloadManagerTest, AWaitEndsWhenTheNetworkComesBackOrTheStudentPauses)
{
    DownloadManager::RetryPolicy policy = quickRetries(3600000);
    policy.delaysMs = {600000};
    manager->setRetryPolicy(policy);
    api->failuresBefore = {dropTheLine};
    auto first = manager->startDownload(lesson());
    waitUntil([&] { return manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->retryInSeconds == 600; });
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->status, DownloadStatus::downloading);
    EXPECT_TRUE(manager->isTransferRunning(QStringLiteral("basics_1")));
    manager->retryWaitingNow();
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->status, DownloadStatus::completed);

    api->failuresBefore = {dropTheLine};
    auto second = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("2")));
    waitUntil([&] { return manager->getItem(QStringLiteral("basics"), QStringLiteral("2"))->retryInSeconds > 0; });
    manager->pauseDownload(QStringLiteral("basics"), QStringLiteral("2"));
    QCoro::waitFor(std::move(second));
    const auto paused = manager->getItem(QStringLiteral("basics"), QStringLiteral("2"));
    EXPECT_EQ(paused->status, DownloadStatus::paused);
    EXPECT_EQ(paused->retryInSeconds, 0);
    EXPECT_EQ(api->transfers, 3);
}

// Ten lessons asked: three transfer, the rest wait as queued in the order asked; pausing one
// starts the next; a lesson streaming leaves one transfer; the limit is a setting.
TEST_F(DownloadManagerTest, AQueueOfTenLessons)
{
    api->stallAfter = 1;
    std::vector<QCoro::Task<>> starts;
    for (int i = 1; i <= 10; ++i)
        starts.push_back(manager->startDownload(lesson(QStringLiteral("basics"), QString::number(i))));
    const auto status = [&](int i) { return manager->getItem(QStringLiteral("basics"), QString::number(i))->status; };
    waitUntil([&] { return api->started.size() == 3; });
    EXPECT_EQ(api->started, (QStringList{"basics_1.enc", "basics_2.enc", "basics_3.enc"}));
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(status(i), i <= 3 ? DownloadStatus::downloading : DownloadStatus::queued) << i;
    EXPECT_EQ(manager->transfersHoldingASlot(), 3);

    manager->pauseDownload(QStringLiteral("basics"), QStringLiteral("2"));
    waitUntil([&] { return api->started.size() == 4; });
    EXPECT_EQ(api->started.last(), QStringLiteral("basics_4.enc"));
    EXPECT_EQ(status(2), DownloadStatus::paused);
    manager->pauseDownload(QStringLiteral("basics"), QStringLiteral("7")); // a queued one
    EXPECT_EQ(status(7), DownloadStatus::paused);

    // A lesson streams: the later two give way and wait again, first in line.
    manager->setStreaming(true);
    waitUntil([&] { return status(3) == DownloadStatus::queued && status(4) == DownloadStatus::queued; });
    EXPECT_EQ(status(1), DownloadStatus::downloading);
    EXPECT_EQ(manager->transfersHoldingASlot(), 1);
    manager->setStreaming(false);
    waitUntil([&] { return api->started.size() == 6; });
    EXPECT_EQ(api->started.mid(4), (QStringList{"basics_3.enc", "basics_4.enc"}));

    manager->setMaxParallelDownloads(99);
    EXPECT_EQ(manager->maxParallelDownloads(), DownloadManager::kMaxParallelDownloads);
    waitUntil([&] { return api->started.size() == 9; });
    EXPECT_EQ(api->started.mid(6), (QStringList{"basics_5.enc", "basics_6.enc", "basics_8.enc"}));
    EXPECT_EQ(manager->transfersHoldingASlot(), 6);
    EXPECT_EQ(status(9), DownloadStatus::queued);
    EXPECT_EQ(status(10), DownloadStatus::queued);
    EXPECT_EQ(api->mostWriters, 1);

    QCoro::waitFor(manager->shutdown());
    for (auto &task : starts)
        QCoro::waitFor(std::move(task));
}

// An app that closes (or crashes) with transfers under way: at the next sign-in the queued
// and downloading entries continue by themselves, the paused one stays paused.
TEST_F(DownloadManagerTest, TransfersUnderWayWhenTheAppClosedContinueAfterSignIn)
{
    api->stallAfter = 1;
    manager->setMaxParallelDownloads(1);
    auto running = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1")));
    auto queued = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("2")));
    auto paused = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("3")));
    waitUntil([&] { return QFileInfo(path(QStringLiteral("basics_1"))).size() > 0; });
    manager->pauseDownload(QStringLiteral("basics"), QStringLiteral("3"));
    QCoro::waitFor(std::move(paused));
    test::writeFile(path(QStringLiteral("basics_2")), QByteArray(10, 'e')); // its entry survives only with a file
    test::writeFile(path(QStringLiteral("basics_3")), QByteArray(10, 'e'));
    QCoro::waitFor(manager->shutdown());
    QCoro::waitFor(std::move(running));
    QCoro::waitFor(std::move(queued));

    make();
    QCoro::waitFor(manager->init());
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->status, DownloadStatus::downloading);
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("2"))->status, DownloadStatus::queued);
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("3"))->status, DownloadStatus::paused);
    QStringList asked;
    manager->continueInterrupted([&](const DownloadItem &item) -> std::optional<OfflineLesson> {
        asked << item.key();
        return lesson(item.subject, item.videoId);
    });
    EXPECT_EQ(asked, (QStringList{"basics_1", "basics_2"}));
    waitUntil([&] {
        return manager->isDownloaded(QStringLiteral("basics"), QStringLiteral("1"))
               && manager->isDownloaded(QStringLiteral("basics"), QStringLiteral("2"));
    });
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("3"))->status, DownloadStatus::paused);
    // Once continued, nothing is asked again.
    asked.clear();
    manager->continueInterrupted([&](const DownloadItem &item) -> std::optional<OfflineLesson> {
        asked << item.key();
        return std::nullopt;
    });
    EXPECT_TRUE(asked.isEmpty());
}

// A chapter download tells once when all its lessons are stored, or when one failed for good.
TEST_F(DownloadManagerTest, AChapterTellsWhenItIsDoneOrALessonFailed)
{
    QSignalSpy ready(manager.get(), &DownloadManager::chapterReady);
    QSignalSpy failed(manager.get(), &DownloadManager::chapterFailed);
    manager->startChapter(QStringLiteral("Stock Market Basics"),
                          {lesson(QStringLiteral("basics"), QStringLiteral("1")),
                           lesson(QStringLiteral("basics"), QStringLiteral("2")),
                           lesson(QStringLiteral("basics"), QStringLiteral("3"))});
    waitUntil([&] { return ready.count() == 1; });
    EXPECT_EQ(ready[0][0].toString(), QStringLiteral("Stock Market Basics"));
    EXPECT_EQ(ready[0][1].toInt(), 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(manager->isDownloaded(QStringLiteral("basics"), QString::number(i)));

    api->faultFor.insert(QStringLiteral("ta_2.enc"),
                         [] { throw std::runtime_error("Server returned HTTP 404 while downloading video payload"); });
    manager->startChapter(QStringLiteral("Technical Analysis"), {lesson(QStringLiteral("ta"), QStringLiteral("1")),
                                                                 lesson(QStringLiteral("ta"), QStringLiteral("2"))});
    waitUntil([&] { return failed.count() == 1 && manager->isDownloaded(QStringLiteral("ta"), QStringLiteral("1")); });
    EXPECT_EQ(failed[0][0].toString(), QStringLiteral("Technical Analysis"));
    EXPECT_EQ(failed[0][1].toString(), QStringLiteral("Lesson 2"));
    EXPECT_EQ(failed[0][2].toString(),
              QStringLiteral("Download failed: Server returned HTTP 404 while downloading video payload"));
    for (int i = 0; i < 20; ++i)
        QCoro::waitFor(nextTurn());
    EXPECT_EQ(ready.count(), 1) << "a chapter with a failed lesson is not also ready";
}

// After a resume the speed counts the bytes of this transfer only, not the part on disk.
TEST_F(DownloadManagerTest, TheSpeedOfAResumedTransferCountsOnlyItsOwnBytes)
{
    api->size = 400000;
    api->chunks = 4;
    QDir().mkpath(dir.path() + QStringLiteral("/secure_videos"));
    test::writeFile(path(QStringLiteral("basics_1")), QByteArray(200000, 'e'));
    qint64 now = 0;
    manager->setClock([&] { return now += 1000; }); // a second between two readings
    QStringList speeds;
    QObject::connect(manager.get(), &DownloadManager::downloadsChanged, [&] {
        const auto item = manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
        if (item && !item->speedText.isEmpty() && (speeds.isEmpty() || speeds.last() != item->speedText))
            speeds << item->speedText;
    });
    QCoro::waitFor(manager->startDownload(lesson()));
    ASSERT_FALSE(speeds.isEmpty());
    // 100001 bytes a second is 98 KB/s; counting the 200000 already there would make it 293.
    EXPECT_EQ(speeds.first(), QStringLiteral("98 KB/s"));
}
// -- end queue and retries --

namespace {

QCoro::Task<QStringList> lessonFilesAfter(QCoro::Task<> task, QString folder)
{
    co_await std::move(task);
    co_return QDir(folder).entryList({QStringLiteral("*.enc")}, QDir::Files);
}

} // namespace

// The program ends: every transfer ends and is waited for (its partial file closed and kept,
// its entry as it was so that it continues at the next start, the index saved), a start that
// was waiting for a closing transfer of its file is ended as well, and the files of a student
// who signed out are gone once shutdown returns.
TEST_F(DownloadManagerTest, ShutdownEndsEveryTransferAndWaitsUntilEachHasClosed)
{
    api->chunks = 10;
    api->stallAfter = 2;
    auto first = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1")));
    auto second = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("2")));
    waitUntil([&] {
        return QFileInfo(path(QStringLiteral("basics_1"))).size() > 0
               && QFileInfo(path(QStringLiteral("basics_2"))).size() > 0;
    });
    // Paused and started again at once: the new start waits for the first transfer to close.
    manager->pauseDownload(QStringLiteral("basics"), QStringLiteral("1"));
    auto again = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1")));
    QSignalSpy closed(manager.get(), &DownloadManager::transferClosed);

    QCoro::waitFor(manager->shutdown());
    EXPECT_TRUE(first.isReady());
    EXPECT_TRUE(second.isReady());
    EXPECT_TRUE(again.isReady()) << "the waiting start is ended too";
    EXPECT_FALSE(manager->isTransferRunning(QStringLiteral("basics_1")));
    EXPECT_FALSE(manager->isTransferRunning(QStringLiteral("basics_2")));
    EXPECT_EQ(closed.count(), 3) << "both transfers and the start that waited";
    for (const char *id : {"1", "2"}) {
        const auto item = manager->getItem(QStringLiteral("basics"), QString::fromLatin1(id));
        ASSERT_TRUE(item) << id;
        EXPECT_TRUE(item->status == DownloadStatus::downloading || item->status == DownloadStatus::queued)
            << id << ": kept under way, not " << int(item->status);
        const qint64 partial = QFileInfo(item->localEncPath).size();
        EXPECT_GT(partial, 0) << id;
        EXPECT_LT(partial, api->size) << id;
    }
    const auto index = QCoro::waitFor(secure.read(QString::fromLatin1(keys::offlineDownloadIndex)));
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->contains(QStringLiteral("basics_2.enc"))) << index->toStdString();

    // The student signs out while the program ends with a transfer running: shutdown returns
    // once their files are gone, which happens only after that transfer has closed its file.
    make();
    auto running = manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("2")));
    waitUntil([&] { return manager->isTransferRunning(QStringLiteral("basics_2")); });
    auto ending = manager->shutdown();
    manager->forgetStudent();
    // Read the moment shutdown returns, before anything else runs on the loop.
    const QStringList left = QCoro::waitFor(
        lessonFilesAfter(std::move(ending), dir.path() + QStringLiteral("/secure_videos")));
    EXPECT_TRUE(running.isReady());
    EXPECT_EQ(left.join(QStringLiteral(", ")).toStdString(), "");
}
