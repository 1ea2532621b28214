// A paid checkout kept by an earlier version of the app, unconfirmed: found again at the
// student's sign-in under the same key and layout, and still kept while the service is away.
#include "core/ApiService.h"
#include "purchases/OrderProvider.h"
#include "support/TempSecureStore.h"
#include "support/Unreachable.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// The key an earlier version wrote for "student-1", spelt out.
const QString kKeptKey = QStringLiteral("pending_payment_600bf3b156895804");

// Oldest first, each the verify request's body, as earlier versions wrote them.
const char *const kEarlier = R"([
    {"razorpay_order_id":"order_A","razorpay_payment_id":"pay_A","razorpay_signature":"sig_A","productSlug":"x","productName":"Extend Masterclass Validity - 1 Years","productId":2,"yearsExtended":1,"amount":4999,"customerDetails":{"name":"S"}},
    {"razorpay_order_id":"order_B","razorpay_payment_id":"pay_B","razorpay_signature":"sig_B","productSlug":"x","productName":"Extend Masterclass Validity - 3 Years","productId":2,"yearsExtended":3,"amount":9999,"customerDetails":{"name":"S"}}])";

class KeptPaymentsTest : public ::testing::Test, protected test::TempSecureStore {
protected:
    void SetUp() override { QCoro::waitFor(secure.init()); }

    QStringList storedOrders()
    {
        const QString stored = QCoro::waitFor(secure.read(kKeptKey)).value_or(QString());
        QStringList out;
        for (const QJsonValue &v : QJsonDocument::fromJson(stored.toUtf8()).array())
            out << v.toObject().value(QStringLiteral("razorpay_order_id")).toString();
        return out;
    }

    ApiService api{secure, ApiService::Options{test::unreachableUrl()}};
};

QStringList orderIds(const QList<PaidCheckout> &checkouts)
{
    QStringList out;
    for (const PaidCheckout &c : checkouts)
        out << c.orderId;
    return out;
}

} // namespace

TEST_F(KeptPaymentsTest, ACheckoutKeptByAnEarlierVersionIsFoundAtSignInAndStaysKept)
{
    QCoro::waitFor(secure.write(kKeptKey, QString::fromUtf8(kEarlier)));
    OrderProvider provider(api, secure);
    int ended = 0;
    QObject::connect(&provider, &OrderProvider::verificationEnded, [&] { ++ended; });
    provider.studentSignedIn(QStringLiteral("student-1"));
    // Both are tried, oldest first; neither reaches the service.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 2; }, 10000));
    EXPECT_EQ(orderIds(provider.pendingPayments()), (QStringList{"order_A", "order_B"}));
    EXPECT_EQ(provider.pendingPayments().at(1).years, 3);
    EXPECT_TRUE(provider.hasPendingPayment());
    EXPECT_EQ(storedOrders(), (QStringList{"order_A", "order_B"})) << "still kept, in their layout";
}

// The holder ends while a verification waits for the service: when the answer comes, nothing
// of the freed holder is touched (the sanitizer build sees any touch as a use-after-free) and
// the payment stays kept for the next start.
TEST_F(KeptPaymentsTest, AHolderEndedDuringAWaitIsNotTouchedWhenTheWaitEnds)
{
    auto *provider = new OrderProvider(api, secure);
    provider->studentSignedIn(QStringLiteral("student-1"));
    PaidCheckout checkout;
    checkout.orderId = QStringLiteral("order_C");
    checkout.paymentId = QStringLiteral("pay_C");
    checkout.signature = QStringLiteral("sig_C");
    checkout.years = 1;
    checkout.price = 4999;
    checkout.customerDetails = QJsonObject{{QStringLiteral("name"), QStringLiteral("S")}};
    QCoro::Task<bool> purchase = provider->purchaseProduct(checkout);
    ASSERT_FALSE(purchase.isReady()) << "waits for the service";
    delete provider;
    EXPECT_FALSE(QCoro::waitFor(std::move(purchase)));
    EXPECT_EQ(storedOrders(), QStringList{"order_C"});
}
