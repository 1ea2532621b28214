#include "purchases/OrderModels.h"

#include "core/ApiService.h"
#include "core/Wording.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTimeZone>
#include <cmath>
#include <initializer_list>

namespace lumivesta {

namespace {

[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw ApiFormatError(QStringLiteral("Unexpected value for \"%1\": %2 expected")
                             .arg(QLatin1String(key), QLatin1String(expected))
                             .toStdString());
}

bool present(const QJsonObject &json, const char *key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    return !v.isUndefined() && !v.isNull();
}

std::optional<QString> optionalText(const QJsonObject &json, const char *key)
{
    if (!present(json, key))
        return std::nullopt;
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isString())
        wrongType(key, "text");
    return v.toString();
}

// The first of the keys that is present; every one of them that is present must be text.
std::optional<QString> firstText(const QJsonObject &json, std::initializer_list<const char *> keys)
{
    std::optional<QString> found;
    for (const char *key : keys) {
        const auto value = optionalText(json, key);
        if (!found)
            found = value;
    }
    return found;
}

std::optional<double> optionalNumber(const QJsonObject &json, const char *key)
{
    if (!present(json, key))
        return std::nullopt;
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isDouble())
        wrongType(key, "number");
    return v.toDouble();
}

void checkInteger(const QJsonObject &json, const char *key)
{
    if (!present(json, key))
        return;
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isDouble() || std::trunc(v.toDouble()) != v.toDouble())
        wrongType(key, "whole number");
}

std::optional<QJsonObject> optionalObject(const QJsonObject &json, const char *key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    return v.isObject() ? std::optional<QJsonObject>(v.toObject()) : std::nullopt;
}

// Any JSON value as text, the way the service's own language prints it.
QString anyAsText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        return std::trunc(d) == d && std::abs(d) < 1e15 ? QString::number(qint64(d)) : QString::number(d);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

} // namespace

OrderProductInfo OrderProductInfo::fromJson(const QJsonObject &json)
{
    OrderProductInfo p;
    p.name = optionalText(json, "name").value_or(p.name);
    const auto price = optionalNumber(json, "price");
    const auto discounted = optionalNumber(json, "discounted_price");
    p.price = discounted.value_or(price.value_or(0));
    firstText(json, {"img_url", "image"});
    optionalText(json, "slug");
    checkInteger(json, "yearsExtended");
    return p;
}

OrderAddressInfo OrderAddressInfo::fromJson(const QJsonObject &json)
{
    OrderAddressInfo a;
    a.mobile = firstText(json, {"mobile", "phone"}).value_or(QString());
    a.address = firstText(json, {"address", "street"}).value_or(QString());
    a.city = optionalText(json, "city").value_or(QString());
    a.state = optionalText(json, "state").value_or(QString());
    a.pincode = optionalText(json, "pincode").value_or(QString());
    optionalText(json, "name");
    optionalText(json, "email");
    return a;
}

QString OrderAddressInfo::formattedAddress() const
{
    QStringList parts;
    for (const QString *part : {&address, &city, &state, &pincode}) {
        if (!part->trimmed().isEmpty())
            parts << *part;
    }
    return parts.isEmpty() ? QStringLiteral("Digital License / No physical address") : parts.join(QStringLiteral(", "));
}

ShipmentInfo ShipmentInfo::fromJson(const QJsonObject &json)
{
    ShipmentInfo s;
    s.courierName = firstText(json, {"courierName", "courier"}).value_or(s.courierName);
    s.trackingNumber = firstText(json, {"trackingNumber", "awb", "tracking_id"});
    s.estimatedDelivery = firstText(json, {"estimatedDelivery", "expected_delivery"});
    firstText(json, {"trackingUrl", "tracking_url"});
    optionalText(json, "status");
    firstText(json, {"currentLocation", "location"});
    return s;
}

OrderModel OrderModel::fromJson(const QJsonObject &json, const QDateTime &now)
{
    OrderModel o;
    o.orderId = optionalText(json, "orderId").value_or(QString());
    optionalText(json, "id");
    checkInteger(json, "productId");
    optionalText(json, "paymentStatus");
    if (present(json, "orderStatus"))
        o.orderStatus = anyAsText(json.value(QLatin1String("orderStatus"))).toLower();
    o.createdAt = now;
    if (const auto stamp = optionalText(json, "createdAt")) {
        const QDateTime parsed = QDateTime::fromString(*stamp, Qt::ISODateWithMs);
        if (parsed.isValid())
            o.createdAt = parsed;
    }
    o.product = OrderProductInfo::fromJson(optionalObject(json, "product").value_or(QJsonObject()));
    o.address = OrderAddressInfo::fromJson(optionalObject(json, "address").value_or(QJsonObject()));
    if (const auto shipment = optionalObject(json, "shipment"))
        o.shipment = ShipmentInfo::fromJson(*shipment);
    return o;
}

bool OrderModel::isDelivered() const
{
    return orderStatus == QLatin1String("delivered") || orderStatus == QLatin1String("completed");
}

int OrderModel::currentStep() const
{
    if (isDelivered())
        return 3;
    if (orderStatus == QLatin1String("shipped"))
        return 2;
    return orderStatus == QLatin1String("processing") ? 1 : 0;
}

QString OrderModel::dateText() const
{
    // A stamp with a zone or an offset is shown in UTC; Qt keeps the offset it was read with.
    const QDateTime shown = createdAt.timeSpec() == Qt::LocalTime ? createdAt : createdAt.toUTC();
    return dayText(shown.date());
}

QString OrderModel::statusLabel() const
{
    if (isDelivered())
        return QStringLiteral("Delivered");
    if (orderStatus == QLatin1String("shipped"))
        return QStringLiteral("In Transit / Shipped");
    if (orderStatus == QLatin1String("processing"))
        return QStringLiteral("Order Processing");
    return QStringLiteral("Order Placed");
}

} // namespace lumivesta
