/*
 * Converts the account records between JSON and typed values. The small readers at the top hold
 * the shared rule: a missing or null key gives a default, and a wrong type throws ApiFormatError,
 * except for flags, where anything but true is false. Each fromJson applies them key by key, so a
 * record is either built whole or not at all. The toJson forms of the user and the entitlements
 * use the same keys, which lets AuthProvider cache them as text and read them back with the same
 * code.
 */
#include "account/AccountModels.h"

#include "core/ApiService.h"

#include <QJsonValue>
#include <cmath>

namespace lumivesta {

namespace {

// Never returns, so the readers can call it as a check and carry on with a value known to have the
// right type.
[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw ApiFormatError(QStringLiteral("Unexpected value for \"%1\": %2 expected")
                             .arg(QLatin1String(key), QLatin1String(expected))
                             .toStdString());
}

// An empty string in the JSON is kept as it is; the fallback replaces only a missing or null key.
QString text(const QJsonObject &json, const char *key, const QString &fallback = {})
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isString())
        wrongType(key, "text");
    return v.toString();
}

// Unlike text(), this keeps "not given" apart from "given but empty", which matters when the
// record is written again.
std::optional<QString> optionalText(const QJsonObject &json, const char *key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        wrongType(key, "text");
    return v.toString();
}

int integer(const QJsonObject &json, const char *key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return 0;
    const double d = v.toDouble();
    // 30 and 30.0 are accepted, while 30.5 and "30" are refused. The size limit comes before the
    // cast because converting a double outside the range of int is undefined behaviour in C++.
    if (!v.isDouble() || std::trunc(d) != d || std::abs(d) > 2147483647.0)
        wrongType(key, "whole number");
    return int(d);
}

// Only the JSON value true counts; anything else (1, "true") is false, not an error.
bool exactlyTrue(const QJsonObject &json, const char *key)
{
    return json.value(QLatin1String(key)) == QJsonValue(true);
}

// Writes an absent value as an explicit null, which optionalText() reads back as absent, so a
// cached record survives the round trip.
QJsonValue orNull(const std::optional<QString> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

UserModel UserModel::fromJson(const QJsonObject &json)
{
    UserModel u;
    u.id = text(json, "id");
    u.name = text(json, "name");
    u.email = text(json, "email");
    u.image = optionalText(json, "image");
    u.mobile = optionalText(json, "mobile");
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
    ValidityInfo v;
    // The member's own default serves as the fallback, so it is defined in one place, the struct.
    v.status = text(json, "status", v.status);
    v.isLifetime = exactlyTrue(json, "isLifetime");
    v.daysRemaining = integer(json, "daysRemaining");
    v.expiryDate = text(json, "expiryDate");
    v.totalYears = integer(json, "totalYears");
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
    EntitlementsModel e;
    e.hasCourseAccess = exactlyTrue(json, "hasCourseAccess");
    e.hasOfflineDrmAccess = exactlyTrue(json, "hasOfflineDrmAccess");
    e.offlineLicenseReason = text(json, "offlineLicenseReason", e.offlineLicenseReason);
    const QJsonValue validity = json.value(QLatin1String("validity"));
    // toObject() would quietly turn a value of the wrong type into an empty object, so that case
    // is refused first. A missing or null `validity` passes and gives the defaults: status
    // "active" and zero days.
    if (!validity.isUndefined() && !validity.isNull() && !validity.isObject())
        wrongType("validity", "object");
    e.validity = ValidityInfo::fromJson(validity.toObject());
    e.watermarkText = text(json, "watermarkText", e.watermarkText);
    return e;
}

// Must write each key that fromJson reads; one left out would come back from the cache as its
// default.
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
    return toJson().toVariantMap();
}

// Only a wrong type is an error here. A device without an id or name is still built, with empty
// texts.
DeviceModel DeviceModel::fromJson(const QJsonObject &json)
{
    DeviceModel d;
    d.id = text(json, "id");
    d.deviceName = text(json, "deviceName");
    d.platform = text(json, "platform");
    d.deviceFingerprint = optionalText(json, "deviceFingerprint");
    d.lastIp = optionalText(json, "lastIp");
    return d;
}

QVariantMap DeviceModel::toVariantMap() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("deviceName"), deviceName},
            {QStringLiteral("platform"), platform},
            {QStringLiteral("lastIp"), lastIp ? QVariant(*lastIp) : QVariant()}};
}

} // namespace lumivesta
