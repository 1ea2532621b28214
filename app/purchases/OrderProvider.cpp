/*
 * Loads the student's orders and has payments confirmed by the service, keeping each one stored
 * until its outcome is known. A complete checkout of the signed-in student goes from
 * purchaseProduct() into m_pending and storage, then through verify(), which lets one request per
 * order run at a time, to sendVerification(), which drops it once the service has settled it and
 * reloads the orders after a success. Signing in restores stored payments and verifies them again.
 * forgetStudent() raises m_generation; loadOrders() and sendVerification() compare it with the
 * value they started with, so that a late answer does not reach the next student.
 */
#include "purchases/OrderProvider.h"
#include "core/Wording.h"

#include "core/ApiService.h"
#include "core/JsonFields.h"
#include "core/AppContext.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "core/Tasks.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QLoggingCategory>
#include <cmath>

Q_LOGGING_CATEGORY(lcOrders, "OrderProvider")

namespace lumivesta {

namespace {

const QString kProductSlug = QStringLiteral("buy-lumivesta-masterclass-a-complete-share-market-video-course");
constexpr int kProductId = 2;
const QString kVerifyFailed = QStringLiteral("Payment verification failed");
const QString kIncomplete = QStringLiteral(
    "The payment page did not report the payment completely, so it could not be confirmed. If money was taken, "
    "contact support with the time of your payment.");
const QString kUnreachable = QStringLiteral(
    "Your payment is saved, but the Lumivesta service could not confirm it yet: %1. It will be confirmed "
    "automatically when the service can be reached.");

QString wholeRupees(double price)
{
    // Rounds for display: 499.5 shows as ₹500, while verifyBody() sends the price unrounded.
    return QStringLiteral("₹%1").arg(std::llround(price));
}

QString statusKind(const OrderModel &order)
{
    if (order.isDelivered())
        return QStringLiteral("delivered");
    if (order.orderStatus == u"shipped")
        return QStringLiteral("shipped");
    if (order.orderStatus == u"processing")
        return QStringLiteral("processing");
    // Any other status lands here, matching step 0 of OrderModel::currentStep().
    return QStringLiteral("placed");
}

// The service has looked at the payment and refused it: keeping it would only send the same
// refusal again. Anything else (no answer, a server fault, an ended session, a limit) may
// go through later, so the payment stays kept.
bool isFinalRefusal(const ApiReply &reply)
{
    if (reply.isError())
        return false;
    // sendVerification() asks only after it found no success in the answer, so a 2xx here is the
    // service's own refusal. A 401, 429 or 500 gives false, and the payment is kept.
    if (reply.status >= 200 && reply.status < 300)
        return true;
    return reply.status == 400 || reply.status == 404 || reply.status == 409 || reply.status == 422;
}

} // namespace

QString PaidCheckout::productName() const
{
    return QStringLiteral("Extend Masterclass Validity - ") + countText(years, u"Year", u"Years");
}

QJsonObject PaidCheckout::verifyBody() const
{
    // Serves both as the request body and as the stored form that fromVerifyBody() reads back, so
    // renaming a key it reads would make payments already stored unreadable. The student is not
    // part of it; the storage key carries that.
    return QJsonObject{
        {QStringLiteral("razorpay_order_id"), orderId},
        {QStringLiteral("razorpay_payment_id"), paymentId},
        {QStringLiteral("razorpay_signature"), signature},
        {QStringLiteral("productSlug"), kProductSlug},
        {QStringLiteral("productName"), productName()},
        {QStringLiteral("productId"), kProductId},
        {QStringLiteral("yearsExtended"), years},
        {QStringLiteral("amount"), price},
        {QStringLiteral("customerDetails"), customerDetails},
    };
}

std::optional<PaidCheckout> PaidCheckout::fromVerifyBody(const QJsonObject &body)
{
    const QJsonValue orderId = body.value(QLatin1String("razorpay_order_id"));
    const QJsonValue paymentId = body.value(QLatin1String("razorpay_payment_id"));
    const QJsonValue signature = body.value(QLatin1String("razorpay_signature"));
    const QJsonValue years = body.value(QLatin1String("yearsExtended"));
    const QJsonValue amount = body.value(QLatin1String("amount"));
    const QJsonValue customer = body.value(QLatin1String("customerDetails"));
    if (!orderId.isString() || !paymentId.isString() || !signature.isString() || !years.isDouble() || !amount.isDouble()
        || !customer.isObject())
        return std::nullopt;
    PaidCheckout checkout;
    checkout.orderId = orderId.toString();
    checkout.paymentId = paymentId.toString();
    checkout.signature = signature.toString();
    // toInt() gives 0 for a number that is not whole, so 1.5 years is turned down by the check
    // below.
    checkout.years = years.toInt();
    checkout.price = amount.toDouble();
    checkout.customerDetails = customer.toObject();
    if (!checkout.isComplete() || checkout.years <= 0)
        return std::nullopt;
    return checkout;
}

OrderProvider::OrderProvider(ApiService &api, SecureStorageService &storage, QObject *parent)
    : QObject(parent), m_api(api), m_kept(storage, PendingStore::StoredOrder::oldestFirst)
{}

OrderProvider::~OrderProvider() = default;

OrderProvider *OrderProvider::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return AppContext::qmlSingleton<OrderProvider>(qmlEngine);
}

QString OrderProvider::pendingPaymentText() const
{
    if (m_pending.isEmpty())
        return {};
    if (m_pending.size() == 1)
        return QStringLiteral("Your payment for %1 (%2) is waiting to be confirmed by the Lumivesta service.")
            .arg(countText(m_pending.first().years, u"Year", u"Years"), wholeRupees(m_pending.first().price));
    return QStringLiteral("%1 payments are waiting to be confirmed by the Lumivesta service.").arg(m_pending.size());
}

QVariantMap OrderProvider::orderForQml(const OrderModel &order)
{
    const QString price = wholeRupees(order.product.price);
    // Without a shipment its texts are empty; hasShipment tells that apart from a shipment whose
    // details are blank.
    QVariantMap map{
        {QStringLiteral("orderId"), order.orderId},
        {QStringLiteral("productName"), order.product.name},
        {QStringLiteral("priceText"), price},
        {QStringLiteral("subtitle"), QStringLiteral("Order #%1 • %2 • %3").arg(order.orderId, order.dateText(), price)},
        {QStringLiteral("status"), order.orderStatus},
        {QStringLiteral("statusLabel"), order.statusLabel()},
        {QStringLiteral("statusKind"), statusKind(order)},
        {QStringLiteral("currentStep"), order.currentStep()},
        {QStringLiteral("dateText"), order.dateText()},
        {QStringLiteral("hasShipment"), order.shipment.has_value()},
        {QStringLiteral("courierName"), order.shipment ? order.shipment->courierName : QString()},
        {QStringLiteral("trackingNumber"),
         order.shipment ? order.shipment->trackingNumber.value_or(QString()) : QString()},
        // A date as the order's own date is written; a courier's words as they come.
        {QStringLiteral("estimatedDelivery"),
         order.shipment ? serviceDateText(order.shipment->estimatedDelivery.value_or(QString())) : QString()},
        {QStringLiteral("formattedAddress"), order.address.formattedAddress()},
        {QStringLiteral("mobile"), order.address.mobile},
    };
    return map;
}

QVariantList OrderProvider::ordersForQml() const
{
    QVariantList list;
    list.reserve(m_orders.size());
    for (const OrderModel &order : m_orders)
        list.append(orderForQml(order));
    return list;
}

ApiResponse<QList<OrderModel>> OrderProvider::readOrders(const QJsonObject &answer)
{
    QList<OrderModel> list;
    // Taken once, so that orders without a usable time stamp all get the same one.
    const QDateTime now = QDateTime::currentDateTime();
    try {
        for (const QJsonValue &order : JsonFields(answer, "answer").list("orders"))
            list.append(OrderModel::fromJson(JsonFields::entry(order, "answer", "orders"), now));
    } catch (const std::exception &e) {
        // One unreadable order discards those read before it; a partly filled list is not
        // returned.
        return ApiResponse<QList<OrderModel>>::failure(QString::fromUtf8(e.what()));
    }
    return ApiResponse<QList<OrderModel>>::ok(std::move(list));
}

// loadFailed separates a failed order list, for which loadOrders() passes true, from a message
// about a payment. Setting the same values again raises no signal.
void OrderProvider::setError(std::optional<QString> error, bool loadFailed)
{
    if (m_error == error && m_loadFailed == loadFailed)
        return;
    m_error = std::move(error);
    m_loadFailed = loadFailed;
    emit errorChanged();
}

void OrderProvider::beginLoading()
{
    // Loads can nest: sendVerification() holds one count while its loadOrders() takes a second.
    // The count then goes 0, 1, 2, 1, 0, and the signal comes at the first and the last step.
    if (m_loadsRunning++ == 0)
        emit isLoadingChanged();
}

void OrderProvider::endLoading()
{
    // The test for a count above 0 keeps it from going negative once forgetStudent() has reset it.
    if (m_loadsRunning > 0 && --m_loadsRunning == 0)
        emit isLoadingChanged();
}

QCoro::Task<> OrderProvider::loadOrders()
{
    // Tells after each wait whether this object still exists; once it does not, no member may be
    // touched.
    const auto self = guard(this);
    const quint64 generation = m_generation;
    beginLoading();
    setError(std::nullopt, false);
    ApiResponse<QList<OrderModel>> result;
    try {
        const ApiReply reply = co_await m_api.send("GET", QStringLiteral("/api/v1/app/orders"), std::nullopt);
        if (reply.isError()) {
            result = ApiResponse<QList<OrderModel>>::failure(reply.errorDescription());
        } else if (const auto answer = reply.object();
                   answer && answer->value(QLatin1String("success")) == QJsonValue(true)) {
            result = readOrders(*answer);
        } else {
            result = ApiResponse<QList<OrderModel>>::failure(
                answer ? ApiService::errorText(*answer, QStringLiteral("Failed to load orders"))
                       : QStringLiteral("Failed to load orders"));
        }
    } catch (const std::exception &e) {
        result = ApiResponse<QList<OrderModel>>::failure(QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    // No endLoading() on this path: forgetStudent() has already set the count to 0, and lowering
    // it again could end the next student's load early.
    if (generation != m_generation)
        co_return; // the student signed out meanwhile: the answer is not the next one's
    if (result.success) {
        m_orders = std::move(*result.data);
        emit ordersChanged();
        setError(std::nullopt, false);
    } else {
        qCDebug(lcOrders).noquote() << "Orders load failed:" << result.error;
        // The orders of an earlier load stay in m_orders; a failure changes just the error.
        setError(result.error, true);
    }
    endLoading();
}

void OrderProvider::reload()
{
    detach(loadOrders(), this, lcOrders(), "Orders load");
}

// A false result does not mean that the payment is gone: it may be kept and sent again later.
QCoro::Task<bool> OrderProvider::purchaseProduct(PaidCheckout checkout)
{
    const auto self = guard(this);
    // Nothing invented stands in for what the gateway did not report: the service would
    // refuse it, or worse, a made-up id could match nothing the student paid.
    if (!checkout.isComplete()) {
        setError(kIncomplete, false);
        co_return false;
    }
    // A checkout belongs to the student who opened it: after a sign-out (and another
    // student's sign-in) its report waits for that student's own session, never another's,
    // under which the service would refuse the order and the payment would be dropped.
    if (!checkout.student.isEmpty() && checkout.student != m_student) {
        co_await keepForLater(std::move(checkout));
        co_return false;
    }
    // Kept before it is sent: a crash or a lost answer must not lose a payment.
    m_pending.removeIf([&](const PaidCheckout &kept) { return kept.orderId == checkout.orderId; });
    m_pending.append(checkout);
    emit pendingPaymentChanged();
    // A failed write is logged in savePending() and does not hold up the verification.
    co_await savePending();
    if (!self)
        co_return false;
    co_return co_await verify(std::move(checkout));
}

QCoro::Task<bool> OrderProvider::verify(PaidCheckout checkout)
{
    const auto self = guard(this);
    const QString orderId = checkout.orderId;
    // A payment already being verified (a retry and the screen at once) is never sent
    // twice at the same time; its outcome is this caller's too.
    while (m_verifying.contains(orderId)) {
        // The signal comes for every order. A caller waiting for order A that wakes at the end of
        // order B looks at m_verifying again.
        const auto [ended, accepted] = co_await qCoro(this, &OrderProvider::verificationEnded);
        if (!self)
            co_return false;
        if (ended == orderId)
            co_return accepted;
    }
    m_verifying.append(orderId);
    bool accepted = false;
    try {
        accepted = co_await sendVerification(std::move(checkout));
    } catch (...) {
        // Callers waiting in the loop above wake by the signal alone, so a throw has to raise it
        // too or they could wait forever.
        if (self) {
            m_verifying.removeAll(orderId);
            emit verificationEnded(orderId, false);
        }
        throw;
    }
    if (!self)
        co_return false;
    // Taken off the list before the signal, so that code run by the signal can verify the same
    // order again.
    m_verifying.removeAll(orderId);
    emit verificationEnded(orderId, accepted);
    co_return accepted;
}

QCoro::Task<bool> OrderProvider::sendVerification(PaidCheckout checkout)
{
    const auto self = guard(this);
    const quint64 generation = m_generation;
    beginLoading();
    ApiReply reply;
    try {
        reply = co_await m_api.send("POST", QStringLiteral("/api/v1/app/orders/verify"), checkout.verifyBody());
    } catch (const std::exception &e) {
        // Recorded in the reply, so that a thrown error is handled below like a request that got
        // no answer.
        reply.transportError = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return false;
    if (generation != m_generation) {
        // Signed out meanwhile: the payment stays kept for its student, who verifies it at
        // the next sign-in.
        co_return false;
    }
    const auto answer = reply.object();
    const bool accepted = !reply.isError() && answer && answer->value(QLatin1String("success")) == QJsonValue(true);
    // A verification whose answer was lost was already applied: the service refuses the
    // repeat as verified before, and the payment is done.
    const bool appliedEarlier = reply.status == 409;
    if (!accepted && !appliedEarlier) {
        QString reason = answer ? ApiService::errorText(*answer, kVerifyFailed) : kVerifyFailed;
        if (reply.isError())
            reason = kUnreachable.arg(reply.errorDescription());
        if (isFinalRefusal(reply)) {
            m_pending.removeIf([&](const PaidCheckout &kept) { return kept.orderId == checkout.orderId; });
            emit pendingPaymentChanged();
            co_await savePending();
            if (!self)
                co_return false;
        }
        qCDebug(lcOrders).noquote() << "Payment verification refused:" << reason;
        setError(reason, false);
        endLoading();
        co_return false;
    }
    // Dropped and saved before the orders reload, so that closing the app during the reload does
    // not bring the payment up again at the next sign-in. The search goes by order id because the
    // list may have changed during the request.
    m_pending.removeIf([&](const PaidCheckout &kept) { return kept.orderId == checkout.orderId; });
    emit pendingPaymentChanged();
    co_await savePending();
    if (!self)
        co_return false;
    co_await loadOrders();
    if (!self)
        co_return false;
    // The hook is optional, and it is skipped when the student signed out during the reload.
    if (afterPurchase && generation == m_generation)
        co_await afterPurchase();
    if (!self)
        co_return false;
    // A sign-out meanwhile has reset the count, and a later student's loads are not ours to end.
    if (generation != m_generation)
        co_return false;
    endLoading();
    co_return true;
}

QCoro::Task<> OrderProvider::savePending()
{
    // Without a student there is no key to store under, and the payment lives in m_pending alone.
    if (m_student.isEmpty())
        co_return;
    const QString key = keys::pendingPayment(m_student);
    // The whole current list is written, so a payment taken off m_pending leaves the stored list
    // too, down to an empty one.
    QJsonArray list;
    for (const PaidCheckout &checkout : std::as_const(m_pending))
        list.append(checkout.verifyBody());
    try {
        co_await m_kept.write(key, std::move(list));
    } catch (const std::exception &e) {
        qCWarning(lcOrders).noquote() << "Could not keep the unconfirmed payment:" << e.what();
    }
}

QCoro::Task<> OrderProvider::keepForLater(PaidCheckout checkout)
{
    const auto self = guard(this);
    // The key comes from the checkout's own student, not from m_student. m_pending stays as it is,
    // so the student now signed in is not shown this payment.
    const QString key = keys::pendingPayment(checkout.student);
    qCDebug(lcOrders).noquote() << "A payment of a student who is not signed in is kept for their next sign-in";
    try {
        // Read first and then added to, because the write hands over a whole list and payments
        // already stored there have to stay in it.
        QJsonArray list = co_await m_kept.read(key);
        if (!self)
            co_return;
        const bool known = std::any_of(list.cbegin(), list.cend(), [&](const QJsonValue &entry) {
            return entry.toObject().value(QLatin1String("razorpay_order_id")).toString() == checkout.orderId;
        });
        if (!known)
            list.append(checkout.verifyBody());
        co_await m_kept.write(key, std::move(list));
    } catch (const std::exception &e) {
        qCWarning(lcOrders).noquote() << "Could not keep the unconfirmed payment:" << e.what();
    }
}

void OrderProvider::studentSignedIn(const QString &studentId)
{
    // Holds the tag made from the id, not the id itself. purchaseProduct() compares
    // checkout.student with it, so a checkout has to carry the tag as well.
    m_student = keys::studentTag(studentId);
    detach(restorePending(m_generation), this, lcOrders(), "Restoring an unconfirmed payment");
}

QCoro::Task<> OrderProvider::restorePending(quint64 generation)
{
    const auto self = guard(this);
    const QString key = keys::pendingPayment(m_student);
    const QJsonArray stored = co_await m_kept.read(key);
    // The student may have signed out during the read, and these payments must not enter the next
    // student's m_pending.
    if (!self || generation != m_generation || stored.isEmpty())
        co_return;
    QList<PaidCheckout> kept;
    for (const QJsonValue &entry : stored) {
        // An entry that lacks a needed field or holds one of another kind is passed over, and the
        // others are still restored.
        if (auto checkout = PaidCheckout::fromVerifyBody(entry.toObject())) {
            // The stored body names no student; the key it was read from does.
            checkout->student = m_student;
            kept.append(std::move(*checkout));
        }
    }
    for (PaidCheckout &checkout : kept) {
        // A purchase made during the read is already in m_pending. That entry stays, and its
        // stored twin is not added.
        const bool known = std::any_of(m_pending.cbegin(), m_pending.cend(),
                                       [&](const PaidCheckout &p) { return p.orderId == checkout.orderId; });
        if (!known)
            m_pending.append(std::move(checkout));
    }
    emit pendingPaymentChanged();
    co_await verifyPendingPayments();
}

QCoro::Task<> OrderProvider::verifyPendingPayments()
{
    const auto self = guard(this);
    // A copy, because verify() takes settled payments off m_pending while this loop runs.
    const QList<PaidCheckout> waiting = m_pending;
    for (const PaidCheckout &checkout : waiting) {
        const quint64 generation = m_generation;
        // Payments go one after the other, and one that is not accepted does not keep the next
        // from being tried.
        const bool accepted = co_await verify(checkout);
        if (!self || generation != m_generation)
            co_return;
        // Also reached for a payment the service had applied earlier, since sendVerification()
        // returns true for a 409.
        if (accepted)
            emit pendingPaymentVerified(QStringLiteral("🎉 Masterclass Enrolled & Activated Successfully!"));
    }
}

void OrderProvider::retryPendingPayment()
{
    if (!m_pending.isEmpty())
        detach(verifyPendingPayments(), this, lcOrders(), "Confirming an unconfirmed payment");
}

void OrderProvider::forgetStudent()
{
    // Raised first, so that work still waiting finds its own generation outdated. Just the memory
    // is emptied here; stored payments stay for the same student's next sign-in.
    ++m_generation;
    m_student.clear();
    const bool hadPending = !m_pending.isEmpty();
    m_pending.clear();
    m_verifying.clear();
    if (!m_orders.isEmpty()) {
        m_orders.clear();
        emit ordersChanged();
    }
    setError(std::nullopt, false);
    // Loads still under way see the new generation and leave without endLoading(), so the count
    // has to be settled here.
    if (m_loadsRunning != 0) {
        m_loadsRunning = 0;
        emit isLoadingChanged();
    }
    if (hadPending)
        emit pendingPaymentChanged();
}

} // namespace lumivesta
