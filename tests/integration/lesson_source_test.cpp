// Where a lesson plays from, with the real pieces: the development service, the download
// manager with a lesson it stored, the encrypted store and the stream proxy.
#include "core/ApiService.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "offline/DownloadManager.h"
#include "offline/DrmStreamProxy.h"
#include "offline/LessonSource.h"
#include "offline/OfflineApi.h"
#include "platform/IniPreferenceStore.h"
#include "support/DevService.h"
#include "support/FakeDeviceInfoSource.h"
#include "support/LessonFiles.h"
#include "support/SignIn.h"
#include "support/TempDir.h"
#include "support/TestMedia.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

using Kind = LessonSource::SourceFailure::Kind;

QString makeMedia(const test::TempDir &dir)
{
    test::makeLessonVideo(dir.file(QStringLiteral("media/basics_1.mp4")), 4);
    return dir.file(QStringLiteral("media"));
}

class LessonSourceTest : public test::DevServiceSuite<LessonSourceTest> {
public:
    static QStringList serviceArguments() { return servingMediaFrom(makeMedia(mediaFolder())); }

protected:
    void SetUp() override
    {
        QCoro::waitFor(secure.init());
        const QString fingerprint = QCoro::waitFor(devices.getDeviceInfo()).deviceFingerprint;
        test::signInWithEmail(api, secure, test::DevService::enrolledEmail, test::DevService::enrolledPassword,
                              fingerprint);
        QCoro::waitFor(downloads.init());
    }
    void TearDown() override
    {
        proxy.clearSession();
        service->clearFaults();
    }

    bool storeLesson()
    {
        QCoro::waitFor(downloads.startDownload(OfflineLesson{
            QStringLiteral("1"), QStringLiteral("basics"), QStringLiteral("How the Stock Market Works"),
            QStringLiteral("basics_1.mp4"), 4, QStringLiteral("/api/v1/app/drm/download?subject=basics&videoId=1")}));
        return QTest::qWaitFor([&] { return downloads.isDownloaded(QStringLiteral("basics"), QStringLiteral("1")); },
                               20000);
    }

    LessonSource::Services services() { return {&downloads, &proxy, licences, &secure, &devices, service->baseUrl()}; }

    LessonSource::Choice choose(
        LessonSource &source, bool isOfflineMode, bool forceOnline,
        std::function<bool()> stillWanted = [] { return true; })
    {
        return QCoro::waitFor(source.choose(lesson, isOfflineMode, forceOnline, std::move(stillWanted)));
    }

    // The first bytes the proxy serves at address, which must be the lesson's own.
    static QByteArray served(const QString &address)
    {
        QNetworkAccessManager network;
        const test::HttpAnswer answer = QCoro::waitFor(
            test::fetchAsync(&network, "GET", QUrl(address), QByteArray("bytes=0-4095")));
        EXPECT_EQ(answer.status, 206);
        return answer.body;
    }
    static QByteArray original()
    {
        QFile file(mediaFolder().file(QStringLiteral("media/basics_1.mp4")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.read(4096);
    }

    // The licence requests the service answered so far.
    static int licenceCalls()
    {
        QFile log(QDir(service->dataPath()).filePath(QStringLiteral("service.log")));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        return int(log.readAll().count("POST /api/v1/app/drm/license "));
    }

    test::TempDir dir;
    test::FakeDeviceInfoSource deviceSource;
    IniPreferenceStore store{dir.file(QStringLiteral("prefs.ini"))};
    DeviceService devices{&deviceSource, &store};
    SecureStorageService secure{&store, devices, QStringLiteral("0123456789abcdefghijklmnopqr"),
                                QStringLiteral("salt-of-21-characters")};
    ApiService api{secure, ApiService::Options{service->baseUrl()}};
    DownloadManager downloads{secure, devices, std::make_unique<OfflineApi>(api),
                              dir.file(QStringLiteral("Documents"))};
    DrmStreamProxy proxy{DrmStreamProxy::envelopeOpener(devices)};
    std::shared_ptr<OfflineApi> licences = std::make_shared<OfflineApi>(api);
    LessonSource::Lesson lesson{QStringLiteral("basics"), QStringLiteral("1"),
                                QStringLiteral("/api/video/stream?subject=basics&videoId=1")};
};

} // namespace

TEST(LessonSourceRules, TheStoredCopyPlaysOfflineOrWhenStoredAndNotForcedOnline)
{
    struct Case {
        bool stored, isOfflineMode, forceOnline, storedCopy;
    };
    const Case cases[] = {
        {false, false, false, false}, {false, false, true, false}, {true, false, false, true},
        {true, false, true, false},   {false, true, false, true},  {true, true, true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LessonSource::playsStoredCopy(c.stored, c.isOfflineMode, c.forceOnline), c.storedCopy)
            << c.stored << c.isOfflineMode << c.forceOnline;
    }
    EXPECT_EQ(LessonSource::streamUrlFor({QStringLiteral("a b"), QStringLiteral("1/2"), QString()},
                                         QUrl(QStringLiteral("https://courses.example.com")))
                  .toString(QUrl::FullyEncoded),
              QStringLiteral("https://courses.example.com/api/video/stream?subject=a%20b&videoId=1%2F2"));
}

TEST_F(LessonSourceTest, ALessonNotStoredOrForcedOnlineStreams)
{
    LessonSource source(services());
    const QString remote = service->baseUrl().toString(QUrl::StripTrailingSlash)
                           + QStringLiteral("/api/video/stream?subject=basics&videoId=1");
    auto choice = choose(source, false, false);
    ASSERT_TRUE(std::holds_alternative<LessonSource::StreamSource>(choice));
    EXPECT_EQ(std::get<LessonSource::StreamSource>(choice).remote.toString(), remote);

    ASSERT_TRUE(storeLesson());
    choice = choose(source, false, true);
    ASSERT_TRUE(std::holds_alternative<LessonSource::StreamSource>(choice)) << "the student asked for the stream";
    EXPECT_EQ(std::get<LessonSource::StreamSource>(choice).remote.toString(), remote);
    EXPECT_FALSE(proxy.hasSession()) << "nothing opened for a stream";
}

TEST_F(LessonSourceTest, AStoredCopyWithItsLicencePlaysThroughTheProxy)
{
    ASSERT_TRUE(storeLesson());
    ASSERT_TRUE(downloads.getItem(QStringLiteral("basics"), QStringLiteral("1"))->license);
    const int callsBefore = licenceCalls();
    LessonSource source(services());
    const auto choice = choose(source, false, false);
    ASSERT_TRUE(std::holds_alternative<LessonSource::StoredSource>(choice));
    const QString address = std::get<LessonSource::StoredSource>(choice).address;
    EXPECT_TRUE(address.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(proxy.port()))) << address.toStdString();
    EXPECT_TRUE(proxy.hasSession());
    EXPECT_EQ(served(address), original()) << "the proxy decodes the stored copy with the entry's licence";
    EXPECT_EQ(licenceCalls(), callsBefore) << "the entry's licence needs no call";
}

// A lesson stored while the licence could not be had: the first choice fetches it and keeps it
// in the encrypted store, the next reads it from there; an unreadable record counts as none.
TEST_F(LessonSourceTest, AMissingLicenceIsFetchedKeptAndThenReadFromTheStore)
{
    service->fault(QJsonObject{{"path", "/api/v1/app/drm/license"}, {"status", 503}, {"times", 1}});
    ASSERT_TRUE(storeLesson());
    ASSERT_FALSE(downloads.getItem(QStringLiteral("basics"), QStringLiteral("1"))->license);
    const QString licenseKey = keys::drmLicense(QStringLiteral("basics"), QStringLiteral("1"));
    const QString unreadable = QStringLiteral("{not json");
    QCoro::waitFor(secure.write(licenseKey, unreadable));

    LessonSource source(services());
    int calls = licenceCalls();
    auto choice = choose(source, false, false);
    ASSERT_TRUE(std::holds_alternative<LessonSource::StoredSource>(choice));
    EXPECT_EQ(served(std::get<LessonSource::StoredSource>(choice).address), original());
    EXPECT_EQ(licenceCalls(), calls + 1) << "fetched, the unreadable record counting as none";
    const auto kept = QCoro::waitFor(
        LessonSource::storedLicense(secure, QStringLiteral("basics"), QStringLiteral("1")));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->keyEnvelope.isEmpty());

    calls = licenceCalls();
    proxy.clearSession();
    choice = choose(source, true, false);
    ASSERT_TRUE(std::holds_alternative<LessonSource::StoredSource>(choice));
    EXPECT_EQ(served(std::get<LessonSource::StoredSource>(choice).address), original());
    EXPECT_EQ(licenceCalls(), calls) << "the kept licence is read, not fetched again";
}

TEST_F(LessonSourceTest, EachFailureSaysWhatFailed)
{
    LessonSource source(services());
    auto choice = choose(source, true, false);
    ASSERT_TRUE(std::holds_alternative<LessonSource::SourceFailure>(choice));
    EXPECT_EQ(std::get<LessonSource::SourceFailure>(choice).kind, Kind::NoEntry);
    EXPECT_EQ(std::get<LessonSource::SourceFailure>(choice).message, QStringLiteral("Download metadata not found"));

    ASSERT_TRUE(storeLesson());
    LessonSource::Services noProxy = services();
    noProxy.proxy = nullptr;
    LessonSource withoutProxy(noProxy);
    choice = choose(withoutProxy, false, false);
    ASSERT_TRUE(std::holds_alternative<LessonSource::SourceFailure>(choice));
    EXPECT_EQ(std::get<LessonSource::SourceFailure>(choice).kind, Kind::NoProxy);
    EXPECT_EQ(std::get<LessonSource::SourceFailure>(choice).message,
              QStringLiteral("The local stream server is not available"));

    // The caller gave up while the session opened: it is ended, not left holding the key.
    choice = choose(source, false, false, [] { return false; });
    ASSERT_TRUE(std::holds_alternative<LessonSource::SourceFailure>(choice));
    EXPECT_EQ(std::get<LessonSource::SourceFailure>(choice).kind, Kind::Abandoned);
    EXPECT_FALSE(proxy.hasSession());

    const QString path = downloads.getItem(QStringLiteral("basics"), QStringLiteral("1"))->localEncPath;
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".away")));
    choice = choose(source, false, false);
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".away"), path));
    ASSERT_TRUE(std::holds_alternative<LessonSource::SourceFailure>(choice));
    EXPECT_EQ(std::get<LessonSource::SourceFailure>(choice).kind, Kind::Failed);
    EXPECT_TRUE(std::get<LessonSource::SourceFailure>(choice).message.startsWith(
        QStringLiteral("Encrypted video file not found on disk")))
        << std::get<LessonSource::SourceFailure>(choice).message.toStdString();
}
