/*
 * Seals a content key into a dotted text envelope and opens it again, checking that the
 * fingerprint, the lesson ids and the envelope's form each decide whether the key comes back. The
 * same envelopes then go through the opener that DrmStreamProxy builds from a DeviceService, which
 * also compares the envelope with the path of the lesson file. Failures are checked by exact
 * message or by exception type. The last test is separate: it runs three coroutines against one
 * AsyncLock and checks their order from a shared event list.
 */
#include "offline/AsyncLock.h"
#include "offline/DrmStreamProxy.h"
#include "offline/KeyEnvelope.h"
#include "core/DeviceService.h"
#include "platform/IniPreferenceStore.h"
#include "support/Await.h"
#include "support/FakeDeviceInfoSource.h"
#include "support/TempDir.h"

#include <QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

const QByteArray kContentKey = QByteArray::fromHex("5f4dcc3b5aa765d61d8327deb882cf992b95990a9151374abd8ff8c5a7a0fe08");

// Gives an empty string when f throws nothing, so an envelope opened by mistake shows up as a
// message mismatch. Only KeyEnvelopeError is caught; another exception type escapes and fails the
// test.
QString messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const KeyEnvelopeError &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

TEST(KeyEnvelopeTest, OpensOnlyWithTheFingerprintItWasSealedFor)
{
    const QString sealed = KeyEnvelope::seal(kContentKey, QStringLiteral("lnx_fp1"), QStringLiteral("basics"),
                                             QStringLiteral("1"));
    EXPECT_TRUE(sealed.startsWith(QStringLiteral("lvk1.")));
    EXPECT_NE(sealed,
              KeyEnvelope::seal(kContentKey, QStringLiteral("lnx_fp1"), QStringLiteral("basics"), QStringLiteral("1")))
        << "a fresh salt and IV every time";
    const KeyEnvelope opened = KeyEnvelope::open(sealed, QStringLiteral("lnx_fp1"));
    EXPECT_EQ(opened.contentKey, kContentKey);
    EXPECT_EQ(opened.subject, u"basics");
    EXPECT_EQ(opened.videoId, u"1");
    EXPECT_EQ(opened.lessonFileName(), u"basics_1.enc");

    EXPECT_EQ(messageOf([&] { KeyEnvelope::open(sealed, QStringLiteral("lnx_fp2")); }),
              u"The key envelope was not issued for this device, or it was altered");
    // Another lesson's ids in place of the real ones break the tag.
    QStringList parts = sealed.split(QLatin1Char('.'));
    // The third part carries the video id as unpadded base64url. The replacement is well formed,
    // so the refusal comes from the tag and not from the format checks.
    parts[2] = QString::fromLatin1(
        QByteArray("2").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    EXPECT_EQ(messageOf([&] { KeyEnvelope::open(parts.join(QLatin1Char('.')), QStringLiteral("lnx_fp1")); }),
              u"The key envelope was not issued for this device, or it was altered");
}

TEST(KeyEnvelopeTest, MalformedEnvelopesAreRefusedWithAClearMessage)
{
    const QString good = KeyEnvelope::seal(kContentKey, QStringLiteral("fp"), QStringLiteral("s"), QStringLiteral("v"));
    const QStringList parts = good.split(QLatin1Char('.'));
    // The cases also fix which complaint wins: "0123456789abcdef" has a single part, yet is
    // reported as an unknown format, not as lacking four parts. In the last case 40 base64
    // characters decode to 40 * 3 / 4 = 30 bytes.
    const struct {
        QString envelope;
        const char *message;
    } cases[] = {
        {QString(), "The licence has no key envelope"},
        {QStringLiteral("  "), "The licence has no key envelope"},
        {QStringLiteral("0123456789abcdef"), "The key envelope is malformed: unknown format"},
        {QStringLiteral("lvk2.a.b.c"), "The key envelope has version 2; this app reads lvk1"},
        {parts.mid(0, 3).join(QLatin1Char('.')), "The key envelope is malformed: it needs four parts"},
        {good + QStringLiteral(".x"), "The key envelope is malformed: it needs four parts"},
        {parts[0] + '.' + parts[1] + '.' + parts[2] + QStringLiteral(".%%%"),
         "The key envelope is malformed: a part is not base64url"},
        {parts[0] + '.' + parts[1] + '.' + parts[2] + '.' + parts[3].left(40),
         "The key envelope is malformed: 30 payload bytes, not 96"},
    };
    // Each envelope is opened with the fingerprint the good one was sealed for, so only its form
    // can be at fault.
    for (const auto &c : cases)
        EXPECT_EQ(messageOf([&] { KeyEnvelope::open(c.envelope, QStringLiteral("fp")); }), QLatin1String(c.message))
            << c.envelope.toStdString();
    // Sealing has a length rule too: half of the 32-byte key is refused.
    EXPECT_THROW(
        KeyEnvelope::seal(kContentKey.left(16), QStringLiteral("fp"), QStringLiteral("s"), QStringLiteral("v")),
        KeyEnvelopeError);
}

TEST(KeyEnvelopeTest, TheAppOpenerChecksDeviceAndLessonFile)
{
    test::TempDir dir;
    test::FakeDeviceInfoSource source;
    IniPreferenceStore store(dir.file(QStringLiteral("prefs.ini")));
    DeviceService devices(&source, &store);
    const QString fingerprint = QCoro::waitFor(devices.getDeviceInfo()).deviceFingerprint;
    const auto opener = DrmStreamProxy::envelopeOpener(devices);

    const QString envelope = KeyEnvelope::seal(kContentKey, fingerprint, QStringLiteral("basics"), QStringLiteral("1"));
    // No lesson file is ever written here; the path's file name alone has to match the ids in the
    // envelope.
    EXPECT_EQ(QCoro::waitFor(opener(dir.file(QStringLiteral("basics_1.enc")), envelope)), kContentKey);
    EXPECT_TRUE(
        test::failsWith<KeyEnvelopeError>(test::failureOf(opener(dir.file(QStringLiteral("basics_2.enc")), envelope))));
    // The ids match the file this time, so the fingerprint is the only thing left to refuse.
    const QString foreign = KeyEnvelope::seal(kContentKey, QStringLiteral("other"), QStringLiteral("basics"),
                                              QStringLiteral("1"));
    EXPECT_TRUE(
        test::failsWith<KeyEnvelopeError>(test::failureOf(opener(dir.file(QStringLiteral("basics_1.enc")), foreign))));
}

TEST(AsyncLockTest, OneHolderAtATimeInArrivalOrder)
{
    AsyncLock lock;
    QStringList events;
    int holders = 0;
    int most = 0;
    auto worker = [&](QString name, int holdMs) -> QCoro::Task<> {
        // The guard lives in the coroutine frame until the worker returns, so the count below
        // drops before the next worker can get the lock.
        AsyncLock::Guard guard = co_await lock.lock();
        ++holders;
        most = std::max(most, holders);
        events << name + QStringLiteral("+");
        QTimer timer;
        timer.start(holdMs);
        co_await timer;
        events << name + QStringLiteral("-");
        --holders;
    };
    auto all = [&]() -> QCoro::Task<> {
        // A QCoro task starts running when called: a takes the lock and stops at its timer, then b
        // and c queue up, hence two waiting. With holds of 30, 1 and 1 ms, b and c would finish
        // before a if the lock did not hold them back.
        auto a = worker(QStringLiteral("a"), 30);
        auto b = worker(QStringLiteral("b"), 1);
        auto c = worker(QStringLiteral("c"), 1);
        EXPECT_EQ(lock.waiting(), 2u);
        co_await std::move(a);
        co_await std::move(b);
        co_await std::move(c);
    };
    QCoro::waitFor(all());
    EXPECT_EQ(events, (QStringList{"a+", "a-", "b+", "b-", "c+", "c-"}));
    EXPECT_EQ(most, 1);
    EXPECT_FALSE(lock.isLocked());
}
