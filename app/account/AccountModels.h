#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace lumivesta {

// The records of the student's account as the course service sends them. Every missing key
// has a default; a key holding the wrong JSON type makes fromJson throw ApiFormatError, so
// that the operation that read it fails as a whole.

struct UserModel {
    QString id;
    QString name;
    QString email;
    std::optional<QString> image; // address of the profile picture
    std::optional<QString> mobile;

    static UserModel fromJson(const QJsonObject &json);
    // All five keys, null for an absent optional value.
    QJsonObject toJson() const;
    QVariantMap toVariantMap() const;

    friend bool operator==(const UserModel &, const UserModel &) = default;
};

struct ValidityInfo {
    QString status = QStringLiteral("active");
    bool isLifetime = false;
    int daysRemaining = 0;
    QString expiryDate;
    int totalYears = 0;

    static ValidityInfo fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    friend bool operator==(const ValidityInfo &, const ValidityInfo &) = default;
};

struct EntitlementsModel {
    bool hasCourseAccess = false;
    bool hasOfflineDrmAccess = false;
    QString offlineLicenseReason = QStringLiteral("none");
    ValidityInfo validity;
    QString watermarkText = QStringLiteral("Lumivesta Student");

    static EntitlementsModel fromJson(const QJsonObject &json);
    // The five keys of the cached copy, which reads back through fromJson unchanged.
    QJsonObject toJson() const;
    QVariantMap toVariantMap() const;

    // What the screens call enrolled: either kind of access.
    bool grantsLessons() const { return hasCourseAccess || hasOfflineDrmAccess; }

    friend bool operator==(const EntitlementsModel &, const EntitlementsModel &) = default;
};

struct DeviceModel {
    QString id;
    QString deviceName;
    QString platform; // "windows", "linux", "android", "ios", ...
    std::optional<QString> deviceFingerprint;
    std::optional<QString> lastIp;

    static DeviceModel fromJson(const QJsonObject &json);
    // For the screens: the fingerprint is left out (it keys the encrypted store).
    QVariantMap toVariantMap() const;

    friend bool operator==(const DeviceModel &, const DeviceModel &) = default;
};

} // namespace lumivesta
