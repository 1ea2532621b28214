#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace lumivesta {

class ApiService;
class UrlOpener;
struct AppConfig;

namespace detail {
class CheckoutWait;
}

// What the checkout is opened for.
struct CheckoutRequest {
    double amount = 0; // rupees
    std::optional<QString> orderId;
    QString description;
    std::optional<QString> email;
    std::optional<QString> contact;
};

// The payment gateway's checkout on the desktop: its hosted page in the system browser. The
// page gets the checkout's options and the address of a one-shot listener of the app on
// 127.0.0.1; it reports exactly one outcome there, tied to this checkout by a 128-bit state.
// A student who closes the page instead ends the wait with cancelCheckout(), and a page that
// never reports ends it at the wait limit; both arrive as a payment error.
class RazorpayService : public QObject {
    Q_OBJECT

public:
    struct Settings {
        QString keyId;
        QUrl checkoutUrl;
        // Longer than the hosted page keeps a checkout open.
        std::chrono::milliseconds waitLimit{std::chrono::minutes(20)};

        static Settings from(const AppConfig &config);
    };

    // Gateway events, members as the gateway names them: razorpay_payment_id,
    // razorpay_order_id, razorpay_signature for a payment; code (integer) and message for an
    // error; wallet for an external wallet.
    using Handler = std::function<void(const QJsonObject &event)>;

    // Payment errors that come from the app rather than the page.
    static constexpr int kCodeCancelled = 2;
    static constexpr int kCodeNoAnswer = 3;

    RazorpayService(Settings settings, ApiService &api, UrlOpener *opener, QObject *parent = nullptr);
    ~RazorpayService() override;

    // The gateway order for amount rupees, made by the course service for the signed-in
    // student, or nothing. Never throws.
    QCoro::Task<std::optional<QString>> createRazorpayOrder(double amount);

    // Opens the hosted page; the outcome arrives later through one of the handlers. False,
    // with nothing waiting, when no page could be opened (no listener, no browser).
    bool startCheckout(const CheckoutRequest &request, Handler onSuccess, Handler onError);
    // The student gave up on the page: the wait ends as a cancelled payment. A report that
    // arrives afterwards is refused.
    void cancelCheckout();
    bool isWaiting() const;
    // Drops the handlers and the listener; later events are dropped.
    void dispose();

    // The checkout's options, members in the gateway's order.
    static QList<QPair<QString, QJsonValue>> checkoutOptions(const QString &keyId, const CheckoutRequest &request);
    // Rupees to paise, halves away from zero.
    static qint64 toPaise(double rupees);
    // The hosted page's address: the options (objects as name[member]) followed by the
    // report address and the state, every value percent-encoded.
    static QUrl checkoutAddress(const QUrl &page, const QList<QPair<QString, QJsonValue>> &options,
                                const QString &callbackUrl, const QString &state);
    // The path of the report on the listener.
    static constexpr auto kReportPath = "/payment-report";

    void _handleSuccess(const QJsonObject &event);
    void _handleError(const QJsonObject &event);
    void _handleWallet(const QJsonObject &event);

private:
    Settings m_settings;
    ApiService &m_api;
    UrlOpener *m_opener;
    Handler onPaymentSuccess;
    Handler onPaymentError;
    std::shared_ptr<detail::CheckoutWait> m_wait;
};

} // namespace lumivesta
