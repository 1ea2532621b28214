#pragma once

#include "core/JsonFields.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <stdexcept>

namespace lumivesta {

// A stored record that cannot be read: a member of the wrong JSON type.
using RecordFormatError = JsonFormatError;

// The state of an offline lesson entry, stored by name.
enum class DownloadStatus { idle, queued, downloading, completed, paused, failed };

QString downloadStatusName(DownloadStatus status);
// Unknown or missing names read as completed: an entry from an older index was finished.
DownloadStatus downloadStatusFromName(const QString &name);

// The licence record of one lesson, as the course service issues it.
struct DrmLicenseModel {
    Q_GADGET
    Q_PROPERTY(QString keyEnvelope MEMBER keyEnvelope)
    Q_PROPERTY(QString cipherAlgorithm MEMBER cipherAlgorithm)
    Q_PROPERTY(int ivLengthBytes MEMBER ivLengthBytes)
    Q_PROPERTY(QString watermark MEMBER watermark)
    Q_PROPERTY(QString userId MEMBER userId)

public:
    QString keyEnvelope;
    QString cipherAlgorithm = QStringLiteral("AES-256-CBC");
    int ivLengthBytes = 16;
    QString watermark = QStringLiteral("Lumivesta Learning");
    QString userId;

    // Throws RecordFormatError when ivLengthBytes is present but not a JSON integer.
    static DrmLicenseModel fromJson(const QJsonObject &json);
    // The object's JSON text with the members in the record's order.
    QByteArray toJsonText() const;

    bool operator==(const DrmLicenseModel &) const = default;
};

// One offline lesson.
struct DownloadItem {
    Q_GADGET
    QML_VALUE_TYPE(downloadItem)
    Q_PROPERTY(QString videoId MEMBER videoId)
    Q_PROPERTY(QString subject MEMBER subject)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString filename MEMBER filename)
    Q_PROPERTY(int durationSeconds READ durationSecondsInt)
    Q_PROPERTY(QString status READ statusName)
    Q_PROPERTY(double progress MEMBER progress)
    Q_PROPERTY(qint64 downloadedBytes MEMBER downloadedBytes)
    Q_PROPERTY(qint64 totalBytes MEMBER totalBytes)
    Q_PROPERTY(QString localEncPath MEMBER localEncPath)
    Q_PROPERTY(QDateTime downloadedAt READ downloadedAtOrNull)
    Q_PROPERTY(QString speedText MEMBER speedText)
    Q_PROPERTY(QString errorText MEMBER errorText)
    Q_PROPERTY(int retryInSeconds MEMBER retryInSeconds)
    Q_PROPERTY(QString sizeFormatted READ sizeFormatted)
    Q_PROPERTY(QString key READ key)

public:
    QString videoId;
    QString subject;
    QString title;
    QString filename;
    qint64 durationSeconds = 0;
    DownloadStatus status = DownloadStatus::completed;
    double progress = 1.0;
    qint64 downloadedBytes = 0;
    qint64 totalBytes = 0;
    QString localEncPath;
    std::optional<QDateTime> downloadedAt;
    std::optional<DrmLicenseModel> license;
    QString speedText; // never stored
    // Why the last transfer failed, in words for the student; empty otherwise. Never stored:
    // the stored index keeps its format, and a restarted app shows no old failure reason.
    QString errorText;
    // While a transfer that failed for a passing reason waits to try again: the seconds
    // left, at least 1; 0 otherwise. Never stored.
    int retryInSeconds = 0;

    QString key() const { return entryKey(subject, videoId); }
    static QString entryKey(const QString &subject, const QString &videoId)
    {
        return subject + QLatin1Char('_') + videoId;
    }

    // "{MiB with one decimal} MB" of totalBytes, or of downloadedBytes while the total is unknown.
    QString sizeFormatted() const;
    // A byte count as sizeFormatted writes it.
    static QString megabytesText(qint64 bytes);

    // Throws RecordFormatError for a mistyped integer or licence member.
    static DownloadItem fromJson(const QJsonObject &json);
    // The stored members in the record's order; speedText and errorText are not among them.
    QByteArray toJsonText() const;

    QString statusName() const { return downloadStatusName(status); }
    int durationSecondsInt() const { return int(durationSeconds); }
    QDateTime downloadedAtOrNull() const { return downloadedAt.value_or(QDateTime()); }

    bool operator==(const DownloadItem &) const = default;
};

// Local date-time text without an offset, to the millisecond.
QString localIsoText(const QDateTime &time);
// Local date-time from ISO-8601 text; nothing when it does not parse.
std::optional<QDateTime> parseLocalIso(const QString &text);

} // namespace lumivesta

Q_DECLARE_METATYPE(lumivesta::DownloadItem)
