/*
 * Runs a payment on the gateway's hosted page in the browser and brings its result back into the
 * app. A checkout builds the page's address from the request, starts a CheckoutWait that listens
 * on the loopback address, and hands both to the browser. A success or error report, a
 * cancellation or the time limit all go through CheckoutWait::finish(), which closes the wait and
 * then calls the service, which runs the matching handler at most once. createRazorpayOrder() is a
 * separate step before that: its order id reaches the page only if the caller puts it in the
 * CheckoutRequest.
 */
#include "purchases/RazorpayService.h"

#include "core/ApiService.h"
#include "core/AppConfig.h"
#include "core/Crypto.h"
#include "core/LoopbackCallbackServer.h"
#include "platform/SystemServices.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>

Q_LOGGING_CATEGORY(lcRazorpay, "RazorpayService")

namespace lumivesta {

namespace {

QByteArray uriComponent(const QString &value)
{
    // Everything but the unreserved characters: a "+" in a phone number must not arrive as
    // a space.
    return QUrl::toPercentEncoding(value);
}

// JSON keeps numbers as doubles, so whole ones are printed through qint64: 49900 gives "49900",
// with no exponent or fraction. Other numbers get 17 significant digits, enough to read the same
// double back. Null, arrays and objects come out as empty text, which is why checkoutAddress()
// unfolds objects itself.
QString optionText(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        const double number = value.toDouble();
        return number == std::floor(number) ? QString::number(qint64(number)) : QString::number(number, 'g', 17);
    }
    return value.toString();
}

// The message can be the description taken from a report's query, so heading and message are
// escaped here; otherwise markup in them would become part of the page.
QByteArray resultPage(bool ok, const QString &heading, const QString &message)
{
    return LoopbackCallbackServer::cardPage(
        QStringLiteral("Lumivesta Masterclass - %1").arg(heading.toHtmlEscaped()),
        ok ? QStringLiteral("<div class=\"badge ok\">&#10003;</div>")
           : QStringLiteral("<div class=\"badge fail\">&#10005;</div>"),
        heading.toHtmlEscaped(), message.toHtmlEscaped(),
        QStringLiteral("You may close this browser tab and return to the Lumivesta app."));
}

} // namespace

namespace detail {

// One checkout's listener, state and time limit.
class CheckoutWait : public QObject {
public:
    // Sets up the state and the time limit but starts neither the clock nor the listener; listen()
    // does both. The service is held weakly, because a wait is deleted from the event loop and can
    // outlast it.
    CheckoutWait(QPointer<RazorpayService> service, std::chrono::milliseconds limit)
        : m_service(service), m_server(service.data(), this)
    {
        // 128 bits from the secure source: a page that is not this checkout's cannot guess it.
        m_state = QString::fromLatin1(crypto::randomBytes(16).toHex());
        m_limit.setSingleShot(true);
        m_limit.setInterval(limit);
        QObject::connect(&m_limit, &QTimer::timeout, this, [this] {
            finish([](RazorpayService &s) {
                s._handleError(QJsonObject{
                    {QStringLiteral("code"), RazorpayService::kCodeNoAnswer},
                    {QStringLiteral("message"), QStringLiteral("The payment page did not report back in time.")}});
            });
        });
    }

    void listen()
    {
        m_server.listen(
            [this](QPointer<QTcpSocket> socket, const loopback::HttpRequest &request) { handle(socket, request); });
        m_limit.start();
    }

    // Uses the same kReportPath that handle() compares with, so the address given to the page and
    // the path accepted here cannot drift apart.
    QString reportAddress() const { return m_server.address() + QLatin1String(RazorpayService::kReportPath); }
    const QString &state() const { return m_state; }
    bool isOpen() const { return !m_done; }

    // The first outcome ends the wait; the listener refuses every later report.
    void finish(const std::function<void(RazorpayService &)> &deliver)
    {
        if (m_done)
            return;
        // Closed before delivering: the handler may cancel, dispose or start another checkout, and
        // any such call must find this wait already over. A service that is gone by now simply
        // gets no outcome.
        close();
        if (m_service)
            deliver(*m_service);
    }

    // Ends the wait without an outcome. startCheckout() and dispose() call it directly when nobody
    // is to hear of the old checkout.
    void close()
    {
        m_done = true;
        m_limit.stop();
        m_server.close();
    }

private:
    void handle(QPointer<QTcpSocket> socket, const loopback::HttpRequest &request)
    {
        // The page adds its parameters to the report address, so the query is cut off before the
        // path is compared.
        const QByteArray path = request.target.left(request.target.indexOf('?'));
        // Browsers also ask for things on their own, such as an icon; those requests get a 404 and
        // leave the wait open.
        if (request.method != "GET" || path != RazorpayService::kReportPath) {
            m_server.answer(
                socket, LoopbackCallbackServer::httpAnswer("404 Not Found", "text/plain; charset=utf-8", "Not found"));
            return;
        }
        const auto state = request.queryValue(QStringLiteral("state"));
        // A report with a missing or wrong state is answered but does not end the wait, so the
        // real one can still arrive. The comparison takes the same time wherever the first
        // difference lies.
        if (m_done || !state || !crypto::constantTimeEquals(state->toUtf8(), m_state.toUtf8())) {
            m_server.answerPage(socket, resultPage(false, QStringLiteral("Payment report refused"),
                                                   QStringLiteral("This report does not belong to the payment the "
                                                                  "app is waiting for, so it was ignored.")));
            return;
        }
        const QString event = request.queryValue(QStringLiteral("event")).value_or(QString());
        QJsonObject members;
        // Copies a parameter only if the report has it, so a handler can tell a missing member
        // from an empty one.
        auto take = [&](const char *query, const char *member) {
            if (const auto value = request.queryValue(QLatin1String(query)))
                members.insert(QLatin1String(member), *value);
        };
        // The ids and the signature are passed on as reported. Nothing here checks them, so this
        // event alone does not prove a payment; whoever receives it has to have it verified.
        if (event == u"success") {
            take("razorpay_payment_id", "razorpay_payment_id");
            take("razorpay_order_id", "razorpay_order_id");
            take("razorpay_signature", "razorpay_signature");
            m_server.answerPage(socket, resultPage(true, QStringLiteral("Payment received"),
                                                   QStringLiteral("Your payment reached the Lumivesta app, which is "
                                                                  "now confirming it.")));
            // The browser is answered before finish(), because finish() closes the listener. The
            // members are captured by value for the delivery.
            finish([members](RazorpayService &s) { s._handleSuccess(members); });
        } else if (event == u"error" || event == u"cancel") {
            bool numeric = false;
            // A code that is missing or not an integer is left out instead of being stored as 0.
            // The query's "description" becomes "message", the name _handleError() and the app's
            // own errors use.
            const int code = request.queryValue(QStringLiteral("code")).value_or(QString()).toInt(&numeric);
            if (numeric)
                members.insert(QStringLiteral("code"), code);
            take("description", "message");
            m_server.answerPage(socket, resultPage(false, QStringLiteral("Payment not completed"),
                                                   members.value(QLatin1String("message")).toString()));
            finish([members](RazorpayService &s) { s._handleError(members); });
        } else if (event == u"external_wallet") {
            // Choosing a wallet is not an outcome: finish() is not called, the time limit keeps
            // running, and a later success or error report still ends the wait.
            take("wallet", "wallet");
            m_server.answerPage(socket, resultPage(true, QStringLiteral("Wallet chosen"),
                                                   QStringLiteral("Complete the payment in your wallet.")));
            if (m_service)
                m_service->_handleWallet(members);
        } else {
            m_server.answer(socket, LoopbackCallbackServer::httpAnswer("400 Bad Request", "text/plain; charset=utf-8",
                                                                       "Unknown event"));
        }
    }

    QPointer<RazorpayService> m_service;
    LoopbackCallbackServer m_server;
    QTimer m_limit;
    QString m_state;
    bool m_done = false;
};

} // namespace detail

// Leaves waitLimit at its default, since only the key and the page's address come from the
// configuration.
RazorpayService::Settings RazorpayService::Settings::from(const AppConfig &config)
{
    Settings s;
    s.keyId = config.gatewayKeyId;
    s.checkoutUrl = config.gatewayCheckoutUrl;
    return s;
}

// The ApiService is held by reference and must outlive this object. The opener may be null;
// startCheckout() then fails.
RazorpayService::RazorpayService(Settings settings, ApiService &api, UrlOpener *opener, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_api(api), m_opener(opener)
{}

RazorpayService::~RazorpayService()
{
    dispose();
}

// Sends the amount in rupees as given; only the hosted page's amount goes through toPaise(). A
// transport error, a status outside 200 to 299 and an unusable answer all end as nothing, so the
// caller cannot tell them apart; the first two are logged.
QCoro::Task<std::optional<QString>> RazorpayService::createRazorpayOrder(double amount)
{
    try {
        const QJsonObject body{{QStringLiteral("productId"), 2},
                               {QStringLiteral("amount"), amount},
                               {QStringLiteral("currency"), QStringLiteral("INR")}};
        // Through the service's client: a revoked device signs the student out here too.
        const ApiReply reply = co_await m_api.send("POST", QStringLiteral("/api/orders/create-razorpay-order"), body);
        if (reply.status < 200 || reply.status >= 300 || !reply.transportError.isEmpty())
            throw std::runtime_error(reply.isError() ? reply.errorDescription().toStdString()
                                                     : "HTTP " + std::to_string(reply.status));
        const auto answer = reply.object();
        // Only a JSON true counts as success; 1 or "true" does not. The order id must likewise be
        // a non-empty string, so a numeric id is refused.
        if (!answer || answer->value(QLatin1String("success")) != QJsonValue(true))
            co_return std::nullopt;
        const QJsonValue id = answer->value(QLatin1String("orderId"));
        if (!id.isString() || id.toString().isEmpty())
            co_return std::nullopt;
        co_return id.toString();
    } catch (const std::exception &e) {
        qCDebug(lcRazorpay).noquote()
            << QStringLiteral("[RazorpayService] Create order error: %1").arg(QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

// Rounding matters because prices are binary doubles: 19.99 * 100 comes out just under 1999, and
// cutting off the fraction would charge 1998 paise.
qint64 RazorpayService::toPaise(double rupees)
{
    return std::llround(rupees * 100);
}

// A list rather than a QJsonObject, which would sort the options by name. A missing or empty order
// id is left out altogether, while an empty prefill stays in the list and adds nothing to the
// address.
QList<QPair<QString, QJsonValue>> RazorpayService::checkoutOptions(const QString &keyId, const CheckoutRequest &request)
{
    QList<QPair<QString, QJsonValue>> options;
    options.append({QStringLiteral("key"), keyId});
    options.append({QStringLiteral("amount"), toPaise(request.amount)});
    options.append({QStringLiteral("name"), QStringLiteral("Lumivesta")});
    options.append({QStringLiteral("description"), request.description});
    if (request.orderId && !request.orderId->isEmpty())
        options.append({QStringLiteral("order_id"), *request.orderId});
    QJsonObject prefill;
    if (request.contact && !request.contact->isEmpty())
        prefill.insert(QStringLiteral("contact"), *request.contact);
    if (request.email && !request.email->isEmpty())
        prefill.insert(QStringLiteral("email"), *request.email);
    options.append({QStringLiteral("prefill"), prefill});
    options.append({QStringLiteral("theme"), QJsonObject{{QStringLiteral("color"), QStringLiteral("#00C853")}}});
    options.append({QStringLiteral("send_sms_hash"), true});
    options.append(
        {QStringLiteral("retry"), QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("max_count"), 3}}});
    return options;
}

QUrl RazorpayService::checkoutAddress(const QUrl &page, const QList<QPair<QString, QJsonValue>> &options,
                                      const QString &callbackUrl, const QString &state)
{
    // The query is put together as encoded text after whatever query the page's address already
    // has. For example, the theme option becomes theme%5Bcolor%5D=%2300C853.
    QByteArray query = page.query(QUrl::FullyEncoded).toLatin1();
    auto add = [&query](const QString &name, const QString &value) {
        if (!query.isEmpty())
            query += '&';
        query += uriComponent(name) + '=' + uriComponent(value);
    };
    for (const auto &[name, value] : options) {
        if (!value.isObject()) {
            add(name, optionText(value));
            continue;
        }
        const QJsonObject members = value.toObject();
        // Members in name order, which is also the gateway's: contact before email, enabled
        // before max_count.
        for (auto it = members.constBegin(); it != members.constEnd(); ++it)
            add(QStringLiteral("%1[%2]").arg(name, it.key()), optionText(it.value()));
    }
    add(QStringLiteral("callback_url"), callbackUrl);
    add(QStringLiteral("state"), state);
    QUrl address = page;
    // Strict mode takes the text as already encoded, so a %2B in a phone number stays as it is.
    address.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return address;
}

bool RazorpayService::startCheckout(const CheckoutRequest &request, Handler onSuccess, Handler onError)
{
    // The earlier wait is closed before the handlers are replaced; otherwise its late report would
    // reach the new checkout's handlers. The earlier handlers are dropped without being told.
    if (m_wait)
        m_wait->close();
    onPaymentSuccess = std::move(onSuccess);
    onPaymentError = std::move(onError);
    try {
        // Released from the event loop: the outcome's handler may dispose of the checkout
        // while the wait is still delivering it.
        std::shared_ptr<detail::CheckoutWait> wait(
            new detail::CheckoutWait(QPointer<RazorpayService>(this), m_settings.waitLimit),
            [](detail::CheckoutWait *w) { w->deleteLater(); });
        // Listening comes before the browser opens, so a quick report finds someone there.
        wait->listen();
        const QUrl address = checkoutAddress(m_settings.checkoutUrl, checkoutOptions(m_settings.keyId, request),
                                             wait->reportAddress(), wait->state());
        // A missing or refusing opener is thrown so that it shares the cleanup below with other
        // failures. m_wait is set only after the page has opened, so a failed start leaves
        // isWaiting() false.
        if (!m_opener || !m_opener->open(address))
            throw std::runtime_error("the system browser could not be started");
        m_wait = std::move(wait);
        return true;
    } catch (const std::exception &e) {
        qCDebug(lcRazorpay).noquote()
            << QStringLiteral("[RazorpayService] Open checkout error: %1").arg(QString::fromUtf8(e.what()));
        onPaymentSuccess = nullptr;
        onPaymentError = nullptr;
        return false;
    }
}

// An ended wait stays in m_wait until it is replaced or disposed of, so a non-null pointer alone
// does not mean that a page is still awaited.
bool RazorpayService::isWaiting() const
{
    return m_wait && m_wait->isOpen();
}

// Does nothing when no page is awaited. Otherwise the error handler runs before this call returns.
void RazorpayService::cancelCheckout()
{
    if (!isWaiting())
        return;
    m_wait->finish([](RazorpayService &s) {
        s._handleError(QJsonObject{{QStringLiteral("code"), kCodeCancelled},
                                   {QStringLiteral("message"), QStringLiteral("Cancelled by the student.")}});
    });
}

// Can be called repeatedly. Releasing m_wait only schedules its deletion, so a handler may call
// this while finish() is still on the stack.
void RazorpayService::dispose()
{
    onPaymentSuccess = nullptr;
    onPaymentError = nullptr;
    if (m_wait) {
        m_wait->close();
        m_wait.reset();
    }
}

void RazorpayService::_handleSuccess(const QJsonObject &event)
{
    qCDebug(lcRazorpay).noquote() << QStringLiteral("[Razorpay] Payment Success: %1")
                                         .arg(event.value(QLatin1String("razorpay_payment_id")).toString());
    // The handler may start another checkout or dispose of this one: it runs on a copy.
    if (Handler handler = std::exchange(onPaymentSuccess, nullptr)) {
        // Cleared before the handler runs, not after: a handler that starts another checkout
        // installs new handlers, and clearing afterwards would wipe them.
        onPaymentError = nullptr;
        handler(event);
    }
}

void RazorpayService::_handleError(const QJsonObject &event)
{
    qCDebug(lcRazorpay).noquote() << QStringLiteral("[Razorpay] Payment Error: %1 - %2")
                                         .arg(event.value(QLatin1String("code")).toInt())
                                         .arg(event.value(QLatin1String("message")).toString());
    if (Handler handler = std::exchange(onPaymentError, nullptr)) {
        onPaymentSuccess = nullptr;
        handler(event);
    }
}

// Only logs; both handlers stay in place for the outcome that follows.
void RazorpayService::_handleWallet(const QJsonObject &event)
{
    qCDebug(lcRazorpay).noquote()
        << QStringLiteral("[Razorpay] External Wallet: %1").arg(event.value(QLatin1String("wallet")).toString());
}

} // namespace lumivesta
