#pragma once

#include "core/ApiResponse.h"
#include "core/PendingStore.h"
#include "purchases/OrderModels.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace lumivesta {

class ApiService;
class SecureStorageService;

// What the gateway reported for a paid checkout, with the plan captured when the student
// pressed the button: what is verified is what was paid for.
struct PaidCheckout {
    QString orderId;
    QString paymentId;
    QString signature;
    int years = 0;
    double price = 0; // rupees
    // name, email, mobile
    QJsonObject customerDetails;
    // The tag of the student who opened the checkout (empty: whoever is signed in). Only
    // their session verifies it; it is kept under their name, not in the verify body.
    QString student;

    QString productName() const;
    // The gateway reported every member verification needs.
    bool isComplete() const { return !orderId.isEmpty() && !paymentId.isEmpty() && !signature.isEmpty(); }
    // The verify request's body, members in the service's order.
    QJsonObject verifyBody() const;
    static std::optional<PaidCheckout> fromVerifyBody(const QJsonObject &body);
};

// The student's orders, and the verification of a paid checkout. One instance for the life
// of the process: a payment whose answer arrives after its screen closed is still verified,
// and one the service could not be reached for is kept in the encrypted store and verified
// again (at start, when the plans or orders screen opens) until the service answers.
class OrderProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The orders as the orders screen shows them: one map per order (see orderForQml).
    Q_PROPERTY(QVariantList orders READ ordersForQml NOTIFY ordersChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // The last failed load's or verification's message; "" when none.
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    // The last load failed and nothing better is known: the screen offers "Retry".
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY errorChanged)
    // A paid checkout is waiting for the service to confirm it.
    Q_PROPERTY(bool hasPendingPayment READ hasPendingPayment NOTIFY pendingPaymentChanged)
    Q_PROPERTY(QString pendingPaymentText READ pendingPaymentText NOTIFY pendingPaymentChanged)

public:
    OrderProvider(ApiService &api, SecureStorageService &storage, QObject *parent = nullptr);
    ~OrderProvider() override;

    static OrderProvider *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    const QList<OrderModel> &orders() const { return m_orders; }
    bool isLoading() const { return m_loadsRunning > 0; }
    const std::optional<QString> &error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool loadFailed() const { return m_loadFailed; }
    bool hasPendingPayment() const { return !m_pending.isEmpty(); }
    const QList<PaidCheckout> &pendingPayments() const { return m_pending; }
    QString pendingPaymentText() const;

    // Never throws; a failure keeps the orders already shown.
    QCoro::Task<> loadOrders();
    Q_INVOKABLE void reload();

    // Verifies a paid checkout with the service. True when the service accepted it (also
    // when an earlier attempt whose answer was lost already had). The checkout is kept in
    // the encrypted store until the service has answered either way.
    QCoro::Task<bool> purchaseProduct(PaidCheckout checkout);
    // Verifies the kept checkouts, if any, one after another.
    QCoro::Task<> verifyPendingPayments();
    Q_INVOKABLE void retryPendingPayment();

    // Run after every accepted purchase, before purchaseProduct returns: the root refreshes
    // the student's access and the curriculum.
    std::function<QCoro::Task<>()> afterPurchase;

    // The student whose kept checkouts are read and verified (at every sign-in or restored
    // session); forgetStudent drops the orders and messages of the one who left, while what
    // they paid stays kept under their name.
    void studentSignedIn(const QString &studentId);
    void forgetStudent();
    // The signed-in student's tag, captured by a checkout as it opens; empty when nobody is.
    const QString &studentTag() const { return m_student; }

    // One order as the screen reads it.
    static QVariantMap orderForQml(const OrderModel &order);
    // The service's order list: every order read strictly; one malformed order fails it.
    static ApiResponse<QList<OrderModel>> readOrders(const QJsonObject &answer);

Q_SIGNALS:
    void ordersChanged();
    void isLoadingChanged();
    void errorChanged();
    void pendingPaymentChanged();
    // A kept checkout was verified without a screen waiting for it.
    void pendingPaymentVerified(const QString &message);
    // A verification of `orderId` ended; callers that found it running wait for this.
    void verificationEnded(const QString &orderId, bool accepted);

private:
    QVariantList ordersForQml() const;
    void setError(std::optional<QString> error, bool loadFailed);
    void beginLoading();
    void endLoading();
    // Reads the kept checkouts of the signed-in student, then verifies them.
    QCoro::Task<> restorePending(quint64 generation);
    QCoro::Task<> savePending();
    // Keeps a paid checkout of a student who is not signed in now, for their next sign-in.
    QCoro::Task<> keepForLater(PaidCheckout checkout);
    QCoro::Task<bool> verify(PaidCheckout checkout);
    QCoro::Task<bool> sendVerification(PaidCheckout checkout);

    ApiService &m_api;
    PendingStore m_kept; // the paid checkouts not yet confirmed, oldest first
    QList<OrderModel> m_orders;
    int m_loadsRunning = 0;
    std::optional<QString> m_error;
    bool m_loadFailed = false;
    QString m_student; // the signed-in student's tag in the store's keys
    QList<PaidCheckout> m_pending;
    // Order ids being verified now, until their outcome is known (orders reloaded too).
    QStringList m_verifying;
    // Bumped at sign-out: loads and verifications started before it change nothing.
    quint64 m_generation = 0;
};

} // namespace lumivesta
