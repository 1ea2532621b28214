/*
 * Checks the stored form of a download and of its licence by passing records through JSON text and
 * comparing what comes out. Literal JSON goes through fromJson to show defaults and refusals,
 * while filled-in records go out through toJsonText, are parsed again and must equal what went in.
 * A small scanner reads member names straight from the written text, because the order of members
 * is part of what is checked. The tests share no state, so they can run in any order.
 */
#include "offline/OfflineRecords.h"
#include "support/JsonText.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// The member names of a JSON object text in the order they are written.
QStringList keysInOrder(const QByteArray &text)
{
    // QJsonObject keeps its members sorted by name, so parsing the text would lose the written
    // order; the raw characters are scanned instead.
    QStringList keys;
    int depth = 0;
    bool inString = false;
    QString current;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Steps over the escaped character too, so that the \" in a title does not end the
            // string early. The escaped character is left out of the collected text, which is fine
            // for names without escapes.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                // A string is a name when a colon follows its closing quote directly, which holds
                // for compact JSON but not with a space before the colon. Depth 1 keeps the outer
                // object's names and leaves out those inside the licence, which sit at depth 2.
                if (depth == 1 && i + 1 < text.size() && text[i + 1] == ':')
                    keys << current;
            } else {
                current += QLatin1Char(c);
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            current.clear();
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return keys;
}

} // namespace

TEST(DownloadStatusTest, NamesReadBackAndUnknownOnesAreCompleted)
{
    // The last three rows read as completed: an empty name, one that differs in case, and an
    // unknown one. Matching is therefore exact, and nothing throws.
    const struct {
        const char *name;
        DownloadStatus status;
    } cases[] = {
        {"idle", DownloadStatus::idle},
        {"queued", DownloadStatus::queued},
        {"downloading", DownloadStatus::downloading},
        {"completed", DownloadStatus::completed},
        {"paused", DownloadStatus::paused},
        {"failed", DownloadStatus::failed},
        {"", DownloadStatus::completed},
        {"Paused", DownloadStatus::completed},
        {"cancelled", DownloadStatus::completed},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(downloadStatusFromName(QString::fromLatin1(c.name)), c.status) << c.name;
        EXPECT_EQ(downloadStatusFromName(downloadStatusName(c.status)), c.status);
    }
}

TEST(DownloadItemTest, MissingMembersTakeTheirDefaults)
{
    const DownloadItem item = DownloadItem::fromJson(test::jsonObject(R"({"videoId":"7","subject":"basics"})"));
    EXPECT_EQ(item.videoId, u"7");
    EXPECT_EQ(item.subject, u"basics");
    EXPECT_EQ(item.title, u"");
    EXPECT_EQ(item.durationSeconds, 0);
    // A record without a status counts as finished, and its progress of 1.0 agrees with that.
    EXPECT_EQ(item.status, DownloadStatus::completed);
    EXPECT_EQ(item.progress, 1.0);
    EXPECT_EQ(item.downloadedBytes, 0);
    EXPECT_EQ(item.totalBytes, 0);
    EXPECT_FALSE(item.downloadedAt);
    EXPECT_FALSE(item.license);
    EXPECT_EQ(item.key(), u"basics_7");
}

TEST(DownloadItemTest, WritesEveryStoredMemberInFieldOrderAndReadsItBack)
{
    DownloadItem item;
    item.videoId = QStringLiteral("ta-01");
    item.subject = QStringLiteral("technical-analysis");
    item.title = QStringLiteral("Candles \"and\" wicks");
    item.filename = QStringLiteral("ta01.mp4");
    item.durationSeconds = 30;
    item.status = DownloadStatus::paused;
    item.progress = 0.25;
    item.downloadedBytes = 5'000'000'000; // beyond 32 bits
    item.totalBytes = 20'000'000'000;
    item.localEncPath = QStringLiteral("/docs/secure_videos/technical-analysis_ta-01.enc");
    // A local time with 89 milliseconds: the text must pad them to .089 and carry no zone suffix.
    item.downloadedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    item.license = DrmLicenseModel{QStringLiteral("env"), QStringLiteral("AES-256-CBC"), 16, QStringLiteral("w"),
                                   QStringLiteral("u1")};
    // Set so that the missing speedText in the written names means it was left out, not that it
    // was empty.
    item.speedText = QStringLiteral("1.5 MB/s");

    const QByteArray text = item.toJsonText();
    EXPECT_EQ(keysInOrder(text),
              (QStringList{"videoId", "subject", "title", "filename", "durationSeconds", "status", "progress",
                           "downloadedBytes", "totalBytes", "localEncPath", "downloadedAt", "license"}));
    EXPECT_TRUE(text.contains("\"downloadedAt\":\"2026-03-04T05:06:07.089\"")) << text.constData();
    EXPECT_TRUE(text.contains("\"status\":\"paused\""));
    EXPECT_TRUE(text.contains("\"downloadedBytes\":5000000000"));
    EXPECT_EQ(keysInOrder(item.license->toJsonText()),
              (QStringList{"keyEnvelope", "cipherAlgorithm", "ivLengthBytes", "watermark", "userId"}));

    DownloadItem back = DownloadItem::fromJson(QJsonDocument::fromJson(text).object());
    EXPECT_EQ(back.speedText, u"") << "the speed is never stored";
    // Put back by hand so that the comparison below covers all the other members.
    back.speedText = item.speedText;
    EXPECT_EQ(back, item);
}

TEST(DownloadItemTest, AbsentDateAndLicenceAreWrittenAsNull)
{
    DownloadItem item;
    const QByteArray text = item.toJsonText();
    EXPECT_TRUE(text.contains("\"downloadedAt\":null"));
    EXPECT_TRUE(text.contains("\"license\":null"));
    // Reading null must give the same empty optionals as a missing member does.
    EXPECT_EQ(DownloadItem::fromJson(QJsonDocument::fromJson(text).object()), item);
}

TEST(DownloadItemTest, IntegersAreStrictAndDatesLenient)
{
    // A fraction, a number in quotes, a boolean and a value beyond 64 bits are all refused, as is
    // a licence that is no object or holds a bad integer itself.
    const char *refused[] = {
        R"({"durationSeconds":1.5})", R"({"durationSeconds":"30"})", R"({"downloadedBytes":true})",
        R"({"totalBytes":1e300})",    R"({"license":"text"})",       R"({"license":{"ivLengthBytes":"16"}})",
    };
    for (const char *json : refused)
        EXPECT_THROW(DownloadItem::fromJson(test::jsonObject(json)), RecordFormatError) << json;

    // What counts is the value, not the spelling: 2.0e3 is the whole number 2000.
    EXPECT_EQ(DownloadItem::fromJson(test::jsonObject(R"({"totalBytes":2.0e3})")).totalBytes, 2000);
    // An unreadable date costs the record its date but not the rest, unlike a bad integer.
    EXPECT_FALSE(DownloadItem::fromJson(test::jsonObject(R"({"downloadedAt":"yesterday"})")).downloadedAt);
    EXPECT_FALSE(DownloadItem::fromJson(test::jsonObject(R"({"downloadedAt":42})")).downloadedAt);
    const auto at = DownloadItem::fromJson(test::jsonObject(R"({"downloadedAt":"2026-01-02T03:04:05"})")).downloadedAt;
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
}

TEST(DownloadItemTest, SizeUsesTheTotalOnlyWhenKnown)
{
    // One MB is 1048576 bytes, so 1572864 gives 1.5. A total of 0 or -1 means unknown and the
    // downloaded bytes stand in; a known total wins, as with 10.0 MB against 1 MB downloaded.
    // 104857 bytes are just under a tenth and round to 0.1.
    const struct {
        qint64 total, downloaded;
        const char *text;
    } cases[] = {
        {1572864, 0, "1.5 MB"},         {0, 1572864, "1.5 MB"}, {-1, 3145728, "3.0 MB"},
        {10485760, 1048576, "10.0 MB"}, {0, 0, "0.0 MB"},       {104857, 0, "0.1 MB"},
    };
    for (const auto &c : cases) {
        DownloadItem item;
        item.totalBytes = c.total;
        item.downloadedBytes = c.downloaded;
        EXPECT_EQ(item.sizeFormatted(), QLatin1String(c.text)) << c.total << " " << c.downloaded;
    }
}

TEST(DrmLicenseModelTest, DefaultsForMissingMembers)
{
    const DrmLicenseModel m = DrmLicenseModel::fromJson(test::jsonObject(R"({"keyEnvelope":"abc"})"));
    EXPECT_EQ(m.keyEnvelope, u"abc");
    EXPECT_EQ(m.cipherAlgorithm, u"AES-256-CBC");
    EXPECT_EQ(m.ivLengthBytes, 16);
    EXPECT_EQ(m.watermark, u"Lumivesta Learning");
    EXPECT_EQ(m.userId, u"");
    // The defaults are filled in on reading, so writing them out and reading again must not change
    // the licence.
    EXPECT_EQ(DrmLicenseModel::fromJson(QJsonDocument::fromJson(m.toJsonText()).object()), m);
}
