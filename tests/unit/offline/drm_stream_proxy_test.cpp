#include "core/AwaitSignals.h"
#include "offline/DecodeWorker.h"
#include "offline/DrmStreamProxy.h"
#include "offline/ProxySession.h"
#include "offline/RangeCache.h"
#include "support/Await.h"
#include "support/LessonFiles.h"
#include "support/TempDir.h"

#include <QCoroAbstractSocket>
#include <QCoroProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray kIv = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

QCoro::Task<QByteArray> fixedKey(QByteArray key)
{
    co_return key;
}

// One real MP4 for the whole suite: long enough for the 512 KiB cap and for pieces.
class ProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_media = new test::TempDir;
        s_mp4 = new QByteArray(test::makeLessonMp4(s_media->file(QStringLiteral("lesson.mp4")), 12, 3000));
    }
    static void TearDownTestSuite()
    {
        delete s_mp4;
        delete s_media;
    }

    void SetUp() override
    {
        ASSERT_GT(s_mp4->size(), 3 * DrmStreamProxy::kOpenEndedLimit) << "the lesson must be far longer than 512 KiB";
        proxy.setClock([this] { return now; });
    }

    // Stores plain bytes as a lesson file and opens a session for it; the served stream is
    // the plain bytes with their padding.
    QString session(const QByteArray &plain, const QString &name = QStringLiteral("basics_1.enc"))
    {
        const QString path = dir.file(name);
        test::writeFile(path, test::encryptLesson(plain, kKey, kIv));
        return QCoro::waitFor(proxy.preparePlaybackSession(path, QStringLiteral("material")));
    }
    QString rawSession(const QByteArray &fileBytes)
    {
        const QString path = dir.file(QStringLiteral("raw.enc"));
        test::writeFile(path, fileBytes);
        return QCoro::waitFor(proxy.preparePlaybackSession(path, QStringLiteral("material")));
    }

    test::HttpAnswer fetch(const QString &url, std::optional<QByteArray> range = std::nullopt,
                           QByteArray method = "GET")
    {
        return QCoro::waitFor(test::fetchAsync(&network, std::move(method), QUrl(url), std::move(range)));
    }

    static inline test::TempDir *s_media = nullptr;
    static inline QByteArray *s_mp4 = nullptr;
    qint64 now = 1000;
    test::TempDir dir;
    QNetworkAccessManager network;
    DrmStreamProxy proxy{[](QString, QString) { return fixedKey(kKey); }};
};

} // namespace

// A decoded range of n bytes of one value, as the worker hands it over.
ByteView decodedRange(qsizetype n, char value = 'x')
{
    auto buffer = std::make_shared<SecureBytes>(QByteArray(n, value));
    return {buffer, 0, n};
}

bool allZero(const char *data, qsizetype n)
{
    return std::all_of(data, data + n, [](char c) { return c == 0; });
}

// Every way a range leaves the cache zeroes its bytes in place, also while an answer in
// flight still reads them: decoded bytes must not outlive their place in the cache.
TEST(RangeCacheTest, RangesLeavingTheCacheAreWipedEvenWhileStillRead)
{
    const struct {
        const char *how;
        std::function<void(RangeCache &)> leave;
    } cases[] = {
        {"evicted by a newer range",
         [](RangeCache &c) {
             for (int i = 1; i <= RangeCache::kCapacity; ++i)
                 c.store(i * 1000, i * 1000 + 99, decodedRange(100), 0);
         }},
        {"evicted to make room",
         [](RangeCache &c) {
             for (int i = 1; i < RangeCache::kCapacity; ++i)
                 c.store(i * 1000, i * 1000 + 99, decodedRange(100), 0);
             c.makeRoom(100);
         }},
        {"expired", [](RangeCache &c) { c.purgeExpired(CachedRange::kLifetimeMs + 1); }},
        {"cleared", [](RangeCache &c) { c.clear(); }},
    };
    for (const auto &c : cases) {
        RangeCache cache;
        cache.store(0, 99, decodedRange(100), 0);
        const std::optional<ByteView> inFlight = cache.lookup(10, 19, 0);
        ASSERT_TRUE(inFlight) << c.how;
        ASSERT_EQ(inFlight->toByteArray(), QByteArray(10, 'x')) << c.how;
        c.leave(cache);
        EXPECT_FALSE(cache.lookup(10, 19, 0)) << c.how;
        EXPECT_TRUE(allZero(inFlight->buffer->data(), inFlight->buffer->size())) << c.how;
    }
}

// The oldest range's buffer is handed on to be refilled only when nobody reads it any more
// (else the worker would overwrite an answer being sent) and it is large enough; handed on,
// it still holds its bytes and says so, for the worker to zero them.
TEST(RangeCacheTest, MakingRoomHandsOnTheOldestBufferOnlyWhenItIsFree)
{
    const struct {
        const char *label;
        qsizetype oldestSize, wanted;
        bool stillRead, handedOn;
    } cases[] = {
        {"free and large enough", 1000, 800, false, true},
        {"free and exactly as large", 1000, 1000, false, true},
        {"still read by an answer", 1000, 800, true, false},
        {"too small", 1000, 1200, false, false},
    };
    for (const auto &c : cases) {
        RangeCache cache;
        std::optional<ByteView> reader;
        cache.store(0, c.oldestSize - 1, decodedRange(c.oldestSize), 0);
        const char *oldest = cache.lookup(0, 0, 0)->buffer->data();
        if (c.stillRead)
            reader = cache.lookup(0, c.oldestSize - 1, 0);
        for (int i = 1; i < RangeCache::kCapacity; ++i)
            cache.store(i * 10000, i * 10000 + 9, decodedRange(10), 0);

        const RecycledBuffer room = cache.makeRoom(c.wanted);
        EXPECT_EQ(cache.size(), RangeCache::kCapacity - 1) << c.label;
        EXPECT_GE(room.bytes.size(), c.wanted) << c.label;
        EXPECT_EQ(room.bytes.constData() == oldest, c.handedOn) << c.label;
        EXPECT_EQ(room.needsWipe, c.handedOn) << c.label;
        if (c.handedOn) {
            EXPECT_EQ(room.bytes.left(c.wanted), QByteArray(c.wanted, 'x')) << c.label << ": said to need a wipe";
        }
        if (reader) {
            EXPECT_TRUE(allZero(reader->data(), reader->length)) << c.label;
        }
    }
}

// The buffers of ranges gone that nobody reads any more come back for new ranges, wiped;
// only a few are kept.
TEST(RangeCacheTest, SpareBuffersAreReusedWiped)
{
    RangeCache cache;
    constexpr int free = RangeCache::kSpareBuffers + 2;
    QList<ByteView> stillRead;
    QList<const char *> freed;
    for (int i = 0; i < RangeCache::kCapacity; ++i) {
        cache.store(i * 1000, i * 1000 + 511, decodedRange(512), 0);
        const ByteView view = *cache.lookup(i * 1000, i * 1000, 0);
        if (i < free)
            freed.append(view.data());
        else
            stillRead.append(view);
    }
    cache.purgeExpired(CachedRange::kLifetimeMs + 1);
    ASSERT_EQ(cache.size(), 0);

    std::vector<RecycledBuffer> rooms; // kept, so that no buffer is freed and handed out again
    int reused = 0;
    for (int i = 0; i < free; ++i) {
        rooms.push_back(cache.makeRoom(100));
        const RecycledBuffer &room = rooms.back();
        EXPECT_FALSE(room.needsWipe);
        ASSERT_EQ(room.bytes.size(), 100);
        if (freed.contains(room.bytes.constData())) {
            ++reused;
            EXPECT_TRUE(allZero(room.bytes.constData(), room.bytes.size())) << "a spare came back with its bytes";
        }
    }
    EXPECT_EQ(reused, RangeCache::kSpareBuffers);
}

// Only the cipher blocks that cover a range are read, with the one before them as chaining
// value (the header for block 0), and never a torn block at the end of the file.
TEST(CipherSpanTest, OnlyTheBlocksThatCoverARangeAreRead)
{
    const struct {
        qint64 start, end, fileLength;
        qint64 readOffset, readLength, lead;
        bool empty;
    } cases[] = {
        {0, 15, 10'000, 16, 16, 0, false},                     // block 0: the header chains
        {20, 40, 10'000, 16, 48, 16, false},                   // blocks 1 and 2, block 0 chains
        {0, 262143, 1'000'000, 16, 262144, 0, false},          // the pre-warm
        {100, 100 + 524287, 1'000'000, 96, 524320, 16, false}, // an open-ended answer
        {790, 799, 816, 784, 32, 16, false},                   // the last block, exactly in the file
        {0, 299, 316, 16, 288, 0, false},                      // cut before a torn last block
        {290, 299, 316, 288, 16, 16, true},                    // only the torn block: nothing to decode
        {0, 0, 17, 16, 0, 0, true},                            // a 17-byte file
    };
    for (const auto &c : cases) {
        const CipherSpan span = CipherSpan::covering(c.start, c.end, c.fileLength);
        const std::string label = std::to_string(c.start) + "-" + std::to_string(c.end) + " of a "
                                  + std::to_string(c.fileLength) + "-byte file";
        EXPECT_EQ(span.readOffset, c.readOffset) << label;
        EXPECT_EQ(span.readLength, c.readLength) << label;
        EXPECT_EQ(span.lead, c.lead) << label;
        EXPECT_EQ(span.isEmpty(), c.empty) << label;
    }
}

TEST(ProxyRangeTest, RangeArithmetic)
{
    const struct {
        const char *header; // nullptr: no Range header
        qint64 size;
        bool satisfiable;
        qint64 start, end;
    } cases[] = {
        {nullptr, 300, true, 0, 299},
        {nullptr, 10'000'000, true, 0, 524287},
        {"items=5-9", 800, true, 0, 799},
        {"bytes=0-15", 800, true, 0, 15},
        {"bytes=20-40", 800, true, 20, 40},
        {"bytes=100-", 10'000'000, true, 100, 100 + 524287},
        {"bytes=100-", 800, true, 100, 799},
        {"bytes=-500", 800, true, 300, 799},
        {"bytes=-5000", 800, true, 0, 799},
        {"bytes=800-", 800, false, 0, 0},
        {"bytes=900-950", 800, false, 0, 0},
        {"bytes=10-5", 800, false, 0, 0},
        {"bytes=-0", 800, false, 0, 0},
        {"bytes=0-99999", 800, true, 0, 799},
        {"bytes=0-2000000", 10'000'000, true, 0, 2000000}, // an explicit end is not capped
        {"bytes=abc-10", 800, true, 0, 10},
        {"bytes=5-xyz", 800, true, 5, 799},
        {"bytes=0", 800, true, 0, 799},
        {"bytes=-", 800, true, 0, 799},
    };
    for (const auto &c : cases) {
        const auto header = c.header ? std::optional<QByteArray>(c.header) : std::nullopt;
        const ByteRange r = DrmStreamProxy::resolveRange(header, c.size);
        const char *label = c.header ? c.header : "(none)";
        EXPECT_EQ(r.satisfiable, c.satisfiable) << label;
        if (c.satisfiable) {
            EXPECT_EQ(r.start, c.start) << label;
            EXPECT_EQ(r.end, c.end) << label;
        }
    }
}

TEST_F(ProxyTest, ServesTheDecodedBytesOfEachRange)
{
    const QByteArray served = test::servedStream(*s_mp4);
    const QString url = session(*s_mp4);
    EXPECT_TRUE(url.startsWith(QStringLiteral("http://127.0.0.1:%1/drm_stream?token=").arg(proxy.port())));
    EXPECT_EQ(url.section(QLatin1Char('='), 1).size(), 64);
    const QByteArray size = QByteArray::number(served.size());

    const struct {
        const char *range;
        qint64 start, end;
    } cases[] = {
        {"bytes=0-15", 0, 15},             // block 0, the header as chaining value
        {"bytes=20-40", 20, 40},           // inside blocks 1 and 2
        {"bytes=100-", 100, 100 + 524287}, // open-ended: capped at 512 KiB
        {"bytes=600000-600000", 600000, 600000},
        {"bytes=-500", served.size() - 500, served.size() - 1},
    };
    for (const auto &c : cases) {
        const test::HttpAnswer a = fetch(url, QByteArray(c.range));
        EXPECT_EQ(a.status, 206) << c.range;
        EXPECT_EQ(a.header("content-range"),
                  "bytes " + QByteArray::number(c.start) + '-' + QByteArray::number(c.end) + '/' + size)
            << c.range;
        EXPECT_EQ(a.header("content-length"), QByteArray::number(c.end - c.start + 1)) << c.range;
        EXPECT_TRUE(a.body == served.mid(c.start, c.end - c.start + 1)) << c.range;
    }
}

TEST_F(ProxyTest, ClosedRangesLargerThanAPieceComeWholeAndRight)
{
    const QByteArray served = test::servedStream(*s_mp4);
    const QString url = session(*s_mp4);
    // The whole lesson, and a range that starts and ends inside blocks across several pieces.
    for (const auto &[start, end] : {std::pair<qint64, qint64>{0, served.size() - 1}, {7, 3 * 524288 + 11}}) {
        const test::HttpAnswer a = fetch(url, "bytes=" + QByteArray::number(start) + '-' + QByteArray::number(end));
        EXPECT_EQ(a.status, 206);
        EXPECT_EQ(a.body.size(), end - start + 1);
        EXPECT_TRUE(a.body == served.mid(start, end - start + 1)) << start << "-" << end;
    }
}

TEST_F(ProxyTest, HeadOtherMethodsAndCommonHeaders)
{
    const QByteArray plain = s_mp4->left(800 - 16); // 784 plain bytes: 800 served with padding
    const QString url = session(plain);

    const test::HttpAnswer head = fetch(url, std::nullopt, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "800");
    EXPECT_TRUE(head.body.isEmpty());

    const test::HttpAnswer get = fetch(url);
    EXPECT_EQ(get.status, 206) << "a GET without Range is still partial content";
    EXPECT_EQ(get.header("content-range"), "bytes 0-799/800");
    EXPECT_TRUE(get.body == test::servedStream(plain));
    for (const auto *answer : {&head, &get}) {
        QList<QByteArray> common;
        for (const QByteArray &name : answer->headerNames()) {
            if (name == "accept-ranges" || name == "content-type" || name == "cache-control"
                || name == "access-control-allow-origin")
                common << name;
        }
        EXPECT_EQ(common,
                  (QList<QByteArray>{"accept-ranges", "content-type", "cache-control", "access-control-allow-origin"}));
        EXPECT_EQ(answer->header("content-type"), "video/mp4");
        EXPECT_EQ(answer->header("cache-control"), "no-store, no-cache, must-revalidate, max-age=0");
        EXPECT_EQ(answer->header("connection"), "close");
    }

    const test::HttpAnswer post = fetch(url, std::nullopt, "POST");
    EXPECT_EQ(post.status, 405);
    EXPECT_TRUE(post.body.isEmpty());

    const test::HttpAnswer beyond = fetch(url, "bytes=800-");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("content-range"), "bytes */800");
    EXPECT_TRUE(beyond.body.isEmpty());
}

TEST_F(ProxyTest, ShortLessons)
{
    // 304 plain bytes of whole blocks, stored without padding: all of it without a Range.
    const QByteArray plain = s_mp4->left(304);
    const QString url = rawSession(kIv + crypto::aes256CbcEncrypt(kKey, kIv, plain, false));
    const test::HttpAnswer all = fetch(url);
    EXPECT_EQ(all.header("content-range"), "bytes 0-303/304");
    EXPECT_TRUE(all.body == plain);

    // A 17-byte file: one served byte, nothing to pre-warm, and no whole block to decode, so
    // nothing is promised that cannot be sent.
    const QString tiny = rawSession(kIv + QByteArray(1, 'x'));
    EXPECT_EQ(proxy.servedSize(), 1);
    EXPECT_EQ(proxy.cachedRangeCount(), 0);
    EXPECT_EQ(fetch(tiny, std::nullopt, "HEAD").header("content-length"), "1");
    const test::HttpAnswer torn = fetch(tiny);
    EXPECT_EQ(torn.status, 416);
    EXPECT_EQ(torn.header("content-range"), "bytes */1");

    // 300 served bytes: the last 12 are a torn block; the answer stops at the last whole one.
    const QString cut = rawSession(kIv + crypto::aes256CbcEncrypt(kKey, kIv, s_mp4->left(304), false).left(300));
    const test::HttpAnswer part = fetch(cut);
    EXPECT_EQ(part.header("content-range"), "bytes 0-287/300");
    EXPECT_TRUE(part.body == s_mp4->left(288));
}

TEST_F(ProxyTest, RefusedFiles)
{
    const QString sixteen = dir.file(QStringLiteral("sixteen.enc"));
    test::writeFile(sixteen, kIv);
    const QString missing = dir.file(QStringLiteral("missing.enc"));
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {sixteen, QStringLiteral("Invalid encrypted file size: 16 bytes")},
        {missing, QStringLiteral("Encrypted video file not found on disk: ") + missing},
    };
    for (const auto &c : cases) {
        const auto failure = test::failureOf(proxy.preparePlaybackSession(c.path, QStringLiteral("material")));
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
        }
        EXPECT_FALSE(proxy.hasSession());
    }
}

TEST_F(ProxyTest, AKeyThatCannotBeOpenedLeavesNoSession)
{
    const QString path = dir.file(QStringLiteral("basics_1.enc"));
    test::writeFile(path, test::encryptLesson(s_mp4->left(4000), kKey, kIv));
    const QString earlier = session(s_mp4->left(1000), QStringLiteral("basics_2.enc"));
    DrmStreamProxy strict([](QString, QString) -> QCoro::Task<QByteArray> {
        throw std::runtime_error("The key envelope was not issued for this device, or it was altered");
        co_return QByteArray();
    });
    const auto failure = test::failureOf(strict.preparePlaybackSession(path, QStringLiteral("lvk1.bad")));
    ASSERT_TRUE(failure);
    EXPECT_FALSE(strict.hasSession());
    // A key of the wrong length is refused too.
    DrmStreamProxy shortKey([](QString, QString) { return fixedKey(QByteArray(16, 'k')); });
    EXPECT_TRUE(test::failureOf(shortKey.preparePlaybackSession(path, QString())));
    EXPECT_FALSE(shortKey.hasSession());
    EXPECT_EQ(fetch(earlier, "bytes=0-15").status, 206) << "other proxies' sessions are untouched";
}

// A session closed while its key is being opened (the player gave up, or a newer session
// began) stays closed when the key comes back; a closed session admits no token at all.
TEST(ProxySessionTest, ASessionClosedWhileItsKeyIsOpenedStaysClosed)
{
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("basics_1.enc"));
    test::writeFile(path, test::encryptLesson(QByteArray(1000, 'p'), kKey, kIv));
    QTimer keyBack;
    keyBack.setSingleShot(true);
    ProxySession session([&keyBack](QString, QString) -> QCoro::Task<QByteArray> {
        // Not qCoro: it hands a private signal's tag on as a null reference.
        AnySignal back(&keyBack, -1, &QTimer::timeout);
        co_await back;
        co_return kKey;
    });

    QCoro::Task<QByteArray> opening = session.open(path, QStringLiteral("material"));
    session.close();
    keyBack.start(0);
    const auto failure = test::failureOf(std::move(opening));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("The playback session was replaced by a newer one"));
    }
    EXPECT_FALSE(session.isOpen());
    EXPECT_EQ(session.servedSize(), 0);
    EXPECT_FALSE(session.admits(QByteArray()));

    keyBack.start(0);
    const QByteArray token = QCoro::waitFor(session.open(path, QStringLiteral("material")));
    EXPECT_TRUE(session.admits(token)) << "a session opened afterwards is not refused";
    session.close();
    for (const QByteArray &asked : {token, QByteArray()})
        EXPECT_FALSE(session.admits(asked)) << asked.constData();
}

TEST_F(ProxyTest, EndedOrWrongTokensAreDenied)
{
    const QString first = session(s_mp4->left(1000));
    const QString second = session(s_mp4->left(2000)); // ends the first session
    const QString wrong = second.left(second.size() - 1) + (second.endsWith(QLatin1Char('0')) ? u'1' : u'0');
    for (const QString &url : {first, wrong, second.section(QLatin1Char('?'), 0, 0)}) {
        const test::HttpAnswer a = fetch(url, "bytes=0-15");
        EXPECT_EQ(a.status, 403) << url.toStdString();
        EXPECT_EQ(a.body, "Access denied: Invalid session or video closed");
    }
    EXPECT_EQ(fetch(second, "bytes=0-15").status, 206);
    proxy.clearSession();
    EXPECT_EQ(fetch(second, "bytes=0-15").status, 403);
    EXPECT_EQ(proxy.cachedRangeCount(), 0);
}

// Whoever gives up a session it asked for ends that one only, never the one that replaced it.
TEST_F(ProxyTest, EndingASessionByItsAddressSparesTheOneThatReplacedIt)
{
    const QString first = session(s_mp4->left(1000));
    const QString second = session(s_mp4->left(2000));
    proxy.endSession(first);
    EXPECT_EQ(fetch(second, "bytes=0-15").status, 206) << "the newer session is untouched";
    proxy.endSession(second);
    EXPECT_FALSE(proxy.hasSession());
    EXPECT_EQ(proxy.cachedRangeCount(), 0);
    EXPECT_EQ(fetch(second, "bytes=0-15").status, 403);
    proxy.endSession(second); // harmless once ended
    EXPECT_FALSE(proxy.hasSession());
}

TEST_F(ProxyTest, CacheKeepsRangesThatAreHitAndSweepsTheRest)
{
    const QByteArray served = test::servedStream(*s_mp4);
    const QString url = session(*s_mp4);
    ASSERT_EQ(proxy.cachedRangeCount(), 1) << "the first 256 KiB are decoded before the URL is handed out";

    now += 10000;
    EXPECT_TRUE(fetch(url, "bytes=700000-700099").body == served.mid(700000, 100)); // a second range
    ASSERT_EQ(proxy.cachedRangeCount(), 2);
    now += 6000; // 16 s after the pre-warm, 6 s after the second range
    EXPECT_TRUE(fetch(url, "bytes=1000-2000").body == served.mid(1000, 1001)); // a hit renews the first
    EXPECT_EQ(proxy.cachedRangeCount(), 2) << "a range inside a cached one is not stored again";
    now += 10000;
    proxy._purgeExpiredRamCache(); // second range idle for 16 s, first for 10 s
    EXPECT_EQ(proxy.cachedRangeCount(), 1);
    now += 5001;
    proxy._purgeExpiredRamCache();
    EXPECT_EQ(proxy.cachedRangeCount(), 0);

    // At most 16 ranges, the oldest leaving first.
    for (int i = 0; i < 20; ++i)
        fetch(url, "bytes=" + QByteArray::number(300000 + i * 1000) + '-' + QByteArray::number(300000 + i * 1000 + 9));
    EXPECT_EQ(proxy.cachedRangeCount(), DrmStreamProxy::kCacheCapacity);
}

TEST_F(ProxyTest, AStreamedRangeHasTheNextOneDecodedAhead)
{
    const QByteArray served = test::servedStream(*s_mp4);
    const QString url = session(*s_mp4);
    ASSERT_EQ(proxy.cachedRangeCount(), 1);
    constexpr qint64 cap = DrmStreamProxy::kOpenEndedLimit;
    const auto settlesAt = [this](int count) {
        return QTest::qWaitFor([&] { return proxy.cachedRangeCount() == count; }, 5000);
    };

    // A closed range is not a stream: nothing is decoded ahead of it.
    EXPECT_TRUE(fetch(url, "bytes=600000-600099").body == served.mid(600000, 100));
    QTest::qWait(200);
    ASSERT_EQ(proxy.cachedRangeCount(), 2);

    // An open-ended request cut at the cap: the engine asks for the next bytes once it has
    // these, and they are decoded meanwhile.
    EXPECT_TRUE(fetch(url, "bytes=0-").body == served.left(cap));
    ASSERT_TRUE(settlesAt(4)) << proxy.cachedRangeCount();
    EXPECT_TRUE(fetch(url, "bytes=" + QByteArray::number(cap) + '-').body == served.mid(cap, cap));
    ASSERT_TRUE(settlesAt(5)) << "the next request was a hit; only the range after it was added";
    EXPECT_TRUE(fetch(url, "bytes=" + QByteArray::number(2 * cap) + '-').body == served.mid(2 * cap, cap));
    ASSERT_TRUE(settlesAt(6));
    QTest::qWait(200);
    EXPECT_EQ(proxy.cachedRangeCount(), 6);

    // A session that ends while a range is decoded ahead keeps nothing of it.
    fetch(url, "bytes=" + QByteArray::number(cap / 2) + '-');
    proxy.clearSession();
    QTest::qWait(200);
    EXPECT_EQ(proxy.cachedRangeCount(), 0);
}

TEST_F(ProxyTest, AClientThatNeverFinishesItsRequestIsCutOff)
{
    proxy.setConnectionTimeouts(300, 300);
    const QString url = session(s_mp4->left(1000));
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, proxy.port());
    ASSERT_TRUE(idle.waitForConnected(5000));
    idle.write("GET /drm_stream?token=");
    idle.flush();
    // Served meanwhile: a slow client holds up nobody.
    EXPECT_EQ(fetch(url, "bytes=0-15").status, 206);
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, 5000))
        << "the half-sent request still holds its connection";
    EXPECT_EQ(fetch(url, "bytes=0-15").status, 206) << "a request within the time is not cut off";
}

TEST_F(ProxyTest, MalformedAndOversizedRequestHeadsAreRefused)
{
    session(s_mp4->left(1000));
    const QByteArray token = QByteArray("/drm_stream?token=x");
    const QByteArray cases[] = {
        "GET " + token + " HTTP/1.1\nHost: a\n\n",                                // bare LF
        "GET  " + token + " HTTP/1.1\r\n\r\n",                                    // two spaces
        "GET http://evil/ HTTP/1.1\r\n\r\n",                                      // absolute target
        "G(T " + token + " HTTP/1.1\r\n\r\n",                                     // not a token
        "GET " + token + " HTTP/2.0\r\n\r\n",                                     // version
        "GET " + token + " HTTP/1.1\r\nBad Header: x\r\n\r\n",                    // space in a name
        "GET " + token + " HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n", // too long
    };
    for (const QByteArray &head : cases) {
        const QByteArray answer = QCoro::waitFor([](quint16 port, QByteArray bytes) -> QCoro::Task<QByteArray> {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            co_await qCoro(socket).waitForConnected(5000);
            socket.write(bytes);
            QByteArray received;
            while (socket.state() == QAbstractSocket::ConnectedState) {
                if (!co_await qCoro(socket).waitForReadyRead(5000))
                    break;
                received += socket.readAll();
            }
            received += socket.readAll();
            co_return received;
        }(proxy.port(), head));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << head.left(60).constData() << " -> " << answer.constData();
    }
}

TEST_F(ProxyTest, SixtyFourParallelRangeRequestsFromCurl)
{
    const QByteArray served = test::servedStream(*s_mp4);
    const QString url = session(*s_mp4);
    QStringList args{QStringLiteral("--silent"),       QStringLiteral("--show-error"),
                     QStringLiteral("--fail"),         QStringLiteral("--parallel"),
                     QStringLiteral("--parallel-max"), QStringLiteral("64"),
                     QStringLiteral("--max-time"),     QStringLiteral("60"),
                     QStringLiteral("--proto"),        QStringLiteral("=http")};
    struct Want {
        qint64 start, end;
        QString file;
    };
    QList<Want> wants;
    QRandomGenerator random(6);
    for (int i = 0; i < 64; ++i) {
        const qint64 start = random.bounded(qint64(served.size()));
        const qint64 end = std::min<qint64>(served.size() - 1, start + random.bounded(qint64(700000)));
        wants.append({start, end, dir.file(QStringLiteral("part%1").arg(i))});
        if (i > 0)
            args << QStringLiteral("--next") << QStringLiteral("--silent") << QStringLiteral("--fail");
        args << QStringLiteral("--range") << QStringLiteral("%1-%2").arg(start).arg(end) << QStringLiteral("--output")
             << wants.last().file << url;
    }
    QProcess curl;
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(QStringLiteral("curl"), args);
    const bool finished = QCoro::waitFor(qCoro(curl).waitForFinished(std::chrono::seconds(90)));
    ASSERT_TRUE(finished);
    EXPECT_EQ(curl.exitCode(), 0) << curl.readAll().constData();
    for (const Want &w : wants)
        EXPECT_TRUE(test::readFile(w.file) == served.mid(w.start, w.end - w.start + 1)) << w.start << "-" << w.end;
}
