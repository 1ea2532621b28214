/*
 * Turns offline lesson entries and their licence records into JSON text and back. Writing goes
 * through a small builder that keeps the fields in call order, with the licence nested as
 * ready-made text. Reading is lenient with strings, progress and status, which fall back to
 * defaults, but throws on a mistyped integer or licence. A field added to a record has to be added
 * to both its reader and its writer, or it is lost on the next save.
 */
#include "offline/OfflineRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <array>
#include <cmath>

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

// A value of another type counts as missing and gives the fallback, without an error.
QString textOr(const QJsonObject &json, const char *key, const QString &fallback)
{
    const QJsonValue v = json.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

// Integers must be JSON integers: a fraction or a number in text form is refused.
qint64 strictInteger(const QJsonObject &json, const char *key, qint64 fallback)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return fallback;
    // Up to this size a double holds each integer exactly. So 3.0 is read as 3, while 3.5 or "3"
    // throws.
    constexpr double kLargestExact = 9007199254740992.0; // 2^53
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kLargestExact)
            return qint64(d);
    }
    throw RecordFormatError(QStringLiteral("'%1' must be an integer").arg(QLatin1String(key)).toStdString());
}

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
    DrmLicenseModel m;
    // Passing the member's own default as fallback keeps the defaults in the struct alone.
    m.keyEnvelope = textOr(json, "keyEnvelope", m.keyEnvelope);
    m.cipherAlgorithm = textOr(json, "cipherAlgorithm", m.cipherAlgorithm);
    m.ivLengthBytes = int(strictInteger(json, "ivLengthBytes", m.ivLengthBytes));
    m.watermark = textOr(json, "watermark", m.watermark);
    m.userId = textOr(json, "userId", m.userId);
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
    DownloadItem item;
    item.videoId = textOr(json, "videoId", {});
    item.subject = textOr(json, "subject", {});
    item.title = textOr(json, "title", {});
    item.filename = textOr(json, "filename", {});
    item.durationSeconds = strictInteger(json, "durationSeconds", 0);
    // A missing status becomes an empty name, which matches none and reads as completed; the
    // progress default of 1.0 fits that.
    item.status = downloadStatusFromName(textOr(json, "status", {}));
    const QJsonValue progress = json.value(QLatin1String("progress"));
    item.progress = progress.isDouble() ? progress.toDouble() : 1.0;
    item.downloadedBytes = strictInteger(json, "downloadedBytes", 0);
    item.totalBytes = strictInteger(json, "totalBytes", 0);
    item.localEncPath = textOr(json, "localEncPath", {});
    // Null, missing or unreadable text leaves the time unset and doesn't reject the entry.
    item.downloadedAt = parseLocalIso(textOr(json, "downloadedAt", {}));
    // An object is parsed, null or a missing member means no licence, and anything else throws.
    const QJsonValue license = json.value(QLatin1String("license"));
    if (license.isObject())
        item.license = DrmLicenseModel::fromJson(license.toObject());
    else if (!license.isUndefined() && !license.isNull())
        throw RecordFormatError("'license' must be an object or null");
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
