#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace lumivesta {

// The student's orders as the course service sends them. A missing member takes its
// default; a member of the wrong JSON type makes fromJson throw ApiFormatError, so that the
// whole list that held it fails to load.

struct OrderProductInfo {
    QString name = QStringLiteral("Lumivesta Product");
    double price = 0; // rupees: the discounted price when there is one

    static OrderProductInfo fromJson(const QJsonObject &json);
};

struct OrderAddressInfo {
    QString mobile;
    QString address;
    QString city;
    QString state;
    QString pincode;

    static OrderAddressInfo fromJson(const QJsonObject &json);
    // The non-blank parts joined with ", ", or the line for an order without an address.
    QString formattedAddress() const;
};

struct ShipmentInfo {
    QString courierName = QStringLiteral("India Post / DTDC");
    std::optional<QString> trackingNumber;
    std::optional<QString> estimatedDelivery;

    static ShipmentInfo fromJson(const QJsonObject &json);
};

struct OrderModel {
    QString orderId;
    QString orderStatus = QStringLiteral("processing"); // lower case
    QDateTime createdAt;                                // as written: UTC, an offset, or local
    OrderProductInfo product;
    OrderAddressInfo address;
    std::optional<ShipmentInfo> shipment;

    // now: the time given to an order whose time stamp is missing or does not parse.
    static OrderModel fromJson(const QJsonObject &json, const QDateTime &now = QDateTime::currentDateTime());

    bool isDelivered() const;
    // 0 placed, 1 processing, 2 shipped, 3 delivered.
    int currentStep() const;
    // dd/MM/yyyy of the time stamp's own date: a stamp with a zone or offset in UTC, one
    // without as local time, never moved into this computer's zone.
    QString dateText() const;
    // The status chip's label.
    QString statusLabel() const;
};

} // namespace lumivesta
