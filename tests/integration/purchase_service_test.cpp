// Buying a validity plan against the development service, which plays the payment gateway:
// the gateway order, the hosted page reporting to the app's listener, and the verification
// that extends the account once. The browser is plain HTTP that follows the page's redirect
// (the real browser is exercised by the window test).
#include "core/ApiService.h"
#include "core/StorageKeys.h"
#include "platform/SystemServices.h"
#include "purchases/OrderProvider.h"
#include "purchases/PlansController.h"
#include "purchases/RazorpayService.h"
#include "support/DevService.h"
#include "support/SignIn.h"
#include "support/TempSecureStore.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace lumivesta;
using namespace std::chrono_literals;

namespace {

// Opens each address with a GET that follows redirects, as a browser would, and keeps the
// page it ended on.
class HttpBrowser : public UrlOpener {
public:
    bool open(const QUrl &url) override
    {
        opened << url;
        if (refuse)
            return false;
        get(url);
        return true;
    }

    void get(const QUrl &url)
    {
        QNetworkReply *reply = m_network.get(QNetworkRequest(url));
        ++m_running;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            lastPage = reply->readAll();
            --m_running;
            reply->deleteLater();
        });
    }

    // Presses a button of the last page the hosted checkout showed.
    void choose(const QString &choice)
    {
        static const QRegularExpression field(QStringLiteral("name=\"checkout\" value=\"([^\"]+)\""));
        const auto match = field.match(QString::fromUtf8(lastPage));
        ASSERT_TRUE(match.hasMatch()) << lastPage.toStdString();
        QNetworkRequest request(QUrl(opened.last().adjusted(QUrl::RemoveQuery)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        QNetworkReply *reply = m_network.post(request, "checkout=" + QUrl::toPercentEncoding(match.captured(1))
                                                           + "&choice=" + choice.toLatin1());
        ++m_running;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            lastPage = reply->readAll();
            --m_running;
            reply->deleteLater();
        });
    }

    bool idle() const { return m_running == 0; }

    QList<QUrl> opened;
    QByteArray lastPage;
    bool refuse = false;

private:
    QNetworkAccessManager m_network;
    int m_running = 0;
};

struct Outcome {
    std::optional<QJsonObject> success;
    std::optional<QJsonObject> error;
    int calls = 0;
};

// Opens the checkout with handlers that note its outcome in seen; false when it did not open.
bool startNoting(RazorpayService &gateway, const CheckoutRequest &request, Outcome &seen)
{
    return gateway.startCheckout(
        request,
        [&seen](const QJsonObject &e) {
            seen.success = e;
            ++seen.calls;
        },
        [&seen](const QJsonObject &e) {
            seen.error = e;
            ++seen.calls;
        });
}

class Purchases : public test::DevServiceSuite<Purchases>, protected test::TempSecureStore {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service->ready());
        service->clearFaults();
        // The gateway's own notice of a payment is held back: these tests show what the
        // app's report does. A test that needs the notice lets it through.
        holdGatewayNotices(true);
        QCoro::waitFor(secure.init());
        api = std::make_unique<ApiService>(secure, ApiService::Options{service->baseUrl()});
        const QJsonObject answer = test::signInWithEmail(*api, secure, test::DevService::enrolledEmail,
                                                         test::DevService::enrolledPassword,
                                                         QStringLiteral("purchase-test-desk"));
        studentId = answer.value("user").toObject().value("id").toString();
        ASSERT_FALSE(studentId.isEmpty());
        settings.keyId = service->gatewayKeyId();
        settings.checkoutUrl = service->gatewayCheckoutUrl();
        settings.waitLimit = 60s;
        gateway = std::make_unique<RazorpayService>(settings, *api, &browser);
        orders = std::make_unique<OrderProvider>(*api, secure);
        orders->studentSignedIn(studentId);
        outcome("pay");
    }
    void TearDown() override
    {
        if (service) {
            service->clearFaults();
            service->admin("DELETE", QStringLiteral("/admin/gateway/outcome"));
        }
        orders.reset();
        gateway.reset();
    }

    void holdGatewayNotices(bool hold)
    {
        service->admin("POST", QStringLiteral("/admin/gateway/notifications/hold"),
                       hold ? QByteArray(R"({"hold":true})") : QByteArray(R"({"hold":false})"));
    }

    void outcome(const char *choice)
    {
        service->admin("POST", QStringLiteral("/admin/gateway/outcome"),
                       QJsonDocument(QJsonObject{{"outcome", QLatin1String(choice)}}).toJson());
    }

    int totalYears()
    {
        const ApiReply reply = QCoro::waitFor(
            api->send("GET", QStringLiteral("/api/v1/app/entitlements"), std::nullopt));
        return reply.object().value_or(QJsonObject()).value("validity").toObject().value("totalYears").toInt(-1);
    }

    // Opens the checkout for plan and waits for its one outcome.
    Outcome checkout(const ValidityPlan &plan, std::optional<QString> orderId)
    {
        Outcome seen;
        CheckoutRequest request;
        request.amount = plan.price;
        request.orderId = std::move(orderId);
        request.description = QStringLiteral("%1 Years Full Access").arg(plan.years);
        request.email = QLatin1String(test::DevService::enrolledEmail);
        const bool opened = startNoting(*gateway, request, seen);
        EXPECT_TRUE(opened);
        if (opened) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return seen.calls > 0; }, 30000));
        }
        return seen;
    }

    PaidCheckout paidFrom(const QJsonObject &event, const ValidityPlan &plan)
    {
        PaidCheckout paid;
        paid.orderId = event.value("razorpay_order_id").toString();
        paid.paymentId = event.value("razorpay_payment_id").toString();
        paid.signature = event.value("razorpay_signature").toString();
        paid.years = plan.years;
        paid.price = plan.price;
        paid.customerDetails = QJsonObject{
            {"name", "Demo Student"}, {"email", "student@lumivesta.dev"}, {"mobile", ""}};
        return paid;
    }

    // A paid checkout of plan, as the gateway reported it.
    PaidCheckout pay(const ValidityPlan &plan)
    {
        const auto orderId = QCoro::waitFor(gateway->createRazorpayOrder(plan.price));
        EXPECT_TRUE(orderId);
        const Outcome seen = checkout(plan, orderId);
        EXPECT_TRUE(seen.success) << (seen.error ? QJsonDocument(*seen.error).toJson().toStdString() : "");
        return paidFrom(seen.success.value_or(QJsonObject()), plan);
    }

    // A fault on the verify call that stands until it is used: whether it is still there
    // tells whether anything was sent.
    void watchVerify() const
    {
        service->fault(QJsonObject{{"path", "/api/v1/app/orders/verify"}, {"status", 418}, {"times", 1}});
    }

    QString keptEntry()
    {
        return QCoro::waitFor(secure.read(keys::pendingPayment(keys::studentTag(studentId)))).value_or(QString());
    }

    std::unique_ptr<ApiService> api;
    HttpBrowser browser;
    RazorpayService::Settings settings;
    std::unique_ptr<RazorpayService> gateway;
    std::unique_ptr<OrderProvider> orders;
    QString studentId;
};

const ValidityPlan kLifetime = *ValidityPlan::withYears(30);
const ValidityPlan kFiveYears = *ValidityPlan::withYears(5);

} // namespace

TEST_F(Purchases, APaidPlanIsVerifiedOnceListedAndExtendsTheAccountByItsYears)
{
    const int before = totalYears();
    const PaidCheckout paid = pay(kLifetime);
    ASSERT_TRUE(paid.isComplete());
    EXPECT_TRUE(paid.orderId.startsWith(QStringLiteral("order_")));
    // The page was opened with the plan's amount in paise and a report address on this
    // computer.
    const QUrlQuery query(browser.opened.last());
    EXPECT_EQ(query.queryItemValue("amount"), QStringLiteral("650000"));
    EXPECT_TRUE(
        query.queryItemValue("callback_url", QUrl::FullyDecoded).startsWith(QStringLiteral("http://127.0.0.1:")));
    EXPECT_EQ(query.queryItemValue("state").size(), 32);

    QSignalSpy pendingChanges(orders.get(), &OrderProvider::pendingPaymentChanged);
    EXPECT_TRUE(QCoro::waitFor(orders->purchaseProduct(paid)));
    EXPECT_EQ(totalYears(), before + 30);
    EXPECT_FALSE(orders->hasPendingPayment());
    EXPECT_TRUE(keptEntry().isEmpty());
    EXPECT_GE(pendingChanges.size(), 2); // kept while it was sent, then let go
    const auto listed = std::find_if(orders->orders().cbegin(), orders->orders().cend(),
                                     [&](const OrderModel &o) { return o.orderId == paid.orderId; });
    ASSERT_NE(listed, orders->orders().cend());
    EXPECT_EQ(listed->product.name, QStringLiteral("Extend Masterclass Validity - 30 Years"));
    EXPECT_EQ(listed->statusLabel(), QStringLiteral("Delivered"));

    // The same report again (a replay, or a retry whose first answer was lost): done, and
    // the account is not extended twice.
    EXPECT_TRUE(QCoro::waitFor(orders->purchaseProduct(paid)));
    EXPECT_EQ(totalYears(), before + 30);
}

TEST_F(Purchases, WhatTheServiceCannotVerifyIsRefusedAndChangesNothing)
{
    const PaidCheckout paid = pay(kFiveYears);
    ASSERT_TRUE(paid.isComplete());
    const PaidCheckout other = pay(kFiveYears);
    ASSERT_TRUE(other.isComplete());
    const int before = totalYears();

    struct Case {
        const char *name;
        std::function<void(PaidCheckout &)> change;
        const char *error;
    };
    const Case cases[] = {
        {"a forged signature", [](PaidCheckout &p) { p.signature = QString(64, u'0'); },
         "Payment could not be verified"},
        {"another payment's id", [&](PaidCheckout &p) { p.paymentId = other.paymentId; },
         "Payment could not be verified"},
        {"a cheaper plan than was paid",
         [](PaidCheckout &p) {
             p.price = 999;
             p.years = 1;
         },
         "Amount does not match the order"},
        {"an order that does not exist", [](PaidCheckout &p) { p.orderId = QStringLiteral("order_00000000000000"); },
         "Order not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PaidCheckout tampered = paid;
        c.change(tampered);
        EXPECT_FALSE(QCoro::waitFor(orders->purchaseProduct(tampered)));
        EXPECT_EQ(orders->errorText(), QLatin1String(c.error));
        // A refusal is final: nothing is kept to be sent again.
        EXPECT_FALSE(orders->hasPendingPayment());
        EXPECT_EQ(totalYears(), before);
    }

    // A report missing a member is never sent with a stand-in value.
    for (QString PaidCheckout::*member : {&PaidCheckout::orderId, &PaidCheckout::paymentId, &PaidCheckout::signature}) {
        PaidCheckout incomplete = paid;
        incomplete.*member = QString();
        watchVerify();
        EXPECT_FALSE(QCoro::waitFor(orders->purchaseProduct(incomplete)));
        EXPECT_TRUE(
            orders->errorText().startsWith(QStringLiteral("The payment page did not report the payment completely")));
        EXPECT_FALSE(service->faultsUsedUp()) << "something was sent to verify";
        service->clearFaults();
    }

    // Another student cannot verify this student's order.
    test::TempSecureStore otherComputer;
    QCoro::waitFor(otherComputer.secure.init());
    ApiService guestApi(otherComputer.secure, ApiService::Options{service->baseUrl()});
    test::signInWithEmail(guestApi, otherComputer.secure, test::DevService::guestEmail, test::DevService::guestPassword,
                          QStringLiteral("guest-desk"));
    OrderProvider guestOrders(guestApi, otherComputer.secure);
    EXPECT_FALSE(QCoro::waitFor(guestOrders.purchaseProduct(paid)));
    EXPECT_EQ(guestOrders.errorText(), QStringLiteral("Order not found"));

    // The real report still verifies after all of that.
    EXPECT_TRUE(QCoro::waitFor(orders->purchaseProduct(paid)));
    EXPECT_EQ(totalYears(), before + 5);
}

TEST_F(Purchases, CancelledAndFailedPaymentsReachTheErrorHandlerAndAreNotVerified)
{
    const struct {
        const char *choice;
        int code;
        const char *message;
    } cases[] = {
        {"cancel", 2, "Cancelled by the student."},
        {"fail", 100, "The bank declined the payment."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.choice);
        outcome(c.choice);
        const auto orderId = QCoro::waitFor(gateway->createRazorpayOrder(kFiveYears.price));
        ASSERT_TRUE(orderId);
        const Outcome seen = checkout(kFiveYears, orderId);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_FALSE(seen.success);
        ASSERT_TRUE(seen.error);
        EXPECT_EQ(seen.error->value("code").toInt(), c.code);
        EXPECT_EQ(seen.error->value("message").toString(), QLatin1String(c.message));
        EXPECT_FALSE(gateway->isWaiting());
    }
}

TEST_F(Purchases, TheListenerTakesOnlyThisCheckoutsReportAndOnlyOnce)
{
    outcome("never");
    const auto orderId = QCoro::waitFor(gateway->createRazorpayOrder(kFiveYears.price));
    Outcome seen;
    CheckoutRequest request;
    request.amount = kFiveYears.price;
    request.orderId = orderId;
    ASSERT_TRUE(startNoting(*gateway, request, seen));
    const QUrlQuery opened(browser.opened.last());
    const QUrl report(opened.queryItemValue("callback_url", QUrl::FullyDecoded));
    const QString state = opened.queryItemValue("state", QUrl::FullyDecoded);

    auto send = [&](const QString &query) {
        QUrl target = report;
        target.setQuery(query, QUrl::StrictMode);
        browser.get(target);
        EXPECT_TRUE(QTest::qWaitFor([&] { return browser.idle(); }, 10000));
        return QString::fromUtf8(browser.lastPage);
    };
    // Another page's report, a missing state, another path: refused, the wait goes on.
    EXPECT_TRUE(send("event=success&razorpay_payment_id=pay_x&razorpay_order_id=x&razorpay_signature=y&state=0000")
                    .contains(QStringLiteral("does not belong")));
    EXPECT_TRUE(send("event=cancel&code=2&description=x").contains(QStringLiteral("does not belong")));
    // This checkout's state and another: a query that names it twice has no one state.
    EXPECT_TRUE(send("event=cancel&code=2&description=x&state=" + state + "&state=0000")
                    .contains(QStringLiteral("does not belong")));
    QUrl elsewhere = report;
    elsewhere.setPath(QStringLiteral("/favicon.ico"));
    browser.get(elsewhere);
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.idle(); }, 10000));
    EXPECT_EQ(seen.calls, 0);
    EXPECT_TRUE(gateway->isWaiting());

    // This checkout's report: delivered once, the text escaped into the page.
    EXPECT_TRUE(send("event=error&code=100&description=%3Cb%3Edeclined%3C%2Fb%3E&state=" + state)
                    .contains(QStringLiteral("&lt;b&gt;declined&lt;/b&gt;")));
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.error->value("message").toString(), QStringLiteral("<b>declined</b>"));
    // The listener is gone: a second report finds no one.
    send("event=success&razorpay_payment_id=pay_x&razorpay_order_id=x&razorpay_signature=y&state=" + state);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(Purchases, TheWaitEndsWhenTheStudentCancelsOrThePageNeverReports)
{
    outcome("never");
    const struct {
        const char *name;
        std::chrono::milliseconds limit;
        bool cancel;
        int code;
    } cases[] = {
        {"Cancel pressed", 60s, true, RazorpayService::kCodeCancelled},
        {"no report in time", 300ms, false, RazorpayService::kCodeNoAnswer},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RazorpayService::Settings s = settings;
        s.waitLimit = c.limit;
        RazorpayService wait(s, *api, &browser);
        Outcome seen;
        CheckoutRequest request;
        request.amount = kFiveYears.price;
        request.orderId = QCoro::waitFor(wait.createRazorpayOrder(kFiveYears.price));
        ASSERT_TRUE(startNoting(wait, request, seen));
        if (c.cancel)
            wait.cancelCheckout();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.calls > 0; }, 10000));
        EXPECT_EQ(seen.error->value("code").toInt(), c.code);
        EXPECT_FALSE(wait.isWaiting());
    }

    // No browser: nothing waits, and the caller hears it at once.
    browser.refuse = true;
    Outcome seen;
    EXPECT_FALSE(startNoting(*gateway, CheckoutRequest{}, seen));
    EXPECT_FALSE(gateway->isWaiting());
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(Purchases, TheGatewayOrderIsMadeThroughTheSessionRules)
{
    EXPECT_TRUE(QCoro::waitFor(gateway->createRazorpayOrder(2450)));
    // Not a plan's price, or the price in paise: no order.
    EXPECT_FALSE(QCoro::waitFor(gateway->createRazorpayOrder(2451)));
    EXPECT_FALSE(QCoro::waitFor(gateway->createRazorpayOrder(245000)));
    // A revoked device is noticed here as on every other call.
    int expired = 0;
    api->onSessionExpired = [&] { ++expired; };
    service->fault(QJsonObject{{"path", "/api/orders/create-razorpay-order"},
                               {"status", 403},
                               {"body", "{\"success\":false,\"deviceRevoked\":true}"},
                               {"times", 1}});
    EXPECT_FALSE(QCoro::waitFor(gateway->createRazorpayOrder(2450)));
    EXPECT_EQ(expired, 1);
}

TEST_F(Purchases, APaymentTheServiceCouldNotConfirmIsKeptAndConfirmedOnceAfterARestart)
{
    const int before = totalYears();
    const PaidCheckout paid = pay(kFiveYears);
    service->fault(QJsonObject{{"path", "/api/v1/app/orders/verify"}, {"status", 503}});
    EXPECT_FALSE(QCoro::waitFor(orders->purchaseProduct(paid)));
    EXPECT_TRUE(orders->hasPendingPayment());
    EXPECT_TRUE(orders->errorText().startsWith(QStringLiteral("Your payment is saved")));
    EXPECT_EQ(orders->pendingPaymentText(),
              QStringLiteral("Your payment for 5 Years (₹2450) is waiting to be confirmed by the Lumivesta service."));
    EXPECT_TRUE(keptEntry().contains(paid.paymentId)) << "kept in the encrypted store";
    // The store holds it encrypted, never in the clear.
    EXPECT_FALSE(preferences.keys().join(u',').contains(paid.paymentId));

    // The student signs out meanwhile: the payment stays kept for them.
    orders->forgetStudent();
    QCoro::waitFor(secure.clearAll());
    EXPECT_FALSE(orders->hasPendingPayment());
    EXPECT_TRUE(keptEntry().contains(paid.paymentId));
    test::signInWithEmail(*api, secure, test::DevService::enrolledEmail, test::DevService::enrolledPassword,
                          QStringLiteral("purchase-test-desk"));

    // The app starts again while the service still fails: kept, not lost.
    auto restarted = std::make_unique<OrderProvider>(*api, secure);
    restarted->studentSignedIn(studentId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return restarted->hasPendingPayment() && !restarted->isLoading(); }, 10000));
    EXPECT_EQ(totalYears(), before);

    // And once the service answers again, at the next start, it is confirmed: once.
    service->clearFaults();
    restarted = std::make_unique<OrderProvider>(*api, secure);
    QSignalSpy verified(restarted.get(), &OrderProvider::pendingPaymentVerified);
    restarted->studentSignedIn(studentId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verified.size() == 1; }, 10000));
    EXPECT_FALSE(restarted->hasPendingPayment());
    EXPECT_TRUE(keptEntry().isEmpty());
    EXPECT_EQ(totalYears(), before + 5);
    restarted->retryPendingPayment();
    restarted = std::make_unique<OrderProvider>(*api, secure);
    restarted->studentSignedIn(studentId);
    QTest::qWait(300);
    EXPECT_EQ(totalYears(), before + 5);
}

TEST_F(Purchases, AVerificationWhoseAnswerWasLostCountsAsDone)
{
    const int before = totalYears();
    const PaidCheckout paid = pay(kFiveYears);
    // The first attempt reached the service, but its answer never came back.
    service->fault(QJsonObject{{"path", "/api/v1/app/orders/verify"}, {"status", 503}, {"times", 1}});
    EXPECT_FALSE(QCoro::waitFor(orders->purchaseProduct(paid)));
    const ApiReply applied = QCoro::waitFor(
        api->send("POST", QStringLiteral("/api/v1/app/orders/verify"), paid.verifyBody()));
    ASSERT_EQ(applied.status, 200);
    QSignalSpy verified(orders.get(), &OrderProvider::pendingPaymentVerified);
    orders->retryPendingPayment();
    ASSERT_TRUE(QTest::qWaitFor([&] { return verified.size() == 1; }, 10000));
    EXPECT_FALSE(orders->hasPendingPayment());
    EXPECT_EQ(totalYears(), before + 5);
}

TEST_F(Purchases, APaymentAlreadyBeingVerifiedIsAwaitedNotSentAgainOrReportedFailed)
{
    const int before = totalYears();
    const PaidCheckout paid = pay(kFiveYears);
    service->fault(QJsonObject{{"path", "/api/v1/app/orders/verify"}, {"status", 503}, {"times", 1}});
    EXPECT_FALSE(QCoro::waitFor(orders->purchaseProduct(paid)));
    ASSERT_TRUE(orders->hasPendingPayment());

    // "Check again" while the service is slow, and the same payment verified again meanwhile.
    service->fault(QJsonObject{{"path", "/api/v1/app/orders/verify"}, {"delayMs", 1500}, {"times", 1}});
    QSignalSpy verified(orders.get(), &OrderProvider::pendingPaymentVerified);
    orders->retryPendingPayment();
    // A second request, if one were sent, would find the service's stand-in teapot.
    watchVerify();
    EXPECT_TRUE(QCoro::waitFor(orders->purchaseProduct(paid))) << "the running verification's outcome, not a refusal";
    ASSERT_TRUE(QTest::qWaitFor([&] { return verified.size() == 1; }, 10000));
    EXPECT_FALSE(orders->hasPendingPayment());
    EXPECT_EQ(totalYears(), before + 5);
    // The watch on the verify call is still unused: nothing was sent a second time.
    const ApiReply probe = QCoro::waitFor(
        api->send("POST", QStringLiteral("/api/v1/app/orders/verify"), paid.verifyBody()));
    EXPECT_EQ(probe.status, 418);
}

TEST_F(Purchases, AFailedOrdersLoadKeepsWhatWasShownAndSignOutClearsIt)
{
    QCoro::waitFor(orders->loadOrders());
    ASSERT_FALSE(orders->loadFailed());
    const auto shown = orders->orders().size();
    service->fault(QJsonObject{{"path", "/api/v1/app/orders"}, {"status", 500}, {"times", 1}});
    QCoro::waitFor(orders->loadOrders());
    EXPECT_TRUE(orders->loadFailed());
    EXPECT_FALSE(orders->errorText().isEmpty());
    EXPECT_EQ(orders->orders().size(), shown);
    // One malformed order fails the whole list.
    service->fault(QJsonObject{{"path", "/api/v1/app/orders"},
                               {"body", "{\"success\":true,\"orders\":[{\"orderId\":\"A\"},{\"orderId\":7}]}"},
                               {"times", 1}});
    QCoro::waitFor(orders->loadOrders());
    EXPECT_TRUE(orders->loadFailed());
    EXPECT_EQ(orders->orders().size(), shown);
    QCoro::waitFor(orders->loadOrders());
    EXPECT_FALSE(orders->loadFailed());
    orders->forgetStudent();
    EXPECT_TRUE(orders->orders().isEmpty());
    EXPECT_FALSE(orders->loadFailed());
}

// The plans screen's controller, with the context filled in by hand.
class PlansScreenRules : public Purchases {
protected:
    void SetUp() override
    {
        Purchases::SetUp();
        PurchaseContext context;
        context.orders = orders.get();
        context.api = api.get();
        context.urlOpener = &browser;
        context.gateway = settings;
        controller = std::make_unique<PlansController>();
        controller->setContext(context);
        notices = std::make_unique<QSignalSpy>(controller.get(), &PlansController::notice);
    }
    void TearDown() override
    {
        notices.reset();
        controller.reset();
        Purchases::TearDown();
    }
    QString lastNotice() const { return notices->isEmpty() ? QString() : notices->last().at(0).toString(); }

    std::unique_ptr<PlansController> controller;
    std::unique_ptr<QSignalSpy> notices;
};

TEST_F(PlansScreenRules, ThePlanIsLockedWhileThePageIsOpenAndCancelLeavesItSelected)
{
    outcome("never");
    controller->select(10);
    watchVerify();
    controller->enroll();
    EXPECT_EQ(controller->stage(), PlansController::Stage::CreatingOrder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isWaitingForPayment(); }, 10000));
    controller->select(1);
    EXPECT_EQ(controller->selectedYears(), 10) << "the rows are locked until the outcome";
    controller->enroll(); // a second press does nothing
    EXPECT_EQ(browser.opened.size(), 1);
    controller->cancelPayment();
    EXPECT_FALSE(controller->isProcessing());
    EXPECT_EQ(lastNotice(), QStringLiteral("Payment cancelled or failed: Cancelled by the student."));
    EXPECT_EQ(controller->selectedYears(), 10);
    EXPECT_FALSE(service->faultsUsedUp()) << "nothing may be sent to verify";
}

// The notice puts "Payment cancelled or failed: " before the gateway's own description, which
// must not say it again.
TEST_F(PlansScreenRules, AFailedOrCancelledPaymentIsToldOnceWithTheGatewaysReason)
{
    const struct {
        const char *choice;
        const char *notice;
    } cases[] = {
        {"fail", "Payment cancelled or failed: The bank declined the payment."},
        {"cancel", "Payment cancelled or failed: Cancelled by the student."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.choice);
        outcome(c.choice);
        const qsizetype before = notices->size();
        controller->enroll();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isProcessing() && notices->size() > before; }, 15000));
        EXPECT_EQ(lastNotice(), QString::fromUtf8(c.notice));
    }
}

TEST_F(PlansScreenRules, WithoutAGatewayOrderOrABrowserTheButtonComesBackWithTheReason)
{
    service->fault(QJsonObject{{"path", "/api/orders/create-razorpay-order"}, {"status", 500}, {"times", 1}});
    controller->enroll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isProcessing(); }, 10000));
    EXPECT_EQ(lastNotice(), QStringLiteral("The payment could not be started: the Lumivesta service did not create an "
                                           "order. Please try again."));
    EXPECT_TRUE(browser.opened.isEmpty()) << "no checkout without an order";

    browser.refuse = true;
    controller->enroll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices->size() == 2; }, 10000));
    EXPECT_FALSE(controller->isProcessing());
    EXPECT_EQ(lastNotice(), QStringLiteral("The payment page could not be opened in your browser. Please try again."));
}

// A report with this checkout's state but an order already counted, a made-up payment id and
// signature: the service's "already counted" must not read as this plan's success.
TEST_F(PlansScreenRules, AReportNamingAnotherOrderIsRefusedAndNothingIsSent)
{
    const PaidCheckout earlier = pay(kFiveYears);
    ASSERT_TRUE(QCoro::waitFor(orders->purchaseProduct(earlier)));
    const int before = totalYears();

    outcome("never");
    controller->select(1);
    controller->enroll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isWaitingForPayment() && browser.idle(); }, 10000));
    const QUrlQuery opened(browser.opened.last());
    QUrl report(opened.queryItemValue("callback_url", QUrl::FullyDecoded));
    QUrlQuery forged;
    forged.addQueryItem("event", "success");
    forged.addQueryItem("razorpay_order_id", earlier.orderId);
    forged.addQueryItem("razorpay_payment_id", "pay_madeup0001");
    forged.addQueryItem("razorpay_signature", "00");
    forged.addQueryItem("state", opened.queryItemValue("state", QUrl::FullyDecoded));
    report.setQuery(forged);
    watchVerify();
    browser.get(report);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isProcessing(); }, 10000));
    EXPECT_TRUE(lastNotice().startsWith(u"The payment page reported a payment for another order"))
        << lastNotice().toStdString();
    EXPECT_FALSE(service->faultsUsedUp()) << "nothing may be sent to verify";
    EXPECT_EQ(totalYears(), before);
}

// The student opens the checkout, signs out, another student signs in, and then the first
// one's page is paid: the report is kept for the student who opened it (never verified with
// the other's session, which the service refuses), and verified at their next sign-in.
TEST_F(PlansScreenRules, APaymentAcrossASignOutIsKeptForItsStudentAndVerifiedAtTheirNextSignIn)
{
    // Only the app's report may count the payment here (the gateway's own notice is held).
    service->admin("DELETE", QStringLiteral("/admin/gateway/outcome")); // the page with its buttons
    const int before = totalYears();
    controller->select(10);
    controller->enroll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isWaitingForPayment() && browser.idle(); }, 10000));
    controller.reset();

    // Signed out; the guest signs in on the same computer.
    orders->forgetStudent();
    const QJsonObject guest = test::signInWithEmail(*api, secure, test::DevService::guestEmail,
                                                    test::DevService::guestPassword,
                                                    QStringLiteral("purchase-test-desk"));
    orders->studentSignedIn(guest.value("user").toObject().value("id").toString());
    watchVerify();
    browser.choose(QStringLiteral("pay"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.idle() && !keptEntry().isEmpty(); }, 15000));
    EXPECT_TRUE(keptEntry().contains(QStringLiteral("\"yearsExtended\":10"))) << keptEntry().toStdString();
    EXPECT_FALSE(service->faultsUsedUp()) << "nothing may be verified under the guest's session";
    EXPECT_FALSE(orders->hasPendingPayment()) << "the guest has nothing waiting";
    service->clearFaults();

    // The student comes back: the payment is verified with their session, once.
    orders->forgetStudent();
    test::signInWithEmail(*api, secure, test::DevService::enrolledEmail, test::DevService::enrolledPassword,
                          QStringLiteral("purchase-test-desk"));
    QSignalSpy verified(orders.get(), &OrderProvider::pendingPaymentVerified);
    orders->studentSignedIn(studentId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verified.size() == 1; }, 15000));
    EXPECT_EQ(totalYears(), before + 10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return keptEntry().isEmpty(); }, 10000));
}

// The student presses Cancel in the app, then pays on the page still open in the browser:
// the report finds nobody listening, the gateway's own notice applies the payment, the
// screen said it might, and "Refresh Status" sees it and ends as a purchase.
TEST_F(PlansScreenRules, APaymentCompletedAfterCancelIsAppliedAndRefreshStatusSeesIt)
{
    holdGatewayNotices(false);
    service->admin("DELETE", QStringLiteral("/admin/gateway/outcome")); // the page with its buttons
    const int before = totalYears();
    QSignalSpy completed(controller.get(), &PlansController::purchaseCompleted);
    controller->select(10);
    controller->enroll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isWaitingForPayment() && browser.idle(); }, 10000));
    const QString orderId = QUrlQuery(browser.opened.last()).queryItemValue("order_id", QUrl::FullyDecoded);
    ASSERT_FALSE(orderId.isEmpty());
    controller->cancelPayment();
    EXPECT_TRUE(controller->paymentMayStillArrive());

    // Nothing paid yet: the screen says so and keeps the banner.
    controller->refreshStatus(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->isRefreshing(); }, 10000));
    EXPECT_TRUE(lastNotice().startsWith(u"No payment for this order has reached")) << lastNotice().toStdString();
    EXPECT_TRUE(controller->paymentMayStillArrive());

    browser.choose(QStringLiteral("pay"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.idle(); }, 15000));
    const QJsonObject delivered = service->admin(
        "GET", QStringLiteral("/admin/gateway/notifications?orderId=%1&waitMs=10000").arg(orderId));
    ASSERT_TRUE(delivered.value("settled").toBool()) << QJsonDocument(delivered).toJson().toStdString();
    EXPECT_EQ(totalYears(), before + 10);

    controller->refreshStatus(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed.size() == 1; }, 10000));
    EXPECT_EQ(lastNotice(), QStringLiteral("🎉 Masterclass Enrolled & Activated Successfully!"));
    EXPECT_FALSE(controller->paymentMayStillArrive());
}

TEST_F(PlansScreenRules, APaymentMadeAfterTheScreenClosedIsStillVerified)
{
    service->admin("DELETE", QStringLiteral("/admin/gateway/outcome")); // the page with its buttons
    const int before = totalYears();
    controller->select(10);
    controller->enroll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isWaitingForPayment() && browser.idle(); }, 10000));
    QSignalSpy verified(orders.get(), &OrderProvider::pendingPaymentVerified);
    controller.reset(); // the student leaves the plans screen with the page still open
    browser.choose(QStringLiteral("pay"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return verified.size() == 1; }, 15000));
    EXPECT_EQ(verified.first().at(0).toString(), QStringLiteral("🎉 Masterclass Enrolled & Activated Successfully!"));
    EXPECT_EQ(totalYears(), before + 10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.idle(); }, 10000));
    EXPECT_TRUE(browser.lastPage.contains("Payment received")) << browser.lastPage.toStdString();
}

TEST_F(PlansScreenRules, AnAcceptedPurchaseEndsWithTheSuccessNoticeAndTheOrders)
{
    const int before = totalYears();
    int refreshed = 0;
    orders->afterPurchase = [&refreshed]() -> QCoro::Task<> {
        ++refreshed;
        co_return;
    };
    QSignalSpy completed(controller.get(), &PlansController::purchaseCompleted);
    controller->select(1);
    controller->enroll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed.size() == 1; }, 15000));
    EXPECT_EQ(lastNotice(), QStringLiteral("🎉 Masterclass Enrolled & Activated Successfully!"));
    EXPECT_EQ(refreshed, 1);
    EXPECT_FALSE(controller->isProcessing());
    EXPECT_EQ(totalYears(), before + 1);
}
