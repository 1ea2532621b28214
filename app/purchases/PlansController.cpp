/*
 * Sells access plans: it holds the selected plan and takes the student through order creation,
 * payment in the browser and verification, with m_stage telling the screen where that stands.
 * enroll() starts the coroutine runEnroll(), which gets an order id from the gateway client and
 * opens the checkout; the callbacks it leaves there later pass a paid checkout to OrderProvider or
 * record an order whose outcome is unknown. refreshStatus() looks for that order in the reloaded
 * list. Callbacks and coroutines can outlive the screen, so they reach it through a QPointer and
 * test it after each wait.
 */
#include "purchases/PlansController.h"
#include "core/Wording.h"

#include "account/AuthProvider.h"
#include "core/AppContext.h"
#include "core/Tasks.h"
#include "purchases/OrderProvider.h"

#include <QLoggingCategory>
#include <QQmlEngine>
#include <algorithm>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcPlans, "MasterclassDetailScreen")

namespace lumivesta {

namespace {

const QString kSuccessText = QStringLiteral("🎉 Masterclass Enrolled & Activated Successfully!");
const QString kNoOrderText = QStringLiteral(
    "The payment could not be started: the Lumivesta service did not create an order. Please try again.");
const QString kForeignReportText = QStringLiteral(
    "The payment page reported a payment for another order, so nothing was confirmed. If you paid, your payment "
    "will still be applied: press \"Refresh Status\" in a minute.");
const QString kNoBrowserText = QStringLiteral(
    "The payment page could not be opened in your browser. Please try again.");

// Without a signed-in user the name falls back to "Student" and the email and mobile to empty
// strings, so the object has the same three members either way.
QJsonObject customerOf(const AuthProvider *auth)
{
    const auto &user = auth ? auth->user() : std::nullopt;
    return QJsonObject{
        {QStringLiteral("name"), user ? user->name : QStringLiteral("Student")},
        {QStringLiteral("email"), user ? user->email : QString()},
        {QStringLiteral("mobile"), user ? user->mobile.value_or(QString()) : QString()},
    };
}

} // namespace

// The table is built on the first call and shared afterwards. years is the key withYears()
// searches by, so it must stay unique, and the constructor dereferences withYears(5), so the
// five-year row must stay. price is the amount the order is created with; original is only text.
const QList<ValidityPlan> &ValidityPlan::all()
{
    static const QList<ValidityPlan> plans{
        {1, 999, QStringLiteral("₹2,500"), QStringLiteral("1 Year Access"), QStringLiteral("BASIC"), false},
        {2, 1800, QStringLiteral("₹3,500"), QStringLiteral("2 Years Access"), QStringLiteral("POPULAR"), false},
        {5, 2450, QStringLiteral("₹7,250"), QStringLiteral("5 Years Access"),
         QStringLiteral("RECOMMENDED • FREE OFFLINE DRM"), true},
        {10, 4500, QStringLiteral("₹12,000"), QStringLiteral("10 Years Access"), QStringLiteral("FREE OFFLINE DRM"),
         true},
        {30, 6500, QStringLiteral("₹18,000"), QStringLiteral("30 Years / Lifetime"),
         QStringLiteral("BEST VALUE • LIFETIME DRM"), true},
    };
    return plans;
}

std::optional<ValidityPlan> ValidityPlan::withYears(int years)
{
    for (const ValidityPlan &plan : all()) {
        if (plan.years == years)
            return plan;
    }
    return std::nullopt;
}

QVariantMap ValidityPlan::toVariantMap() const
{
    // priceText is rounded to whole rupees and gets no thousands separator: 1800 becomes "₹1800",
    // while original keeps its own "₹3,500".
    return QVariantMap{
        {QStringLiteral("years"), years},
        {QStringLiteral("price"), price},
        {QStringLiteral("priceText"), QStringLiteral("₹%1").arg(std::llround(price))},
        {QStringLiteral("original"), original},
        {QStringLiteral("label"), label},
        {QStringLiteral("tag"), tag},
        {QStringLiteral("freeDrm"), freeDrm},
        {QStringLiteral("featureText"), freeDrm ? QStringLiteral("✓ Full Online Streaming + Offline DRM Player App")
                                                : QStringLiteral("Online Streaming Player Access")},
    };
}

PurchaseContext PurchaseContext::fromEngine(QQmlEngine *engine)
{
    PurchaseContext context;
    if (!engine)
        return context;
    AppContext &app = AppContext::fromEngine(engine);
    context.auth = app.holder<AuthProvider>();
    context.orders = app.holder<OrderProvider>();
    context.api = &app.api();
    context.urlOpener = app.platform().urlOpener.get();
    context.gateway = RazorpayService::Settings::from(app.config());
    return context;
}

PlansController::PlansController(QObject *parent) : QObject(parent), m_selected(*ValidityPlan::withYears(5)) {}

// A client left alive here is deleted later by the callbacks set up in runEnroll(), once they find
// the screen gone.
PlansController::~PlansController()
{
    // A page still open in the browser keeps its wait: what the student pays there is still
    // verified. Otherwise the gateway client goes with the screen.
    if (m_gateway && !m_gateway->isWaiting())
        m_gateway->deleteLater();
}

void PlansController::classBegin()
{
    setContext(PurchaseContext::fromEngine(qmlEngine(this)));
}

void PlansController::setContext(const PurchaseContext &context)
{
    m_context = context;
    // A payment kept from an earlier checkout is tried again whenever the plans are shown.
    if (m_context.orders)
        m_context.orders->retryPendingPayment();
}

QVariantList PlansController::plans() const
{
    QVariantList list;
    for (const ValidityPlan &plan : ValidityPlan::all())
        list.append(plan.toVariantMap());
    return list;
}

QString PlansController::stageText() const
{
    switch (m_stage) {
    case Stage::Idle:
        return {};
    case Stage::CreatingOrder:
        return QStringLiteral("Preparing your order…");
    case Stage::WaitingForPayment:
        return QStringLiteral("Complete the payment in your browser.");
    case Stage::Verifying:
        return QStringLiteral("Confirming your payment…");
    }
    return {};
}

void PlansController::setStage(Stage stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    emit stageChanged();
}

// An unknown number of years, or the current one, changes nothing and raises no signal: with 5
// selected, 3 and 5 are ignored while 10 is taken.
void PlansController::select(int years)
{
    if (isProcessing())
        return;
    const auto plan = ValidityPlan::withYears(years);
    if (!plan || plan->years == m_selected.years)
        return;
    m_selected = *plan;
    emit selectionChanged();
}

// Created on first need and reused for later checkouts. The result stays null without an API or an
// order provider, which is how enroll() learns that no checkout can start.
RazorpayService *PlansController::gateway()
{
    if (!m_gateway && m_context.api && m_context.orders)
        m_gateway = new RazorpayService(m_context.gateway, *m_context.api, m_context.urlOpener, m_context.orders);
    return m_gateway;
}

// The gateway() test also creates the client that runEnroll() takes from m_gateway. The stage is
// set before the coroutine runs, as that may set it back to Idle before this call returns.
// m_selected is passed by value, which fixes plan and price for this checkout.
void PlansController::enroll()
{
    if (isProcessing() || !gateway())
        return;
    setStage(Stage::CreatingOrder);
    detach(runEnroll(m_selected), this, lcPlans(), "Enrolling");
}

void PlansController::cancelPayment()
{
    if (m_gateway && isWaitingForPayment()) {
        // Set before the cancel, so the error callback finds the flag even if it runs inside
        // cancelCheckout().
        m_cancelledHere = true;
        m_gateway->cancelCheckout();
    }
}

QString PlansController::unreportedText() const
{
    return QStringLiteral("The app stopped waiting for the payment page. If you completed the payment in your browser, "
                          "it will still be applied to your account: press \"Refresh Status\" to check.");
}

void PlansController::refreshStatus(bool quiet)
{
    if (m_refreshing)
        return;
    detach(runRefresh(quiet), this, lcPlans(), "Refreshing the payment status");
}

QCoro::Task<> PlansController::runRefresh(bool quiet)
{
    QPointer<PlansController> self(this);
    const QPointer<AuthProvider> auth = m_context.auth;
    OrderProvider *orders = m_context.orders;
    const QString awaited = m_unreportedOrder;
    // Set before the first co_await, so another refreshStatus() returns at its guard until this
    // one has finished.
    m_refreshing = true;
    emit unreportedChanged();
    if (auth)
        co_await auth->refreshEntitlements();
    if (self && orders)
        co_await orders->loadOrders();
    if (!self)
        co_return;
    m_refreshing = false;
    // The awaited order counts as paid once its id is in the list. A failed load keeps the earlier
    // orders, so false here does not prove that the payment is missing. With no order awaited, the
    // result is false whatever the list holds.
    const bool counted = orders && !awaited.isEmpty()
                         && std::any_of(orders->orders().cbegin(), orders->orders().cend(),
                                        [&](const OrderModel &order) { return order.orderId == awaited; });
    if (counted) {
        m_unreportedOrder.clear();
        emit unreportedChanged();
        emit notice(kSuccessText, QStringLiteral("success"), 4000);
        emit purchaseCompleted();
        co_return;
    }
    emit unreportedChanged();
    if (!quiet)
        emit notice(QStringLiteral("No payment for this order has reached the Lumivesta service yet. If you paid, "
                                   "check again in a minute."),
                    QStringLiteral("hint"), 4000);
}

QCoro::Task<> PlansController::runEnroll(ValidityPlan plan)
{
    QPointer<PlansController> self(this);
    QPointer<RazorpayService> service = m_gateway;
    OrderProvider *orders = m_context.orders;
    // Customer and contact details are read before the first co_await, so they belong to the
    // student who pressed the button even if the session changes while the order is created.
    const QJsonObject customer = customerOf(m_context.auth);
    const auto &user = m_context.auth ? m_context.auth->user() : std::nullopt;
    CheckoutRequest request;
    request.amount = plan.price;
    request.description = countText(plan.years, u"Year", u"Years") + QStringLiteral(" Full Access");
    if (user) {
        request.email = user->email;
        request.contact = user->mobile;
    }

    const std::optional<QString> orderId = co_await service->createRazorpayOrder(plan.price);
    // The screen may have closed while the order was being created, and its destructor then
    // releases a client that is not waiting, so neither may be used without this test.
    if (!self || !service)
        co_return;
    // No order, no checkout: a payment without one could never be verified.
    if (!orderId) {
        setStage(Stage::Idle);
        emit notice(kNoOrderText, QStringLiteral("error"), 4000);
        co_return;
    }
    request.orderId = orderId;

    // The student who pays is the one signed in now, whoever is when the page reports.
    const QString student = orders->studentTag();
    // Everything is captured by value because the report may arrive long after runEnroll() has
    // ended. self and service are QPointers, which turn null when their objects are destroyed.
    auto onSuccess = [self, service, orders, plan, customer, orderId, student](const QJsonObject &event) {
        PaidCheckout paid;
        paid.student = student;
        paid.orderId = event.value(QLatin1String("razorpay_order_id")).toString();
        // A report without an order id is taken to be for this checkout: if order_A was created, a
        // missing id becomes order_A and passes the next test, while order_B fails it.
        if (paid.orderId.isEmpty())
            paid.orderId = *orderId;
        // A report proves a payment of this checkout only for the order it created: one that
        // names another order (an earlier, already counted one, say) is not sent, or its
        // "already counted" would read as this plan's success.
        if (paid.orderId != *orderId) {
            qCWarning(lcPlans).noquote() << "A payment report named another order than this checkout's; not sent";
            if (self) {
                self->setStage(Stage::Idle);
                emit self->notice(kForeignReportText, QStringLiteral("error"), 6000);
            } else if (service) {
                service->deleteLater();
            }
            return;
        }
        paid.paymentId = event.value(QLatin1String("razorpay_payment_id")).toString();
        paid.signature = event.value(QLatin1String("razorpay_signature")).toString();
        paid.years = plan.years;
        paid.price = plan.price;
        paid.customerDetails = customer;
        if (self)
            self->setStage(Stage::Verifying);
        // This coroutine lambda captures nothing and takes what it needs as parameters. Parameters
        // are copied into the coroutine's frame, whereas captures would stay in the lambda object,
        // which is destroyed when onSuccess returns, possibly with the verification still
        // suspended.
        auto verifying = [](QPointer<PlansController> self, QPointer<RazorpayService> service, OrderProvider *orders,
                            PaidCheckout paid) -> QCoro::Task<> {
            const bool accepted = co_await orders->purchaseProduct(std::move(paid));
            if (!self) {
                // The screen closed while the page was open: the student still hears of it.
                if (accepted)
                    emit orders->pendingPaymentVerified(kSuccessText);
                if (service)
                    service->deleteLater();
                co_return;
            }
            self->setStage(Stage::Idle);
            if (accepted) {
                emit self->notice(kSuccessText, QStringLiteral("success"), 4000);
                emit self->purchaseCompleted();
            } else {
                emit self->notice(orders->errorText(), QStringLiteral("error"), 4000);
            }
        };
        // orders is handed to detach() rather than the screen, which may already be gone when the
        // report arrives.
        detach(verifying(self, service, orders, std::move(paid)), orders, lcPlans(), "Verifying the payment");
    };
    auto onError = [self, service, orderId](const QJsonObject &event) {
        if (!self) {
            if (service)
                service->deleteLater();
            return;
        }
        // The app stopped waiting, the page did not say: it may still be paid, and the
        // gateway then tells the service, which applies it.
        const int code = event.value(QLatin1String("code")).toInt();
        // std::exchange stands first so that the flag is cleared whatever the code is; left set,
        // it would make a later checkout's plain failure look like a cancel. Either case records
        // the order id for runRefresh() to look for.
        if (std::exchange(self->m_cancelledHere, false) || code == RazorpayService::kCodeNoAnswer) {
            self->m_unreportedOrder = *orderId;
            emit self->unreportedChanged();
        }
        self->setStage(Stage::Idle);
        emit self->notice(
            QStringLiteral("Payment cancelled or failed: %1").arg(event.value(QLatin1String("message")).toString()),
            QStringLiteral("error"), 4000);
    };
    if (!service->startCheckout(request, std::move(onSuccess), std::move(onError))) {
        setStage(Stage::Idle);
        emit notice(kNoBrowserText, QStringLiteral("error"), 4000);
        co_return;
    }
    // Set last, so this relies on the callbacks running only after startCheckout() has returned: a
    // stage they had set before that would be overwritten here.
    setStage(Stage::WaitingForPayment);
}

} // namespace lumivesta
