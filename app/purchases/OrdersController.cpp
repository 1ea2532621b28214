/*
 * Turns the order provider's state into the view name, titles and hints the orders screen binds
 * to, and the screen's gestures into provider calls. Nothing is cached here: the getters read the
 * provider afresh, and its order, loading and error signals are all forwarded as one changed().
 * Without a provider the getters describe an empty page that cannot be refreshed, and the actions
 * do nothing.
 */
#include "purchases/OrdersController.h"

#include "core/AppContext.h"
#include "purchases/OrderProvider.h"

#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcOrdersController, "OrdersController")

namespace lumivesta {

OrdersController::OrdersController(QObject *parent) : QObject(parent) {}

void OrdersController::componentComplete()
{
    QQmlEngine *engine = qmlEngine(this);
    if (!engine) {
        qCWarning(lcOrdersController) << "No QML engine, so no application context";
        return;
    }
    setProvider(AppContext::fromEngine(engine).holder<OrderProvider>());
}

void OrdersController::setProvider(OrderProvider *provider)
{
    // The old provider is cut off first; otherwise it would go on raising changed() here, and
    // setting the same one twice would double each connection.
    if (m_provider)
        disconnect(m_provider, nullptr, this, nullptr);
    m_provider = provider;
    if (m_provider) {
        connect(m_provider, &OrderProvider::ordersChanged, this, &OrdersController::changed);
        connect(m_provider, &OrderProvider::isLoadingChanged, this, &OrdersController::changed);
        connect(m_provider, &OrderProvider::errorChanged, this, &OrdersController::changed);
    }
    Q_EMIT changed();
}

QString OrdersController::viewOf(bool loading, qsizetype orders, bool loadFailed)
{
    // Loading wins even over orders already held, and held orders win over a failure: (false, 3,
    // true) gives "list", (false, 0, true) gives "failed".
    if (loading)
        return QStringLiteral("loading");
    if (orders > 0)
        return QStringLiteral("list");
    // The failure's own words when the orders could not be loaded: an empty list would say
    // the student has none.
    return loadFailed ? QStringLiteral("failed") : QStringLiteral("empty");
}

QString OrdersController::view() const
{
    if (!m_provider)
        return QStringLiteral("empty");
    return viewOf(m_provider->isLoading(), m_provider->orders().size(), m_provider->loadFailed());
}

bool OrdersController::canRefresh() const
{
    return m_provider && !m_provider->isLoading();
}

QString OrdersController::emptyTitle() const
{
    return m_provider && m_provider->loadFailed() ? QStringLiteral("Could not load your orders")
                                                  : QStringLiteral("No Orders Found");
}

QString OrdersController::emptyText() const
{
    if (m_provider && m_provider->loadFailed())
        return m_provider->errorText();
    return QStringLiteral(
        "Your course and book purchases will appear here along with live shipment delivery tracking.");
}

void OrdersController::open()
{
    if (!m_provider)
        return;
    m_provider->reload();
    if (m_provider->hasPendingPayment())
        m_provider->retryPendingPayment();
}

void OrdersController::reload()
{
    if (m_provider)
        m_provider->reload();
}

QString OrdersController::pullHint(double overshoot)
{
    // Both limits are strict: -10 gives no hint, -11 and -80 give "Pull to refresh", -81 gives
    // "Release to refresh".
    if (overshoot >= -kPullHintFrom)
        return {};
    return overshoot < -kPullToRefresh ? QStringLiteral("Release to refresh") : QStringLiteral("Pull to refresh");
}

void OrdersController::released(double overshoot)
{
    // The same strict comparison as in pullHint(), so letting go reloads exactly when the hint
    // said "Release to refresh".
    if (overshoot < -kPullToRefresh)
        reload();
}

} // namespace lumivesta
