// Lesson downloads against the development service, with its faults; every finished file
// is opened with its licence's key envelope and compared with the source video.
#include "account/AuthProvider.h"
#include "core/ApiService.h"
#include "core/AppServices.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "course/CurriculumProvider.h"
#include "offline/DownloadManager.h"
#include "offline/DrmStreamProxy.h"
#include "offline/KeyEnvelope.h"
#include "platform/IniPreferenceStore.h"
#include "shell/LumivestaApp.h"
#include "support/Await.h"
#include "support/DevService.h"
#include "support/SignIn.h"
#include "support/FakeDeviceInfoSource.h"
#include "support/LessonFiles.h"
#include "support/TempAppServices.h"
#include "support/TempDir.h"

#include <QCoroProcess>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace lumivesta;

namespace {

// Each Client hands the same two values to its store, so one made later on the same folder can
// read what the first one wrote.
constexpr auto kPassphrase = "0123456789abcdefghijklmnopqr";
constexpr auto kSalt = "salt-of-21-characters";

// Lets the event loop run for about the given time. The timer is a local of the coroutine and
// lives in its frame until the wait is over.
QCoro::Task<> nextTurn(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Polls the condition between turns of the event loop, so transfers go on meanwhile. It returns
// without a word when the limit is reached, so a caller that depends on the condition has to check
// it again. The limit counts turns of at least 1 ms and not clock time, so the real wait can be
// longer.
void waitUntil(const std::function<bool()> &condition, int limitMs = 60000)
{
    for (int waited = 0; waited < limitMs && !condition(); waited += 1)
        QCoro::waitFor(nextTurn(1));
}

OfflineLesson lesson(const QString &subject, const QString &id)
{
    return {id,
            subject,
            QStringLiteral("Lesson ") + id,
            id + QStringLiteral(".mp4"),
            30,
            QStringLiteral("/api/v1/app/drm/download?subject=%1&videoId=%2").arg(subject, id)};
}

// A lesson server that names no length: 200 and the body, which ends as it closes the
// connection (as some proxies and servers send a file).
class LengthlessServer {
public:
    explicit LengthlessServer(QByteArray body) : m_body(std::move(body))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto head = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                    head->append(socket->readAll());
                    if (!head->contains("\r\n\r\n"))
                        return;
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
                    socket->write(m_body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/lesson.enc").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_body;
};

// The app's side of one computer: preferences, device identity, encrypted store, the
// service client, the manager. A second Client on the same folder is the app restarted.
struct Client {
    // The members build on one another from the top down: the store reads the device identity, the
    // service client uses the store, and the manager uses them all. The manager works in `folder`,
    // where lesson files go under secure_videos. Since preferences, session and index are in the
    // same folder, a second Client finds them without signing in again.
    Client(const QString &folder, const QUrl &baseUrl) : Client(folder, ApiService::Options{baseUrl}) {}
    Client(const QString &folder, const ApiService::Options &options)
        : store(folder + QStringLiteral("/prefs.ini")), devices(&source, &store),
          secure(&store, devices, QString::fromLatin1(kPassphrase), QString::fromLatin1(kSalt)), api(secure, options)
    {
        // The encrypted store has to be initialised before the sign-in, the service client and the
        // manager use it.
        QCoro::waitFor(secure.init());
        fingerprint = QCoro::waitFor(devices.getDeviceInfo()).deviceFingerprint;
        manager = std::make_unique<DownloadManager>(secure, devices, std::make_unique<OfflineApi>(api), folder);
    }

    void signIn(const char *email, const char *password)
    {
        test::signInWithEmail(api, secure, email, password, fingerprint);
    }

    // A missing entry gives a default-constructed item, so a test fails on its expectation and not
    // by reading an empty optional.
    DownloadItem item(const QString &subject, const QString &id) const
    {
        return manager->getItem(subject, id).value_or(DownloadItem{});
    }

    // The stored file decoded with the key from the entry's licence.
    QByteArray decoded(const QString &subject, const QString &id) const
    {
        // Follows the path a player takes: the fingerprint opens the licence's envelope, the
        // envelope gives the content key, and the key decrypts the file. A problem on the way
        // returns a short text, which can never equal the video it is compared with.
        const DownloadItem entry = item(subject, id);
        if (!entry.license)
            return "(no licence)";
        const QByteArray key = KeyEnvelope::open(entry.license->keyEnvelope, fingerprint).contentKey;
        const QByteArray file = test::readFile(entry.localEncPath);
        // The file starts with the 16-byte initialisation vector, followed by AES blocks of 16
        // bytes. 32 bytes are therefore the least that can be decrypted, and the slices below need
        // at least the first 16.
        if (file.size() < 32)
            return "(short file)";
        return crypto::aes256CbcDecrypt(key, file.first(16), file.sliced(16), true);
    }

    // The order of these members matters: each is constructed with references to ones above it,
    // and they are destroyed in reverse, so the manager goes first while everything it uses still
    // exists.
    test::FakeDeviceInfoSource source;
    IniPreferenceStore store;
    DeviceService devices;
    SecureStorageService secure;
    ApiService api;
    QString fingerprint;
    std::unique_ptr<DownloadManager> manager;
};

class OfflineDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_media = new test::TempDir;
        s_video = new QByteArray(test::makeLessonMp4(s_media->file(QStringLiteral("basics_1.mp4")), 10, 1200));
        for (const char *name :
             {"basics_2.mp4", "basics_3.mp4", "technical-analysis_ta-02.mp4", "technical-analysis_ta-03.mp4",
              "technical-analysis_ta-04.mp4", "risk-management_rm-01.mp4"})
            QFile::copy(s_media->file(QStringLiteral("basics_1.mp4")), s_media->file(QLatin1String(name)));
        // A long lesson, so that a transfer is still running when a test interrupts it.
        s_long = new QByteArray(QByteArray(48 << 20, Qt::Uninitialized));
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(s_long->data()), s_long->size() / 4);
        test::writeFile(s_media->file(QStringLiteral("technical-analysis_ta-01.mp4")), *s_long);
        QFile::copy(s_media->file(QStringLiteral("basics_1.mp4")),
                    s_media->file(QStringLiteral("risk-management_rm-02.mp4")));
    }
    static void TearDownTestSuite()
    {
        delete s_long;
        delete s_video;
        delete s_media;
    }

    OfflineDownloadTest() : service({QStringLiteral("--no-media"), QStringLiteral("--media-dir"), s_media->path()})
    {
        // The service member is already running here, since its address is needed for the client.
        client = std::make_unique<Client>(folder.path(), service.baseUrl());
        client->signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    }

    // Waits of a few tens of milliseconds in place of seconds and minutes.
    void quickRetries()
    {
        DownloadManager::RetryPolicy policy;
        policy.delaysMs = {50, 100, 150};
        policy.thenEveryMs = 200;
        policy.giveUpAfterMs = 60000;
        client->manager->setRetryPolicy(policy);
    }
    // Leaves a partial file of `bytes`: the transfer is cut there and paused while it waits
    // to try again.
    void leavePartialFile(const OfflineLesson &video, qint64 bytes)
    {
        cutNextDownloadAfter(bytes);
        auto task = client->manager->startDownload(video);
        waitUntil([&] { return client->item(video.subject, video.videoId).retryInSeconds > 0; });
        client->manager->pauseDownload(video.subject, video.videoId);
        QCoro::waitFor(std::move(task));
    }
    void cutNextDownloadAfter(qint64 bytes)
    {
        service.fault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/v1/app/drm/download")},
                                  {QStringLiteral("cutAfterBytes"), bytes},
                                  {QStringLiteral("times"), 1}});
    }
    // The app in a process of its own, on this test's folder, killed while it stores
    // technical-analysis/ta-01 (ChildThatDiesMidTransfer).
    void runAppKilledMidTransfer()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LV_OFFLINE_CHILD_FOLDER"), folder.path());
        env.insert(QStringLiteral("LV_OFFLINE_CHILD_SERVICE"), service.baseUrl().toString());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=OfflineDownloadTest.ChildThatDiesMidTransfer")});
        ASSERT_TRUE(QCoro::waitFor(qCoro(child).waitForFinished(std::chrono::seconds(120))));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().constData();
    }
    qint64 fileSize(const QString &key) const { return QFileInfo(lessonPath(key)).size(); }
    QString lessonPath(const QString &key) const
    {
        return folder.path() + QStringLiteral("/secure_videos/") + key + QStringLiteral(".enc");
    }
    // The lesson file exactly as the service sends it, fetched apart from the manager.
    QByteArray servedFile(const QString &subject, const QString &id)
    {
        OfflineApi api(client->api);
        const QString path = folder.file(QStringLiteral("served.enc"));
        QFile::remove(path);
        QCoro::waitFor(api.downloadEncryptedVideo(std::make_shared<CancelHandle>(), lesson(subject, id).downloadUrl,
                                                  nullptr, path));
        return test::readFile(path);
    }

    // Raw pointers, because the videos have to be made when the suite starts and removed when it
    // ends, not at static initialisation.
    static inline test::TempDir *s_media = nullptr;
    static inline QByteArray *s_video = nullptr;
    static inline QByteArray *s_long = nullptr;
    test::DevService service;
    test::TempDir folder;
    std::unique_ptr<Client> client;
};

} // namespace

// Every lesson of the development course, as (subject, video id), in the order the tests ask.
static QList<QPair<QString, QString>> courseLessons()
{
    return {
        {QStringLiteral("basics"), QStringLiteral("1")},
        {QStringLiteral("basics"), QStringLiteral("2")},
        {QStringLiteral("basics"), QStringLiteral("3")},
        {QStringLiteral("technical-analysis"), QStringLiteral("ta-02")},
        {QStringLiteral("technical-analysis"), QStringLiteral("ta-03")},
        {QStringLiteral("technical-analysis"), QStringLiteral("ta-04")},
        {QStringLiteral("risk-management"), QStringLiteral("rm-01")},
        {QStringLiteral("risk-management"), QStringLiteral("rm-02")},
        {QStringLiteral("technical-analysis"), QStringLiteral("ta-01")},
    };
}

TEST_F(OfflineDownloadTest, DownloadsLicenceAndFileThatThePlayerCanOpen)
{
    QCoro::waitFor(client->manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    const DownloadItem item = client->item(QStringLiteral("basics"), QStringLiteral("1"));
    EXPECT_EQ(item.status, DownloadStatus::completed);
    EXPECT_EQ(item.totalBytes, QFileInfo(item.localEncPath).size());
    ASSERT_TRUE(item.license);
    EXPECT_EQ(item.license->watermark, QLatin1String(test::DevService::enrolledEmail));
    EXPECT_TRUE(client->decoded(QStringLiteral("basics"), QStringLiteral("1")) == *s_video);
    const auto stored = QCoro::waitFor(
        client->secure.read(keys::drmLicense(QStringLiteral("basics"), QStringLiteral("1"))));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(item.license->keyEnvelope));

    // The proxy opens the service's envelope with this computer's fingerprint.
    DrmStreamProxy proxy(DrmStreamProxy::envelopeOpener(client->devices));
    const QString url = QCoro::waitFor(proxy.preparePlaybackSession(item.localEncPath, item.license->keyEnvelope));
    QNetworkAccessManager network;
    const test::HttpAnswer answer = QCoro::waitFor(
        test::fetchAsync(&network, "GET", QUrl(url), QByteArray("bytes=1000-200999")));
    EXPECT_EQ(answer.status, 206);
    EXPECT_TRUE(answer.body == s_video->mid(1000, 200000));
    // Another lesson's file does not open with this licence.
    const QString other = QFileInfo(item.localEncPath).path() + QStringLiteral("/basics_2.enc");
    QFile::copy(item.localEncPath, other);
    EXPECT_TRUE(test::failsWith<KeyEnvelopeError>(
        test::failureOf(proxy.preparePlaybackSession(other, item.license->keyEnvelope))));
}

TEST_F(OfflineDownloadTest, TransferReportsEvery128KiBAndAtTheEndAndRefusesErrors)
{
    OfflineApi api(client->api);
    const QString path = folder.file(QStringLiteral("direct.enc"));
    QList<QPair<qint64, qint64>> reports;
    auto handle = std::make_shared<CancelHandle>();
    const QString url = service.baseUrl().toString()
                        + QStringLiteral("/api/v1/app/drm/download?subject=basics&videoId=1");
    QCoro::waitFor(api.downloadEncryptedVideo(
        handle, url,
        [&](qint64 b, qint64 t) {
            reports.append({b, t});
        },
        path));
    const qint64 size = QFileInfo(path).size();
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), qMakePair(size, size));
    for (int i = 1; i < reports.size() - 1; ++i)
        EXPECT_GE(reports[i].first - reports[i - 1].first, OfflineApi::kReportStep);

    // A 404 throws the status text and leaves a partial file as it was.
    const QByteArray before = test::readFile(path).left(5000);
    test::writeFile(path, before);
    const auto failure = test::failureOf(api.downloadEncryptedVideo(
        handle, QStringLiteral("/api/v1/app/drm/download?subject=basics&videoId=99"), nullptr, path));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Server returned HTTP 404 while downloading video payload");
    }
    EXPECT_EQ(test::readFile(path), before);
}

TEST_F(OfflineDownloadTest, AnAccountWithoutOfflineAccessGetsNoLicenceAndNoFile)
{
    Client guest(folder.file(QStringLiteral("guest")), service.baseUrl());
    QDir().mkpath(folder.file(QStringLiteral("guest")));
    guest.signIn(test::DevService::guestEmail, test::DevService::guestPassword);
    const auto license = QCoro::waitFor(
        OfflineApi(guest.api).getDrmLicense(guest.fingerprint, QStringLiteral("basics"), QStringLiteral("1")));
    EXPECT_FALSE(license.success);
    EXPECT_EQ(license.error, u"Offline access is not part of your plan");
    QCoro::waitFor(guest.manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    const DownloadItem item = guest.item(QStringLiteral("basics"), QStringLiteral("1"));
    EXPECT_EQ(item.status, DownloadStatus::failed);
    EXPECT_FALSE(item.license);
    EXPECT_LE(QFileInfo(item.localEncPath).size(), 0);
}

// Cut at twenty random offsets: each cut is tried again by itself from where the file ends,
// and the twenty-first answer finishes the lesson.
TEST_F(OfflineDownloadTest, CutAtTwentyRandomOffsetsThenResumed)
{
    quickRetries();
    QRandomGenerator random(20);
    const qint64 stored = 16 + test::servedStream(*s_video).size();
    for (int i = 0; i < 20; ++i)
        cutNextDownloadAfter(1 + random.bounded(stored / 25));
    QList<qint64> sizes; // the file's size as each wait begins
    bool waiting = false;
    QObject::connect(client->manager.get(), &DownloadManager::downloadsChanged, client->manager.get(), [&] {
        const bool now = client->item(QStringLiteral("basics"), QStringLiteral("1")).retryInSeconds > 0;
        if (now && !waiting)
            sizes << fileSize(QStringLiteral("basics_1"));
        waiting = now;
    });
    QCoro::waitFor(client->manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    EXPECT_TRUE(service.faultsUsedUp());
    // One wait for each cut the manager saw; Qt itself sends a request again once when a kept
    // connection closes before its answer, so a few cuts never reach the manager.
    EXPECT_GE(sizes.size(), 10);
    EXPECT_LE(sizes.size(), 20);
    for (qsizetype i = 1; i < sizes.size(); ++i)
        EXPECT_GE(sizes[i], sizes[i - 1]) << "each try continues the file, never starts it again";
    EXPECT_GT(sizes.last(), sizes.first());
    EXPECT_EQ(client->item(QStringLiteral("basics"), QStringLiteral("1")).status, DownloadStatus::completed);
    EXPECT_EQ(fileSize(QStringLiteral("basics_1")), stored);
    EXPECT_TRUE(client->decoded(QStringLiteral("basics"), QStringLiteral("1")) == *s_video);
}

TEST_F(OfflineDownloadTest, ServersThatIgnoreRangeOrAnswerFromAnotherOffset)
{
    const struct {
        const char *name;
        std::function<void()> fault;
    } cases[] = {
        {"ignores Range",
         [&] {
             service.fault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/v1/app/drm/download")},
                                       {QStringLiteral("ignoreRange"), true},
                                       {QStringLiteral("times"), 1}});
         }},
        {"wrong offset",
         [&] {
             service.admin("POST", QStringLiteral("/admin/offline/wrong-range-offset"),
                           R"({"shiftBytes":4096,"times":1})");
         }},
    };
    for (const auto &c : cases) {
        QCoro::waitFor(client->manager->deleteDownload(QStringLiteral("basics"), QStringLiteral("1")));
        leavePartialFile(lesson(QStringLiteral("basics"), QStringLiteral("1")), 300000);
        ASSERT_EQ(fileSize(QStringLiteral("basics_1")), 300000) << c.name;
        c.fault();
        QCoro::waitFor(client->manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
        EXPECT_EQ(client->item(QStringLiteral("basics"), QStringLiteral("1")).status, DownloadStatus::completed)
            << c.name;
        EXPECT_TRUE(client->decoded(QStringLiteral("basics"), QStringLiteral("1")) == *s_video) << c.name;
    }
}

TEST_F(OfflineDownloadTest, PausedAndResumedQuicklyTenTimes)
{
    const OfflineLesson big = lesson(QStringLiteral("technical-analysis"), QStringLiteral("ta-01"));
    std::vector<QCoro::Task<>> starts;
    qint64 last = 0;
    for (int i = 0; i < 10; ++i) {
        starts.push_back(client->manager->startDownload(big));
        waitUntil([&] {
            return fileSize(QStringLiteral("technical-analysis_ta-01")) > last + 200000
                   || client->manager->isDownloaded(big.subject, big.videoId);
        });
        client->manager->pauseDownload(big.subject, big.videoId);
        last = fileSize(QStringLiteral("technical-analysis_ta-01"));
    }
    starts.push_back(client->manager->startDownload(big));
    for (auto &task : starts)
        QCoro::waitFor(std::move(task));
    EXPECT_EQ(client->item(big.subject, big.videoId).status, DownloadStatus::completed);
    EXPECT_TRUE(client->decoded(big.subject, big.videoId) == *s_long);
}

TEST_F(OfflineDownloadTest, AChapterStartedAtOnce)
{
    std::vector<QCoro::Task<>> starts;
    // All three are started before any is awaited, so their transfers and their writes of the
    // index overlap.
    for (const char *id : {"1", "2", "3"})
        starts.push_back(client->manager->startDownload(lesson(QStringLiteral("basics"), QLatin1String(id))));
    for (auto &task : starts)
        QCoro::waitFor(std::move(task));
    for (const char *id : {"1", "2", "3"}) {
        EXPECT_EQ(client->item(QStringLiteral("basics"), QLatin1String(id)).status, DownloadStatus::completed) << id;
        EXPECT_TRUE(client->decoded(QStringLiteral("basics"), QLatin1String(id)) == *s_video) << id;
    }
    // The index written by the three endings holds all three.
    Client restarted(folder.path(), service.baseUrl());
    // A new manager knows only what the stored index tells it. An ending that wrote back an older
    // state of the index would have lost another lesson's entry.
    QCoro::waitFor(restarted.manager->init());
    EXPECT_EQ(restarted.manager->completedDownloads().size(), 3);
}

// Runs only as the child of KilledMidTransferThenStartedAgain: starts the long lesson and
// kills its own process once part of the file is on disk.
TEST_F(OfflineDownloadTest, ChildThatDiesMidTransfer)
{
    // The variable is set only by the parent test. In an ordinary run of the suite this test is
    // skipped.
    const QByteArray childFolder = qgetenv("LV_OFFLINE_CHILD_FOLDER");
    if (childFolder.isEmpty())
        GTEST_SKIP() << "runs as a child process only";
    // Works on the parent's folder and service, not on the ones this process's own fixture made.
    // It does not sign in, since the parent's session is already stored in that folder.
    Client child(QString::fromUtf8(childFolder), QUrl(QString::fromUtf8(qgetenv("LV_OFFLINE_CHILD_SERVICE"))));
    const QString file = QString::fromUtf8(childFolder) + QStringLiteral("/secure_videos/technical-analysis_ta-01.enc");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // 4 MiB of 48, so the file is well begun and far from complete. SIGKILL cannot be caught:
        // no destructor runs and no state is saved, as when the system ends the app.
        if (QFileInfo(file).size() > (4 << 20))
            ::kill(::getpid(), SIGKILL);
    });
    // Started before the download; its checks run inside the event loop that waitFor keeps going.
    watch.start(1);
    QCoro::waitFor(child.manager->startDownload(lesson(QStringLiteral("technical-analysis"), QStringLiteral("ta-01"))));
    FAIL() << "the transfer ended before the process was killed";
}

TEST_F(OfflineDownloadTest, KilledMidTransferThenStartedAgain)
{
    if (!qEnvironmentVariableIsEmpty("LV_OFFLINE_CHILD_FOLDER"))
        GTEST_SKIP();
    ASSERT_NO_FATAL_FAILURE(runAppKilledMidTransfer());
    const qint64 partial = fileSize(QStringLiteral("technical-analysis_ta-01"));
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, s_long->size());

    // The app starts again on the same folder and the student starts the lesson again.
    Client again(folder.path(), service.baseUrl());
    QCoro::waitFor(again.manager->startDownload(lesson(QStringLiteral("technical-analysis"), QStringLiteral("ta-01"))));
    EXPECT_EQ(again.item(QStringLiteral("technical-analysis"), QStringLiteral("ta-01")).status,
              DownloadStatus::completed);
    EXPECT_TRUE(again.decoded(QStringLiteral("technical-analysis"), QStringLiteral("ta-01")) == *s_long);
}

// The app ended after the last byte was written and before the entry was marked: the partial
// file already holds the lesson, and a resume asks for the bytes after its end, which the
// service refuses with 416.
TEST_F(OfflineDownloadTest, AResumeRefusedWith416CompletesOrStartsAgainOnce)
{
    const QString subject = QStringLiteral("basics");
    const QString id = QStringLiteral("1");
    // Taken before a fault is set; it serves both as the planted partial file and as the expected
    // result.
    const QByteArray served = servedFile(subject, id);
    ASSERT_GT(served.size(), DownloadManager::kMinimumLessonBytes);
    // With the whole lesson on disk the resume starts at its end, and the service's 416 names the
    // full size, which decides the outcome: equal means complete, and five bytes too many must not
    // survive. Where the 416 names no size, the 5000 bytes cannot be judged, so the lesson is
    // fetched anew, once. If that is refused too, the download fails and leaves no bytes behind.
    const struct {
        const char *name;
        QByteArray onDisk; // the partial file when the student starts the lesson again
        int refusals;      // the service answers this many requests with a 416 of its own (no Content-Range)
        DownloadStatus status;
        QByteArray fileAfter;
    } cases[] = {
        {"the whole lesson", served, 0, DownloadStatus::completed, served},
        {"more than the lesson", served + "extra", 0, DownloadStatus::completed, served},
        {"a 416 that names no size", served.left(5000), 1, DownloadStatus::completed, served},
        {"a service that refuses every time", served.left(5000), 1000, DownloadStatus::failed, QByteArray()},
    };
    for (const auto &c : cases) {
        // Has to come before the download, or refusals left from another case would answer it.
        service.clearFaults();
        QCoro::waitFor(client->manager->deleteDownload(subject, id));
        // Deleting does not make the folder, and before the first download it may not exist for
        // the planted file.
        QDir().mkpath(QFileInfo(lessonPath(QStringLiteral("basics_1"))).path());
        test::writeFile(lessonPath(QStringLiteral("basics_1")), c.onDisk);
        if (c.refusals > 0)
            service.fault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/v1/app/drm/download")},
                                      {QStringLiteral("status"), 416},
                                      {QStringLiteral("times"), c.refusals}});
        QCoro::waitFor(client->manager->startDownload(lesson(subject, id)));
        const DownloadItem item = client->item(subject, id);
        EXPECT_EQ(item.status, c.status) << c.name;
        EXPECT_TRUE(test::readFile(lessonPath(QStringLiteral("basics_1"))) == c.fileAfter) << c.name;
        if (c.status != DownloadStatus::completed)
            continue;
        // Both counts must show the full size even where not a single byte had to be transferred.
        EXPECT_EQ(item.totalBytes, served.size()) << c.name;
        EXPECT_EQ(item.downloadedBytes, served.size()) << c.name;
        EXPECT_TRUE(client->decoded(subject, id) == *s_video) << c.name;
        // The licence and the index are kept as after a transfer.
        Client restarted(folder.path(), service.baseUrl());
        QCoro::waitFor(restarted.manager->init());
        EXPECT_TRUE(restarted.manager->isDownloaded(subject, id)) << c.name;
        EXPECT_TRUE(QCoro::waitFor(restarted.secure.read(keys::drmLicense(subject, id)))) << c.name;
    }
}

// Qt keeps a seventh request to a host waiting while six transfers use its connections; the
// service calls a student makes meanwhile (sign-in refresh, progress, licences) must not wait
// behind lesson transfers nor be taken for a connection that timed out.
TEST_F(OfflineDownloadTest, ServiceCallsGoThroughWhileSevenLessonsDownloadSlowly)
{
    using namespace std::chrono_literals;
    const QString slowFolder = folder.file(QStringLiteral("slow"));
    QDir().mkpath(slowFolder);
    Client slow(slowFolder, ApiService::Options{service.baseUrl(), 3000ms});
    slow.signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    service.fault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/v1/app/drm/download")},
                              {QStringLiteral("bytesPerSecond"), 32768}});
    const QList<QPair<QString, QString>> lessons = courseLessons().mid(0, 7);
    // As many at once as the setting allows: six, the host's connections all taken.
    slow.manager->setMaxParallelDownloads(DownloadManager::kMaxParallelDownloads);
    std::vector<QCoro::Task<>> starts;
    for (const auto &[subject, id] : lessons)
        starts.push_back(slow.manager->startDownload(lesson(subject, id)));
    const auto arriving = [&] {
        int count = 0;
        for (const auto &[subject, id] : lessons)
            count += QFileInfo(slowFolder + QStringLiteral("/secure_videos/") + subject + QLatin1Char('_') + id
                               + QStringLiteral(".enc"))
                         .size()
                     > 0;
        return count;
    };
    waitUntil([&] { return arriving() >= 6; });
    ASSERT_GE(arriving(), 6) << "six slow transfers hold the host's connections";

    const ApiReply entitlements = QCoro::waitFor(slow.api.send("GET", QStringLiteral("/api/v1/app/entitlements")));
    EXPECT_EQ(entitlements.status, 200) << entitlements.errorDescription().toStdString();
    const auto license = QCoro::waitFor(
        OfflineApi(slow.api).getDrmLicense(slow.fingerprint, QStringLiteral("basics"), QStringLiteral("2")));
    EXPECT_TRUE(license.success) << license.error.toStdString();
    for (const auto &[subject, id] : lessons.first(6)) {
        EXPECT_EQ(slow.item(subject, id).status, DownloadStatus::downloading)
            << subject.toStdString() << id.toStdString();
        EXPECT_TRUE(slow.item(subject, id).license) << subject.toStdString() << id.toStdString();
    }
    EXPECT_EQ(slow.item(lessons.last().first, lessons.last().second).status, DownloadStatus::queued);

    for (const auto &[subject, id] : lessons)
        QCoro::waitFor(slow.manager->deleteDownload(subject, id));
    for (auto &task : starts)
        QCoro::waitFor(std::move(task));
}

// A lesson the disk cannot take writes nothing: no file for a new download, and a partial
// file stays as it was byte for byte; one that fits is stored. The free space is the test's.
TEST_F(OfflineDownloadTest, ALessonTheDiskCannotTakeWritesNothing)
{
    const QString subject = QStringLiteral("basics");
    const QString id = QStringLiteral("1");
    const QString file = lessonPath(QStringLiteral("basics_1"));
    const qint64 served = servedFile(subject, id).size();
    const qint64 margin = DownloadManager::kFreeSpaceMarginBytes;
    const qint64 partial = 300000;
    const struct {
        const char *name;
        bool resumed; // a partial file of `partial` bytes is on disk first
        qint64 free;
        bool stored;
    } cases[] = {
        {"a new lesson that does not fit", false, served + margin - 1, false},
        {"a new lesson that fits", false, served + margin, true},
        {"the rest of a lesson that does not fit", true, served - partial + margin - 1, false},
        {"the rest of a lesson that fits", true, served - partial + margin, true},
    };
    for (const auto &c : cases) {
        QCoro::waitFor(client->manager->deleteDownload(subject, id));
        ASSERT_FALSE(QFileInfo::exists(file)) << c.name;
        client->manager->setFreeSpaceProbe([](const QString &) { return std::numeric_limits<qint64>::max(); });
        if (c.resumed) {
            leavePartialFile(lesson(subject, id), partial);
            ASSERT_EQ(fileSize(QStringLiteral("basics_1")), partial) << c.name;
        }
        const QByteArray before = test::readFile(file);
        const qint64 free = c.free;
        client->manager->setFreeSpaceProbe([free](const QString &) { return free; });
        QCoro::waitFor(client->manager->startDownload(lesson(subject, id)));
        const DownloadItem item = client->item(subject, id);
        EXPECT_TRUE(item.license) << c.name << ": the licence is fetched and kept before the transfer";
        if (c.stored) {
            EXPECT_EQ(item.status, DownloadStatus::completed) << c.name;
            EXPECT_EQ(item.errorText, QString()) << c.name;
            EXPECT_TRUE(client->decoded(subject, id) == *s_video) << c.name;
            continue;
        }
        EXPECT_EQ(item.status, DownloadStatus::failed) << c.name;
        EXPECT_EQ(item.errorText,
                  DownloadManager::notEnoughSpaceText(QStringLiteral("Lesson 1"),
                                                      c.resumed ? served - partial + margin : served + margin, free))
            << c.name;
        if (c.resumed)
            EXPECT_TRUE(test::readFile(file) == before) << c.name << ": the partial file is neither cut nor added to";
        else
            EXPECT_FALSE(QFileInfo::exists(file)) << c.name << ": no file is made";
    }
}

// Without a length there is nothing to check against: the transfer runs, and a full disk
// would end it with its write error.
TEST_F(OfflineDownloadTest, ALessonOfUnknownLengthIsNotCheckedForSpace)
{
    const QByteArray served = servedFile(QStringLiteral("basics"), QStringLiteral("1"));
    // Serves the genuine encrypted file, so that only the missing length differs from a usual
    // download.
    LengthlessServer server(served);
    OfflineLesson lengthless = lesson(QStringLiteral("basics"), QStringLiteral("1"));
    lengthless.downloadUrl = server.url();
    // With no free space at all, any check of the space would refuse the lesson. Completing it
    // shows that none was made.
    client->manager->setFreeSpaceProbe([](const QString &) { return qint64(0); });
    QCoro::waitFor(client->manager->startDownload(lengthless));
    const DownloadItem item = client->item(QStringLiteral("basics"), QStringLiteral("1"));
    EXPECT_EQ(item.status, DownloadStatus::completed) << item.errorText.toStdString();
    EXPECT_TRUE(test::readFile(item.localEncPath) == served);
}

// A stored lesson deleted while it plays: the player's stored-copy session ends before its
// file is removed (the root wires the two); a session on another lesson goes on.
TEST_F(OfflineDownloadTest, DeletingAPlayingLessonEndsItsSessionFirst)
{
    test::TempDir home;
    AppConfig config = test::TempAppServices::configIn(home);
    config.baseUrl = service.baseUrl();
    AppServices services(config);
    LumivestaApp root(services);
    ASSERT_TRUE(
        QCoro::waitFor(root.authProvider()->loginWithEmail(QString::fromLatin1(test::DevService::enrolledEmail),
                                                           QString::fromLatin1(test::DevService::enrolledPassword))));
    DownloadManager &downloads = *root.downloadManager();
    DrmStreamProxy &proxy = *root.drmStreamProxy();
    for (const char *id : {"1", "2"})
        QCoro::waitFor(downloads.startDownload(lesson(QStringLiteral("basics"), QLatin1String(id))));
    const auto stored = [&](const char *id) {
        return downloads.getItem(QStringLiteral("basics"), QLatin1String(id)).value_or(DownloadItem{});
    };
    ASSERT_EQ(stored("1").status, DownloadStatus::completed);
    ASSERT_EQ(stored("2").status, DownloadStatus::completed);
    const QString first = stored("1").localEncPath;
    const QString second = stored("2").localEncPath;

    // Another lesson plays: its session stays and still serves.
    const QString url = QCoro::waitFor(proxy.preparePlaybackSession(second, stored("2").license->keyEnvelope));
    QCoro::waitFor(downloads.deleteDownload(QStringLiteral("basics"), QStringLiteral("1")));
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(proxy.hasSession());
    QNetworkAccessManager network;
    const test::HttpAnswer answer = QCoro::waitFor(
        test::fetchAsync(&network, "GET", QUrl(url), QByteArray("bytes=0-999")));
    EXPECT_EQ(answer.status, 206);
    EXPECT_TRUE(answer.body == s_video->left(1000));

    // The lesson that plays is deleted: its session ends, then its file goes.
    QCoro::waitFor(downloads.deleteDownload(QStringLiteral("basics"), QStringLiteral("2")));
    EXPECT_FALSE(proxy.hasSession());
    EXPECT_FALSE(QFileInfo::exists(second));
    const test::HttpAnswer after = QCoro::waitFor(
        test::fetchAsync(&network, "GET", QUrl(url), QByteArray("bytes=0-999")));
    EXPECT_NE(after.status, 206) << "the ended session's address serves nothing";
}

// -- retries and the queue, against the service's faults --

// The connection drops mid-lesson three times, then the line is healthy: the lesson is
// stored byte for byte with no click.
TEST_F(OfflineDownloadTest, DroppedThreeTimesThenHealthyCompletesByItself)
{
    quickRetries();
    for (const qint64 bytes : {qint64(70000), qint64(250000), qint64(400000)})
        cutNextDownloadAfter(bytes);
    QCoro::waitFor(client->manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    EXPECT_TRUE(service.faultsUsedUp()) << "three cut answers, then a healthy one";
    const DownloadItem item = client->item(QStringLiteral("basics"), QStringLiteral("1"));
    EXPECT_EQ(item.status, DownloadStatus::completed) << item.errorText.toStdString();
    EXPECT_TRUE(client->decoded(QStringLiteral("basics"), QStringLiteral("1")) == *s_video);
    EXPECT_EQ(fileSize(QStringLiteral("basics_1")), 16 + test::servedStream(*s_video).size());
}

// A 404 fails at once: the second of two 404 answers is never asked for.
TEST_F(OfflineDownloadTest, A404FailsAtOnce)
{
    quickRetries();
    service.fault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/v1/app/drm/download")},
                              {QStringLiteral("status"), 404},
                              {QStringLiteral("times"), 2}});
    QCoro::waitFor(client->manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    const DownloadItem item = client->item(QStringLiteral("basics"), QStringLiteral("1"));
    EXPECT_EQ(item.status, DownloadStatus::failed);
    EXPECT_EQ(item.errorText,
              QStringLiteral("Download failed: Server returned HTTP 404 while downloading video payload"));
    EXPECT_FALSE(service.faultsUsedUp());
}

// A 503 with Retry-After: 2 is tried again after those two seconds, not the schedule's time.
TEST_F(OfflineDownloadTest, A503WithRetryAfterIsRetriedAfterIt)
{
    DownloadManager::RetryPolicy policy;
    policy.delaysMs = {600000};
    client->manager->setRetryPolicy(policy);
    service.fault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/v1/app/drm/download")},
                              {QStringLiteral("status"), 503},
                              {QStringLiteral("retryAfter"), QStringLiteral("2")},
                              {QStringLiteral("times"), 1}});
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(client->manager->startDownload(lesson(QStringLiteral("basics"), QStringLiteral("1"))));
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_EQ(client->item(QStringLiteral("basics"), QStringLiteral("1")).status, DownloadStatus::completed);
    EXPECT_TRUE(client->decoded(QStringLiteral("basics"), QStringLiteral("1")) == *s_video);
}

// The service stops mid-lesson (its process ends) and starts again a few seconds later: the
// transfer waits and continues with no click.
TEST_F(OfflineDownloadTest, TheServiceStoppedAndStartedAgain)
{
    quickRetries();
    const OfflineLesson big = lesson(QStringLiteral("technical-analysis"), QStringLiteral("ta-01"));
    service.fault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/v1/app/drm/download")},
                              {QStringLiteral("bytesPerSecond"), 4 << 20}});
    auto task = client->manager->startDownload(big);
    waitUntil([&] { return fileSize(QStringLiteral("technical-analysis_ta-01")) > (2 << 20); });
    service.stop();
    waitUntil([&] { return client->item(big.subject, big.videoId).retryInSeconds > 0; });
    EXPECT_EQ(client->item(big.subject, big.videoId).status, DownloadStatus::downloading);
    QCoro::waitFor(nextTurn(3000)); // the service stays down for a while (tries meanwhile fail)
    ASSERT_TRUE(service.startAgain());
    QCoro::waitFor(std::move(task));
    EXPECT_EQ(client->item(big.subject, big.videoId).status, DownloadStatus::completed);
    EXPECT_TRUE(client->decoded(big.subject, big.videoId) == *s_long);
}

// Every lesson of the course (nine) asked on a slow line: three transfer, the other six wait
// as queued, and they start in the order asked as the first ones end.
TEST_F(OfflineDownloadTest, AllLessonsAskedThreeAtATimeInTheOrderAsked)
{
    service.fault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/v1/app/drm/download")},
                              {QStringLiteral("bytesPerSecond"), 6 << 20}});
    const QList<QPair<QString, QString>> lessons = courseLessons();
    std::vector<QCoro::Task<>> starts;
    for (const auto &[subject, id] : lessons)
        starts.push_back(client->manager->startDownload(lesson(subject, id)));
    QStringList asked;
    for (const auto &[subject, id] : lessons)
        asked << subject + QLatin1Char('_') + id;
    QStringList order; // lessons in the order they began to transfer
    int mostMoving = 0;
    const auto look = [&] {
        int moving = 0;
        for (const auto &[subject, id] : lessons) {
            const QString key = subject + QLatin1Char('_') + id;
            const DownloadStatus status = client->item(subject, id).status;
            if (!order.contains(key) && status != DownloadStatus::queued)
                order << key;
            moving += status == DownloadStatus::downloading;
        }
        mostMoving = std::max(mostMoving, moving);
    };
    QObject::connect(client->manager.get(), &DownloadManager::downloadsChanged, client->manager.get(), look);
    waitUntil([&] { return order.size() >= 3; });
    for (qsizetype i = 3; i < lessons.size(); ++i)
        EXPECT_EQ(client->item(lessons[i].first, lessons[i].second).status, DownloadStatus::queued) << i;
    waitUntil(
        [&] { return client->manager->isDownloaded(QStringLiteral("technical-analysis"), QStringLiteral("ta-01")); },
        120000);
    EXPECT_EQ(order, asked);
    EXPECT_EQ(mostMoving, 3);
    for (auto &task : starts)
        QCoro::waitFor(std::move(task));
    for (const auto &[subject, id] : lessons)
        EXPECT_TRUE(client->manager->isDownloaded(subject, id)) << subject.toStdString() << id.toStdString();
    EXPECT_TRUE(client->decoded(QStringLiteral("risk-management"), QStringLiteral("rm-02")) == *s_video);
}

// The app killed mid-transfer and started again: once signed in, the lesson continues by
// itself; one the student had paused stays paused.
TEST_F(OfflineDownloadTest, KilledMidTransferContinuesWithoutAClickAfterSignIn)
{
    if (!qEnvironmentVariableIsEmpty("LV_OFFLINE_CHILD_FOLDER"))
        GTEST_SKIP();
    // A paused lesson with its partial file, in the index the killed app leaves.
    leavePartialFile(lesson(QStringLiteral("basics"), QStringLiteral("2")), 300000);
    ASSERT_EQ(client->item(QStringLiteral("basics"), QStringLiteral("2")).status, DownloadStatus::paused);
    client.reset();

    ASSERT_NO_FATAL_FAILURE(runAppKilledMidTransfer());

    Client again(folder.path(), service.baseUrl());
    QCoro::waitFor(again.manager->init());
    EXPECT_EQ(again.item(QStringLiteral("basics"), QStringLiteral("2")).status, DownloadStatus::paused);
    again.manager->continueInterrupted(
        [](const DownloadItem &entry) -> std::optional<OfflineLesson> { return lesson(entry.subject, entry.videoId); });
    waitUntil(
        [&] { return again.manager->isDownloaded(QStringLiteral("technical-analysis"), QStringLiteral("ta-01")); },
        120000);
    EXPECT_TRUE(again.decoded(QStringLiteral("technical-analysis"), QStringLiteral("ta-01")) == *s_long);
    EXPECT_EQ(again.item(QStringLiteral("basics"), QStringLiteral("2")).status, DownloadStatus::paused);
    QCoro::waitFor(again.manager->shutdown());
}

// The app closed mid-transfer and opened again: once the session is back and the curriculum
// names the lesson, the root continues it with no click; the one the student paused stays
// paused; a student without access has nothing continued.
TEST_F(OfflineDownloadTest, TheRootContinuesTransfersAfterTheSessionIsBack)
{
    test::TempDir home;
    AppConfig config = test::TempAppServices::configIn(home);
    config.baseUrl = service.baseUrl();
    const OfflineLesson big = lesson(QStringLiteral("technical-analysis"), QStringLiteral("ta-01"));
    const OfflineLesson held = lesson(QStringLiteral("basics"), QStringLiteral("1"));
    {
        AppServices services(config);
        QCoro::waitFor(services.storage->init());
        LumivestaApp root(services);
        ASSERT_TRUE(QCoro::waitFor(
            root.authProvider()->loginWithEmail(QString::fromLatin1(test::DevService::enrolledEmail),
                                                QString::fromLatin1(test::DevService::enrolledPassword))));
        DownloadManager &downloads = *root.downloadManager();
        service.fault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/api/v1/app/drm/download")},
                                  {QStringLiteral("bytesPerSecond"), 2 << 20}});
        auto pausedTask = downloads.startDownload(held);
        waitUntil([&] { return downloads.getItem(held.subject, held.videoId)->downloadedBytes > 0; });
        downloads.pauseDownload(held.subject, held.videoId);
        QCoro::waitFor(std::move(pausedTask));
        auto task = downloads.startDownload(big);
        waitUntil([&] { return downloads.getItem(big.subject, big.videoId)->downloadedBytes > (1 << 20); });
        // The app closes here, the transfer under way.
        QCoro::waitFor(downloads.shutdown());
        QCoro::waitFor(std::move(task));
    }
    service.clearFaults();

    AppServices services(config);
    QCoro::waitFor(services.storage->init());
    LumivestaApp root(services);
    DownloadManager &downloads = *root.downloadManager();
    QCoro::waitFor(downloads.init());
    ASSERT_TRUE(downloads.getItem(big.subject, big.videoId));
    EXPECT_EQ(downloads.getItem(big.subject, big.videoId)->status, DownloadStatus::downloading);
    EXPECT_FALSE(downloads.isTransferRunning(QStringLiteral("technical-analysis_ta-01")))
        << "nothing before the session";
    ASSERT_TRUE(QCoro::waitFor(root.authProvider()->checkAuthSession()));
    QCoro::waitFor(root.curriculumProvider()->loadCurriculum());
    waitUntil([&] { return downloads.isDownloaded(big.subject, big.videoId); }, 120000);
    const DownloadItem stored = *downloads.getItem(big.subject, big.videoId);
    ASSERT_TRUE(stored.license);
    const QByteArray key = KeyEnvelope::open(stored.license->keyEnvelope,
                                             QCoro::waitFor(services.devices->getDeviceInfo()).deviceFingerprint)
                               .contentKey;
    const QByteArray file = test::readFile(stored.localEncPath);
    EXPECT_TRUE(crypto::aes256CbcDecrypt(key, file.first(16), file.sliced(16), true) == *s_long);
    EXPECT_EQ(downloads.getItem(held.subject, held.videoId)->status, DownloadStatus::paused);
}
