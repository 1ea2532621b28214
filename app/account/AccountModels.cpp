/*
 * Converts the account records between the service's JSON, the C++ structs and the maps that the
 * screens read. The fromJson() functions read through JsonFields, which is given the record's
 * name, and their exceptions pass on to the caller. toJson() writes the same keys that fromJson()
 * reads, which lets AuthProvider cache the user and the entitlements as text and restore them
 * later.
 */
#include "account/AccountModels.h"

#include "core/JsonFields.h"

#include <QJsonValue>
#include <limits>

namespace lumivesta {

namespace {

// Writes an explicit null instead of leaving the key out, so a cached user has the same five keys
// whether or not the optional values are set.
QJsonValue orNull(const std::optional<QString> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

UserModel UserModel::fromJson(const QJsonObject &json)
{
    const JsonFields fields(json, "user");
    UserModel u;
    u.id = fields.text("id");
    u.name = fields.text("name");
    u.email = fields.text("email");
    u.image = fields.optionalText("image");
    u.mobile = fields.optionalText("mobile");
    return u;
}

QJsonObject UserModel::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("email"), email},
            {QStringLiteral("image"), orNull(image)},
            {QStringLiteral("mobile"), orNull(mobile)}};
}

QVariantMap UserModel::toVariantMap() const
{
    return toJson().toVariantMap();
}

ValidityInfo ValidityInfo::fromJson(const QJsonObject &json)
{
    // A double holds the largest int (2147483647) exactly. It is the limit given to wholeNumber(),
    // so that the casts to int below stay in range.
    constexpr double largestInt = std::numeric_limits<int>::max();
    const JsonFields fields(json, "validity");
    ValidityInfo v;
    // The struct's own initial value is handed back as the default, so "active" is written in one
    // place, the header.
    v.status = fields.text("status", v.status);
    // Only the JSON value true counts; anything else (1, "true") is false, not an error.
    v.isLifetime = fields.isTrue("isLifetime");
    v.daysRemaining = int(fields.wholeNumber("daysRemaining", 0, largestInt));
    v.expiryDate = fields.text("expiryDate");
    v.totalYears = int(fields.wholeNumber("totalYears", 0, largestInt));
    return v;
}

QJsonObject ValidityInfo::toJson() const
{
    return {{QStringLiteral("status"), status},
            {QStringLiteral("isLifetime"), isLifetime},
            {QStringLiteral("daysRemaining"), daysRemaining},
            {QStringLiteral("expiryDate"), expiryDate},
            {QStringLiteral("totalYears"), totalYears}};
}

EntitlementsModel EntitlementsModel::fromJson(const QJsonObject &json)
{
    const JsonFields fields(json, "entitlements");
    EntitlementsModel e;
    e.hasCourseAccess = fields.isTrue("hasCourseAccess");
    e.hasOfflineDrmAccess = fields.isTrue("hasOfflineDrmAccess");
    e.offlineLicenseReason = fields.text("offlineLicenseReason", e.offlineLicenseReason);
    // A field of the wrong type inside `validity` throws through here and fails the whole
    // entitlements record.
    e.validity = ValidityInfo::fromJson(fields.object("validity"));
    e.watermarkText = fields.text("watermarkText", e.watermarkText);
    return e;
}

QJsonObject EntitlementsModel::toJson() const
{
    return {{QStringLiteral("hasCourseAccess"), hasCourseAccess},
            {QStringLiteral("hasOfflineDrmAccess"), hasOfflineDrmAccess},
            {QStringLiteral("offlineLicenseReason"), offlineLicenseReason},
            {QStringLiteral("watermarkText"), watermarkText},
            {QStringLiteral("validity"), validity.toJson()}};
}

QVariantMap EntitlementsModel::toVariantMap() const
{
    // The conversion is recursive, so `validity` arrives on the screens as a nested map.
    return toJson().toVariantMap();
}

DeviceModel DeviceModel::fromJson(const QJsonObject &json)
{
    const JsonFields fields(json, "device");
    DeviceModel d;
    d.id = fields.text("id");
    d.deviceName = fields.text("deviceName");
    d.platform = fields.text("platform");
    // Kept optional so that an absent fingerprint stays distinct from an empty one;
    // AuthProvider::isCurrentDevice() matches nothing when it is absent.
    d.deviceFingerprint = fields.optionalText("deviceFingerprint");
    d.lastIp = fields.optionalText("lastIp");
    return d;
}

QVariantMap DeviceModel::toVariantMap() const
{
    // Built by hand rather than through JSON. An absent address becomes an invalid QVariant, which
    // QML sees as undefined.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("deviceName"), deviceName},
            {QStringLiteral("platform"), platform},
            {QStringLiteral("lastIp"), lastIp ? QVariant(*lastIp) : QVariant()}};
}

} // namespace lumivesta
