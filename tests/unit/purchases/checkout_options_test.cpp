// The checkout's options and the hosted page's address, without a network: the amount in
// paise, what the prefill leaves out, and every value encoded so the page reads it back.
#include "purchases/OrderProvider.h"
#include "purchases/PlansController.h"
#include "purchases/RazorpayService.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// Keeps the order and any duplicates, so comparing the result with a list of names checks the
// sequence of the members too. A QJsonObject could not show that, since it holds its keys sorted.
QStringList namesOf(const QList<QPair<QString, QJsonValue>> &options)
{
    QStringList names;
    for (const auto &option : options)
        names << option.first;
    return names;
}

// Returns the first match, or Undefined when the name is missing. The conversions used below turn
// Undefined into 0, an empty string or an empty object, so a missing "prefill" would compare equal
// to an empty one. Only the comparison of names tells those two apart.
QJsonValue valueOf(const QList<QPair<QString, QJsonValue>> &options, const QString &name)
{
    for (const auto &option : options) {
        if (option.first == name)
            return option.second;
    }
    return QJsonValue(QJsonValue::Undefined);
}

} // namespace

TEST(CheckoutOptions, MembersAmountAndPrefillFollowThePlanAndTheStudent)
{
    // Each row gives the plan and student on one side and the expected options on the other. An
    // absent contact and an empty one both drop out of the prefill, but the "prefill" member
    // itself stays even with nothing in it. An order id that is empty removes its whole member.
    const struct {
        const char *name;
        double price;
        std::optional<QString> orderId;
        std::optional<QString> email;
        std::optional<QString> contact;
        // The price in rupees times 100, so 2450 becomes 245000.
        qint64 paise;
        QStringList members;
        QJsonObject prefill;
    } cases[] = {
        {"lifetime plan, full student",
         6500,
         QStringLiteral("order_1"),
         QStringLiteral("a@b.in"),
         QStringLiteral("+919800000001"),
         650000,
         {"key", "amount", "name", "description", "order_id", "prefill", "theme", "send_sms_hash", "retry"},
         QJsonObject{{"contact", "+919800000001"}, {"email", "a@b.in"}}},
        {"no mobile: no contact",
         2450,
         QStringLiteral("order_2"),
         QStringLiteral("a@b.in"),
         std::nullopt,
         245000,
         {"key", "amount", "name", "description", "order_id", "prefill", "theme", "send_sms_hash", "retry"},
         QJsonObject{{"email", "a@b.in"}}},
        {"no e-mail, empty mobile: prefill sent empty",
         999,
         QStringLiteral("order_3"),
         std::nullopt,
         QString(),
         99900,
         {"key", "amount", "name", "description", "order_id", "prefill", "theme", "send_sms_hash", "retry"},
         QJsonObject{}},
        {"empty order id left out",
         1800,
         QString(),
         std::nullopt,
         std::nullopt,
         180000,
         {"key", "amount", "name", "description", "prefill", "theme", "send_sms_hash", "retry"},
         QJsonObject{}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CheckoutRequest request;
        request.amount = c.price;
        request.orderId = c.orderId;
        request.description = QStringLiteral("30 Years Full Access");
        request.email = c.email;
        request.contact = c.contact;
        const auto options = RazorpayService::checkoutOptions(QStringLiteral("rzp_test_LumivestaDev01"), request);
        EXPECT_EQ(namesOf(options), c.members);
        // toInteger() falls back to 0 for a value that is text or has a fraction, so this also
        // fails if the amount is not sent as a whole JSON number.
        EXPECT_EQ(valueOf(options, "amount").toInteger(), c.paise);
        EXPECT_EQ(valueOf(options, "prefill").toObject(), c.prefill);
        EXPECT_EQ(valueOf(options, "key").toString(), QStringLiteral("rzp_test_LumivestaDev01"));
        EXPECT_EQ(valueOf(options, "name").toString(), QStringLiteral("Lumivesta"));
        EXPECT_EQ(valueOf(options, "theme").toObject(), (QJsonObject{{"color", "#00C853"}}));
        // Compared as a JSON value, so the text "true" would not pass for the boolean.
        EXPECT_EQ(valueOf(options, "send_sms_hash"), QJsonValue(true));
        EXPECT_EQ(valueOf(options, "retry").toObject(), (QJsonObject{{"enabled", true}, {"max_count", 3}}));
    }
}

// The halves are chosen to tell rounding rules apart: 0.125 is 12.5 paise, which rounding to even
// would take to 12 instead of 13.
TEST(CheckoutOptions, PaiseRoundHalvesAwayFromZero)
{
    // Binary fractions that are exact, so the half is a real half.
    EXPECT_EQ(RazorpayService::toPaise(0.125), 13);
    // -12.5 paise goes to -13. Adding a half and taking the floor would give -12, so the negative
    // case needs its own check.
    EXPECT_EQ(RazorpayService::toPaise(-0.125), -13);
    EXPECT_EQ(RazorpayService::toPaise(0.375), 38);
    EXPECT_EQ(RazorpayService::toPaise(2450), 245000);
    // 999.99 has no exact binary form, so its product with 100 may fall just under 99999. Rounding
    // absorbs that, where cutting off the fraction could lose a paisa.
    EXPECT_EQ(RazorpayService::toPaise(999.99), 99999);
}

TEST(CheckoutOptions, TheHostedPageReadsEveryValueBackExactly)
{
    CheckoutRequest request;
    request.amount = 2450;
    request.orderId = QStringLiteral("order_0123456789abcd");
    request.description = QStringLiteral("5 Years Full Access");
    request.email = QStringLiteral("ravi+trades@example.in");
    // Holds the characters that would damage a query if left bare: "&" would end the value, "#"
    // would start the fragment, and "é" has to travel as its two UTF-8 bytes, %C3%A9.
    request.contact = QStringLiteral("+91 98000&00001=#é");
    const auto options = RazorpayService::checkoutOptions(QStringLiteral("rzp_test_LumivestaDev01"), request);
    const QUrl page(QStringLiteral("http://127.0.0.1:8080/dev-gateway/checkout"));
    const QUrl address = RazorpayService::checkoutAddress(
        page, options, QStringLiteral("http://127.0.0.1:5000/payment-report"), QStringLiteral("00ff"));
    // The raw bytes are checked as well as the decoded values further down, because QUrlQuery
    // leaves a bare "+" as a plus. The decoded comparison alone would pass even if the sign had
    // not been encoded.
    const QByteArray encoded = address.toEncoded();
    // A "+" left as it is would reach the page as a space.
    EXPECT_TRUE(encoded.contains("prefill%5Bcontact%5D=%2B91%2098000%2600001%3D%23%C3%A9")) << encoded.toStdString();
    EXPECT_TRUE(encoded.contains("prefill%5Bemail%5D=ravi%2Btrades%40example.in")) << encoded.toStdString();
    EXPECT_TRUE(
        encoded.startsWith("http://127.0.0.1:8080/dev-gateway/checkout?key=rzp_test_LumivestaDev01&amount=245000&"))
        << encoded.toStdString();

    const QUrlQuery query(address);
    // A nested object is flattened into one item per member, named outer[inner], and its members
    // come in sorted key order, so contact precedes email. Booleans and numbers become plain text.
    // The callback address and the state follow the options, and the comparison covers this order.
    const QList<QPair<QString, QString>> expected{
        {"key", "rzp_test_LumivestaDev01"},
        {"amount", "245000"},
        {"name", "Lumivesta"},
        {"description", "5 Years Full Access"},
        {"order_id", "order_0123456789abcd"},
        {"prefill[contact]", "+91 98000&00001=#é"},
        {"prefill[email]", "ravi+trades@example.in"},
        {"theme[color]", "#00C853"},
        {"send_sms_hash", "true"},
        {"retry[enabled]", "true"},
        {"retry[max_count]", "3"},
        {"callback_url", "http://127.0.0.1:5000/payment-report"},
        {"state", "00ff"},
    };
    QList<QPair<QString, QString>> decoded;
    // FullyDecoded also undoes the escapes in the names, so %5B and %5D are compared as brackets.
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        decoded.append({name, value});
    EXPECT_EQ(decoded, expected);
}

TEST(ValidityPlans, TheFivePlansAndTheDefaultSelection)
{
    const QList<ValidityPlan> &plans = ValidityPlan::all();
    ASSERT_EQ(plans.size(), 5);
    // The three arrays run in parallel with the plans by index. The size is asserted first,
    // because a shorter list would make plans[i] read out of range.
    const int years[] = {1, 2, 5, 10, 30};
    const double prices[] = {999, 1800, 2450, 4500, 6500};
    const bool offline[] = {false, false, true, true, true};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(plans[i].years, years[i]);
        EXPECT_EQ(plans[i].price, prices[i]);
        EXPECT_EQ(plans[i].freeDrm, offline[i]);
    }
    // Index 4 is the 30-year plan; its whole price is printed without decimals.
    EXPECT_EQ(plans[4].toVariantMap().value("priceText").toString(), QStringLiteral("₹6500"));
    // The feature text goes with freeDrm: plan 0 has it false and names streaming only, while plan
    // 2 has it true and adds the offline player.
    EXPECT_EQ(plans[0].toVariantMap().value("featureText").toString(),
              QStringLiteral("Online Streaming Player Access"));
    EXPECT_EQ(plans[2].toVariantMap().value("featureText").toString(),
              QStringLiteral("✓ Full Online Streaming + Offline DRM Player App"));

    PlansController controller;
    // A new controller starts on the 5-year plan, and the price is that of the selected years:
    // 2450 here, 6500 once 30 is selected.
    EXPECT_EQ(controller.selectedYears(), 5);
    EXPECT_EQ(controller.selectedPrice(), 2450);
    controller.select(30);
    EXPECT_EQ(controller.selectedYears(), 30);
    EXPECT_EQ(controller.selectedPrice(), 6500);
    controller.select(7); // no such plan
    // Years that match no plan leave the earlier selection in place.
    EXPECT_EQ(controller.selectedYears(), 30);
}

TEST(PaidCheckout, TheVerifyBodyCarriesTheCapturedPlanAndSurvivesBeingKept)
{
    PaidCheckout paid;
    paid.orderId = QStringLiteral("order_1");
    paid.paymentId = QStringLiteral("pay_1");
    paid.signature = QStringLiteral("ab12");
    paid.years = 30;
    paid.price = 6500;
    paid.customerDetails = QJsonObject{{"name", "Student"}, {"email", ""}, {"mobile", ""}};
    const QJsonObject body = paid.verifyBody();
    EXPECT_EQ(body.value("yearsExtended").toInt(), 30);
    EXPECT_EQ(body.value("amount").toDouble(), 6500);
    EXPECT_EQ(body.value("productId").toInt(), 2);
    EXPECT_EQ(body.value("productName").toString(), QStringLiteral("Extend Masterclass Validity - 30 Years"));
    EXPECT_EQ(body.value("productSlug").toString(),
              QStringLiteral("buy-lumivesta-masterclass-a-complete-share-market-video-course"));
    // Reads the body back and builds it again, so a member lost or changed in either direction
    // shows up as a difference without naming the fields one by one. The assertion guards the
    // dereference that follows.
    const auto back = PaidCheckout::fromVerifyBody(body);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->verifyBody(), body);

    // A kept entry that lost a member is not sent with a stand-in.
    for (const char *member : {"razorpay_order_id", "razorpay_payment_id", "razorpay_signature", "yearsExtended"}) {
        // A fresh copy on each pass, so exactly one member is missing at a time and each is shown
        // to be required by itself.
        QJsonObject broken = body;
        broken.remove(QLatin1String(member));
        EXPECT_FALSE(PaidCheckout::fromVerifyBody(broken)) << member;
    }

    // The one-year plan is one Year.
    paid.years = 1;
    EXPECT_EQ(paid.verifyBody().value("productName").toString(),
              QStringLiteral("Extend Masterclass Validity - 1 Year"));
}
