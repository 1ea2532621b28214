#pragma once

#include "purchases/RazorpayService.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace lumivesta {

class ApiService;
class AuthProvider;
class OrderProvider;
class UrlOpener;

// One validity plan of the course.
struct ValidityPlan {
    int years = 0;
    double price = 0; // rupees
    QString original; // the struck-through former price, as shown
    QString label;
    QString tag;
    bool freeDrm = false;

    static const QList<ValidityPlan> &all();
    static std::optional<ValidityPlan> withYears(int years);
    QVariantMap toVariantMap() const;
};

// What the plans screen works with: QML-made controllers take it from their engine's
// application context; tests fill it in.
struct PurchaseContext {
    AuthProvider *auth = nullptr;
    OrderProvider *orders = nullptr;
    ApiService *api = nullptr;
    UrlOpener *urlOpener = nullptr;
    RazorpayService::Settings gateway;

    static PurchaseContext fromEngine(QQmlEngine *engine);
};

// The plans screen (MasterclassDetailScreen.qml lays it out): the selected plan and its
// purchase. The plan is captured when the student presses the button and the rows are
// locked until the outcome, so the plan verified is the plan paid for. The checkout and its
// verification belong to the order holder's lifetime, not the screen's: a payment that
// completes after the screen closed is still verified.
class PlansController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariantList plans READ plans CONSTANT)
    Q_PROPERTY(int selectedYears READ selectedYears NOTIFY selectionChanged)
    Q_PROPERTY(double selectedPrice READ selectedPrice NOTIFY selectionChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY stageChanged)
    // The hosted page is open in the browser: the screen offers "Cancel".
    Q_PROPERTY(bool isWaitingForPayment READ isWaitingForPayment NOTIFY stageChanged)
    // What the spinner is doing, for the line under the bar ("" when idle).
    Q_PROPERTY(QString stageText READ stageText NOTIFY stageChanged)
    // The app stopped waiting for the page (Cancel, or its time limit) while it may still be
    // paid: the screen says so and offers "Refresh Status".
    Q_PROPERTY(bool paymentMayStillArrive READ paymentMayStillArrive NOTIFY unreportedChanged)
    Q_PROPERTY(QString unreportedText READ unreportedText CONSTANT)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY unreportedChanged)

public:
    enum class Stage { Idle, CreatingOrder, WaitingForPayment, Verifying };

    explicit PlansController(QObject *parent = nullptr);
    ~PlansController() override;
    void setContext(const PurchaseContext &context);

    void classBegin() override;
    void componentComplete() override {}

    QVariantList plans() const;
    int selectedYears() const { return m_selected.years; }
    double selectedPrice() const { return m_selected.price; }
    bool isProcessing() const { return m_stage != Stage::Idle; }
    bool isWaitingForPayment() const { return m_stage == Stage::WaitingForPayment; }
    QString stageText() const;
    Stage stage() const { return m_stage; }

    // Ignored while a purchase is under way.
    Q_INVOKABLE void select(int years);
    // "Enroll & Start Watching".
    Q_INVOKABLE void enroll();
    // The student closed the payment page: the wait ends as a cancelled payment.
    Q_INVOKABLE void cancelPayment();

    bool paymentMayStillArrive() const { return !m_unreportedOrder.isEmpty(); }
    QString unreportedText() const;
    bool isRefreshing() const { return m_refreshing; }
    // "Refresh Status" (quiet: the student came back to the window; only an applied payment
    // is announced): the access and the orders are asked anew, and a checkout the app
    // stopped waiting for that the service has since counted ends as a purchase.
    Q_INVOKABLE void refreshStatus(bool quiet = false);

Q_SIGNALS:
    void selectionChanged();
    void stageChanged();
    // kind: "success", "error"; the screen shows it through the navigator.
    void notice(const QString &text, const QString &kind, int durationMs);
    // Verified and the access refreshed: the screen gives way to the orders.
    void purchaseCompleted();
    void unreportedChanged();

private:
    QCoro::Task<> runEnroll(ValidityPlan plan);
    QCoro::Task<> runRefresh(bool quiet);
    void setStage(Stage stage);
    RazorpayService *gateway();

    PurchaseContext m_context;
    ValidityPlan m_selected;
    Stage m_stage = Stage::Idle;
    // Parented to the order holder: it outlives this screen while a payment page is open.
    QPointer<RazorpayService> m_gateway;
    bool m_cancelledHere = false;
    QString m_unreportedOrder; // the gateway order of a checkout the app stopped waiting for
    bool m_refreshing = false;
};

} // namespace lumivesta
