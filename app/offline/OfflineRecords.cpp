#include "offline/OfflineRecords.h"

#include "core/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <array>

namespace lumivesta {

namespace {

// Indexed by the enum's value, so the order must match DownloadStatus. These words are what is
// stored: renaming one makes older entries with it read as completed.
constexpr std::array kStatusNames{"idle", "queued", "downloading", "completed", "paused", "failed"};

// QJsonObject sorts its keys; stored records keep the order of their fields instead.
class OrderedObjectWriter {
public:
    OrderedObjectWriter &add(const char *key, const QJsonValue &value)
    {
        // A one-element array is the simplest way to have Qt write any scalar as JSON text.
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Cuts off the brackets: ["a"] becomes "a", with quotes and escapes already done by Qt.
        return addRaw(key, array.mid(1, array.size() - 2));
    }
    // Neither key nor jsonText is escaped or checked, so the key must be plain text and jsonText a
    // complete JSON value.
    OrderedObjectWriter &addRaw(const char *key, const QByteArray &jsonText)
    {
        // The text starts as a lone brace, so a longer one already has a member and needs a comma.
        if (m_text.size() > 1)
            m_text += ',';
        m_text += '"';
        m_text += key;
        m_text += "\":";
        m_text += jsonText;
        return *this;
    }
    // Adds the closing brace to a copy, leaving the builder open for more members.
    QByteArray text() const { return m_text + '}'; }

private:
    QByteArray m_text{"{"};
};

// Integers must be JSON integers: a fraction or a number in text form is refused. Beyond 2^53
// a double no longer holds every integer.
constexpr double kLargestExact = 9007199254740992.0;

} // namespace

QString downloadStatusName(DownloadStatus status)
{
    return QLatin1String(kStatusNames.at(std::size_t(status)));
}

DownloadStatus downloadStatusFromName(const QString &name)
{
    for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
        if (name == QLatin1String(kStatusNames[i]))
            return DownloadStatus(i);
    }
    return DownloadStatus::completed;
}

QString localIsoText(const QDateTime &time)
{
    // The text has no offset, so parseLocalIso takes it as local time again. After a change of
    // time zone it keeps the clock reading, not the instant.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> parseLocalIso(const QString &text)
{
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toLocalTime();
}

DrmLicenseModel DrmLicenseModel::fromJson(const QJsonObject &json)
{
    // Text members of another kind read as their defaults; only the integers are strict.
    const JsonFields fields(json, "licence");
    DrmLicenseModel m;
    m.keyEnvelope = fields.textOr("keyEnvelope", m.keyEnvelope);
    m.cipherAlgorithm = fields.textOr("cipherAlgorithm", m.cipherAlgorithm);
    m.ivLengthBytes = int(fields.wholeNumber("ivLengthBytes", m.ivLengthBytes, kLargestExact));
    m.watermark = fields.textOr("watermark", m.watermark);
    m.userId = fields.textOr("userId", m.userId);
    return m;
}

QByteArray DrmLicenseModel::toJsonText() const
{
    return OrderedObjectWriter()
        .add("keyEnvelope", keyEnvelope)
        .add("cipherAlgorithm", cipherAlgorithm)
        .add("ivLengthBytes", ivLengthBytes)
        .add("watermark", watermark)
        .add("userId", userId)
        .text();
}

QString DownloadItem::sizeFormatted() const
{
    // With no total and 1572864 bytes downloaded this gives 1572864 / 1048576 = "1.5 MB".
    return megabytesText(totalBytes > 0 ? totalBytes : downloadedBytes);
}

QString DownloadItem::megabytesText(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

DownloadItem DownloadItem::fromJson(const QJsonObject &json)
{
    // Text members of another kind read as their defaults; the integers and the licence are strict.
    const JsonFields fields(json, "download record");
    DownloadItem item;
    item.videoId = fields.textOr("videoId");
    item.subject = fields.textOr("subject");
    item.title = fields.textOr("title");
    item.filename = fields.textOr("filename");
    item.durationSeconds = fields.wholeNumber("durationSeconds", 0, kLargestExact);
    item.status = downloadStatusFromName(fields.textOr("status"));
    item.progress = fields.numberOr("progress", 1.0);
    item.downloadedBytes = fields.wholeNumber("downloadedBytes", 0, kLargestExact);
    item.totalBytes = fields.wholeNumber("totalBytes", 0, kLargestExact);
    item.localEncPath = fields.textOr("localEncPath");
    item.downloadedAt = parseLocalIso(fields.textOr("downloadedAt"));
    if (const auto license = fields.optionalObject("license"))
        item.license = DrmLicenseModel::fromJson(*license);
    return item;
}

QByteArray DownloadItem::toJsonText() const
{
    // An unset time or licence is written as null, which fromJson reads back as unset.
    return OrderedObjectWriter()
        .add("videoId", videoId)
        .add("subject", subject)
        .add("title", title)
        .add("filename", filename)
        .add("durationSeconds", durationSeconds)
        .add("status", statusName())
        .add("progress", progress)
        .add("downloadedBytes", downloadedBytes)
        .add("totalBytes", totalBytes)
        .add("localEncPath", localEncPath)
        .add("downloadedAt", downloadedAt ? QJsonValue(localIsoText(*downloadedAt)) : QJsonValue(QJsonValue::Null))
        .addRaw("license", license ? license->toJsonText() : QByteArray("null"))
        .text();
}

} // namespace lumivesta
