// The orders as the service sends them: every rule and default of the order records, the
// status and its steps, and the order date.
#include "core/ApiService.h"
#include "purchases/OrderModels.h"
#include "support/JsonText.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <cstdlib>

using namespace lumivesta;

namespace {

// A fixed current time handed to fromJson, so that the defaults do not depend on the day the tests
// run. 09:00 UTC is 14:30 in India, which keeps the date at 14 December in the time zone used by
// the date test below.
const QDateTime kNow(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC);

} // namespace

TEST(OrderModel, StatusStepsAndLabel)
{
    // The status is lower-cased when read, so the spelling of the service does not matter to the
    // step or the label. A missing or null status counts as "processing", step 1. Text that
    // matches no known step gives step 0.
    const struct {
        const char *order;
        const char *status;
        int step;
        bool delivered;
        const char *label;
    } cases[] = {
        {R"({"orderStatus":"Shipped"})", "shipped", 2, false, "In Transit / Shipped"},
        {R"({"orderStatus":"SHIPPED"})", "shipped", 2, false, "In Transit / Shipped"},
        {R"({"orderStatus":"completed"})", "completed", 3, true, "Delivered"},
        {R"({"orderStatus":"Delivered"})", "delivered", 3, true, "Delivered"},
        {R"({"orderStatus":"cancelled"})", "cancelled", 0, false, "Order Placed"},
        {R"({})", "processing", 1, false, "Order Processing"},
        {R"({"orderStatus":null})", "processing", 1, false, "Order Processing"},
        // Not text, yet not malformed: the status is whatever it prints as.
        {R"({"orderStatus":3})", "3", 0, false, "Order Placed"},
        {R"({"orderStatus":true})", "true", 0, false, "Order Placed"},
    };
    for (const auto &c : cases) {
        const OrderModel order = OrderModel::fromJson(test::jsonObject(c.order), kNow);
        EXPECT_EQ(order.orderStatus, QString::fromLatin1(c.status)) << c.order;
        EXPECT_EQ(order.currentStep(), c.step) << c.order;
        EXPECT_EQ(order.isDelivered(), c.delivered) << c.order;
        EXPECT_EQ(order.statusLabel(), QString::fromLatin1(c.label)) << c.order;
    }
}

TEST(OrderModel, DefaultsOfAnEmptyOrder)
{
    const OrderModel order = OrderModel::fromJson(test::jsonObject("{}"), kNow);
    EXPECT_EQ(order.orderId, QString());
    // Without a createdAt the order takes the time passed in, not the system clock.
    EXPECT_EQ(order.createdAt, kNow);
    EXPECT_EQ(order.product.name, QStringLiteral("Lumivesta Product"));
    EXPECT_EQ(order.product.price, 0);
    EXPECT_EQ(order.address.formattedAddress(), QStringLiteral("Digital License / No physical address"));
    EXPECT_EQ(order.address.mobile, QString());
    // The shipment is optional: an order without one has no value here, rather than a record with
    // empty fields.
    EXPECT_FALSE(order.shipment);
}

TEST(OrderModel, ProductPriceAddressAndShipment)
{
    // Uses the second-choice keys on purpose: phone for the mobile, street for the address line,
    // awb for the tracking number and expected_delivery for the estimate.
    const OrderModel book = OrderModel::fromJson(test::jsonObject(R"({
        "orderId":"ORD-17","product":{"name":"Trading Book","discounted_price":1800,"price":3500,"img_url":"x","yearsExtended":0},
        "address":{"phone":"+919800000001","street":"12 MG Road","city":" ","state":"Karnataka","pincode":"560001"},
        "shipment":{"awb":"EE123","expected_delivery":"18 Dec"}})"),
                                                 kNow);
    EXPECT_EQ(book.orderId, QStringLiteral("ORD-17"));
    EXPECT_EQ(book.product.price, 1800) << "the discounted price wins";
    EXPECT_EQ(book.address.mobile, QStringLiteral("+919800000001"));
    // The city is a single space, so it is dropped together with its separator and no ", ," is
    // left in the text.
    EXPECT_EQ(book.address.formattedAddress(), QStringLiteral("12 MG Road, Karnataka, 560001"))
        << "blank parts left out";
    // Must hold before the shipment is dereferenced, so the test stops here if there is none.
    ASSERT_TRUE(book.shipment);
    // The JSON names no courier, so this is the default text.
    EXPECT_EQ(book.shipment->courierName, QStringLiteral("India Post / DTDC"));
    EXPECT_EQ(book.shipment->trackingNumber, QStringLiteral("EE123"));
    EXPECT_EQ(book.shipment->estimatedDelivery, QStringLiteral("18 Dec"));

    // Gives both keys of a pair at once, to fix which one is taken: mobile before phone, address
    // before street, trackingNumber before awb and tracking_id.
    const OrderModel firstKeysWin = OrderModel::fromJson(test::jsonObject(R"({
        "product":{"price":2450},
        "address":{"mobile":"+911","phone":"+912","address":"  Flat 2 ","street":"ignored"},
        "shipment":{"courierName":"DTDC","courier":"other","trackingNumber":"T1","awb":"A1","tracking_id":"X1"}})"),
                                                         kNow);
    EXPECT_EQ(firstKeysWin.product.price, 2450);
    EXPECT_EQ(firstKeysWin.address.mobile, QStringLiteral("+911"));
    // Trimming only decides whether a part is blank; the part itself is joined with its spaces
    // kept.
    EXPECT_EQ(firstKeysWin.address.formattedAddress(), QStringLiteral("  Flat 2 ")) << "each part as stored";
    EXPECT_EQ(firstKeysWin.shipment->courierName, QStringLiteral("DTDC"));
    EXPECT_EQ(firstKeysWin.shipment->trackingNumber, QStringLiteral("T1"));
    // A missing estimate stays without a value, unlike the courier, which gets a default.
    EXPECT_FALSE(firstKeysWin.shipment->estimatedDelivery);
}

TEST(OrderModel, AWrongTypeAnywhereIsMalformed)
{
    // Each entry has a single member of the wrong type, and nothing is converted: "2" is not
    // accepted as a number, nor 2.5 as a whole one. A price sent as text is refused even when a
    // valid discounted price would have been used instead, so both are checked before one is
    // chosen. The order status is the exception, as the status test shows.
    const char *malformed[] = {
        R"({"orderId":17})",
        R"({"id":5})",
        R"({"productId":"2"})",
        R"({"productId":2.5})",
        R"({"paymentStatus":false})",
        R"({"createdAt":1709854200})",
        R"({"product":{"name":7}})",
        R"({"product":{"price":"3500","discounted_price":1800}})",
        R"({"product":{"discounted_price":"1800"}})",
        R"({"product":{"image":1}})",
        R"({"product":{"yearsExtended":"5"}})",
        R"({"address":{"pincode":560001}})",
        R"({"address":{"phone":9800000001}})",
        R"({"address":{"email":[]}})",
        R"({"shipment":{"awb":123}})",
        R"({"shipment":{"tracking_url":{}}})",
        R"({"shipment":{"location":1}})",
    };
    for (const char *order : malformed)
        EXPECT_THROW(OrderModel::fromJson(test::jsonObject(order), kNow), ApiFormatError) << order;
    // Not an object where one is expected: taken as absent, never malformed.
    const OrderModel loose = OrderModel::fromJson(
        test::jsonObject(R"({"product":"Book","address":[],"shipment":"soon"})"), kNow);
    EXPECT_EQ(loose.product.name, QStringLiteral("Lumivesta Product"));
    EXPECT_FALSE(loose.shipment);
}

TEST(OrderModel, OrderDateIsTheStampsOwnDate)
{
    // East of UTC, 23:30 UTC on 7 March is already 8 March: the date shown stays the 7th.
    const QByteArray zone = qgetenv("TZ");
    // Set before any stamp is read; the tzset after it makes the C library take up the new zone.
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    // The row with the offset works out as 04:00 minus 5:30, which is 22:30 UTC on the day before,
    // hence the 7th. Text that cannot be read as a date falls back to kNow.
    const struct {
        const char *stamp;
        const char *date;
    } cases[] = {
        {"2024-03-07T23:30:00Z", "07/03/2024"},
        {"2024-03-07T23:30:00.000Z", "07/03/2024"},
        {"2024-03-08T04:00:00+05:30", "07/03/2024"}, // an offset: shown in UTC
        {"2024-03-07T23:30:00", "07/03/2024"},       // no zone: local as written
        {"not a date", "14/12/2026"},                // the current time
    };
    for (const auto &c : cases) {
        const OrderModel order = OrderModel::fromJson(QJsonObject{{"createdAt", QString::fromLatin1(c.stamp)}}, kNow);
        // EXPECT lets the loop run on to the restoring code below. An ASSERT would return at once
        // and leave the changed zone to the tests that follow.
        EXPECT_EQ(order.dateText(), QString::fromLatin1(c.date)) << c.stamp;
    }
    // A null value means TZ was not set at all, which is restored by removing it; setting it to an
    // empty text would be a different state.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}
