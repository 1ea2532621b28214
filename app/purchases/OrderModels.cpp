/*
 * Turns the JSON of an order into value objects and derives the texts and the progress step shown
 * for it. OrderModel::fromJson() reads the order and hands its nested records to the other
 * fromJson() methods. An absent product or address is read from an empty object, so its defaults
 * hold, while an absent shipment stays unset. Labels and steps rest on the lower-case orderStatus.
 */
#include "purchases/OrderModels.h"

#include "core/JsonFields.h"
#include "core/ApiService.h"
#include "core/Wording.h"

#include <QJsonValue>
#include <QTimeZone>
#include <initializer_list>

namespace lumivesta {

OrderProductInfo OrderProductInfo::fromJson(const QJsonObject &json)
{
    const JsonFields fields(json, "product");
    OrderProductInfo p;
    p.name = fields.text("name", p.name);
    const auto price = fields.optionalNumber("price");
    const auto discounted = fields.optionalNumber("discounted_price");
    // A discount wins whenever it is present, even at 0: a price of 999 with a discounted_price of
    // 799 gives 799, and with neither the result is 0.
    p.price = discounted.value_or(price.value_or(0));
    // Not kept, but a present one must have its kind.
    fields.firstText({"img_url", "image"});
    fields.optionalText("slug");
    fields.wholeNumber("yearsExtended");
    return p;
}

OrderAddressInfo OrderAddressInfo::fromJson(const QJsonObject &json)
{
    const JsonFields fields(json, "address");
    OrderAddressInfo a;
    a.mobile = fields.firstText({"mobile", "phone"}).value_or(QString());
    a.address = fields.firstText({"address", "street"}).value_or(QString());
    a.city = fields.text("city");
    a.state = fields.text("state");
    a.pincode = fields.text("pincode");
    fields.optionalText("name");
    fields.optionalText("email");
    return a;
}

QString OrderAddressInfo::formattedAddress() const
{
    QStringList parts;
    // Blank parts leave no gap: a record with just a city and a pincode reads "Pune, 411001".
    for (const QString *part : {&address, &city, &state, &pincode}) {
        if (!part->trimmed().isEmpty())
            parts << *part;
    }
    return parts.isEmpty() ? QStringLiteral("Digital License / No physical address") : parts.join(QStringLiteral(", "));
}

ShipmentInfo ShipmentInfo::fromJson(const QJsonObject &json)
{
    const JsonFields fields(json, "shipment");
    ShipmentInfo s;
    s.courierName = fields.firstText({"courierName", "courier"}).value_or(s.courierName);
    s.trackingNumber = fields.firstText({"trackingNumber", "awb", "tracking_id"});
    s.estimatedDelivery = fields.firstText({"estimatedDelivery", "expected_delivery"});
    fields.firstText({"trackingUrl", "tracking_url"});
    fields.optionalText("status");
    fields.firstText({"currentLocation", "location"});
    return s;
}

OrderModel OrderModel::fromJson(const QJsonObject &json, const QDateTime &now)
{
    const JsonFields fields(json, "order");
    OrderModel o;
    o.orderId = fields.text("orderId");
    fields.optionalText("id");
    fields.wholeNumber("productId");
    fields.optionalText("paymentStatus");
    // The status checks compare exactly, so "SHIPPED" has to become "shipped" here. Without the
    // member the default "processing" stays.
    if (fields.has("orderStatus"))
        o.orderStatus = JsonFields::anyText(fields.value("orderStatus")).toLower();
    o.createdAt = now;
    if (const auto stamp = fields.optionalText("createdAt")) {
        const QDateTime parsed = QDateTime::fromString(*stamp, Qt::ISODateWithMs);
        // A stamp that does not parse leaves the caller's time in place instead of an invalid
        // date.
        if (parsed.isValid())
            o.createdAt = parsed;
    }
    // The nested records are read only when they are objects; another kind reads as none.
    o.product = OrderProductInfo::fromJson(fields.objectIfAny("product").value_or(QJsonObject()));
    o.address = OrderAddressInfo::fromJson(fields.objectIfAny("address").value_or(QJsonObject()));
    if (const auto shipment = fields.objectIfAny("shipment"))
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
    // Any other status, such as "cancelled", counts as step 0, and statusLabel() likewise calls it
    // placed. A new status has to be added to both.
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
