#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

class OrderProvider;

// The orders screen's rules (OrdersScreen.qml lays the orders out): what the page shows while
// the orders load, when there are none and when they could not be loaded, the pull that
// reloads them, and what opening the screen asks of the provider.
class OrdersController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // "loading", "list", "empty" or "failed".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(double pullToRefresh READ pullToRefresh CONSTANT)

public:
    // How far the list is pulled down past its top before letting go reloads it.
    static constexpr double kPullToRefresh = 80;
    // From this far the hint shows.
    static constexpr double kPullHintFrom = 10;

    explicit OrdersController(QObject *parent = nullptr);
    // Tests hand what QML takes from the engine.
    void setProvider(OrderProvider *provider);

    void classBegin() override {}
    void componentComplete() override;

    static QString viewOf(bool loading, qsizetype orders, bool loadFailed);

    QString view() const;
    bool canRefresh() const;
    QString emptyTitle() const;
    QString emptyText() const;
    double pullToRefresh() const { return kPullToRefresh; }

    // The screen has shown its first frame: the orders load, and a kept payment is checked again.
    Q_INVOKABLE void open();
    // "Refresh", F5, "Retry".
    Q_INVOKABLE void reload();
    // What the hint above the list says while it is pulled down by overshoot (negative) pixels.
    Q_INVOKABLE static QString pullHint(double overshoot);
    // The list was let go pulled down by overshoot: far enough, the orders load again.
    Q_INVOKABLE void released(double overshoot);

Q_SIGNALS:
    void changed();

private:
    QPointer<OrderProvider> m_provider;
};

} // namespace lumivesta
