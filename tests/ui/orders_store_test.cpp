// The orders screen and the store in a real window with the development service: a shipped
// book with its courier, a completed plan and a digital order; the empty list; a failed load
// offering Retry; reloading by pulling the list, the refresh button and F5; the store's
// checkout buttons opening the web shop with the student's details. Both themes, every text
// readable.
#include "purchases/OrderProvider.h"
#include "ui/Contrast.h"
#include "ui/Navigator.h"
#include "ui/PlayerWindow.h"
#include "ui/RecordingBrowser.h"
#include "support/TempDir.h"

#include <QQmlEngine>
#include <QUrlQuery>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// The book carries both discounted_price and price, and its card is expected to show the
// discounted ₹499, not ₹999. The address has a street and a mobile number but no name, so the card
// gets an address line and a contact line.
const char *const kShippedBook = R"({"id":"b-1","orderId":"BK-1001","orderStatus":"shipped",
  "createdAt":"2024-03-07T23:30:00Z",
  "product":{"name":"Lumivesta Stock Market Book","discounted_price":499,"price":999},
  "address":{"mobile":"+919800000001","address":"12 MG Road","city":"Pune","state":"Maharashtra","pincode":"411001"},
  "shipment":{"courierName":"DTDC","trackingNumber":"D12345678","estimatedDelivery":"12 Mar 2024"}})";
// Only price is given here, so the card falls back to it and shows ₹2450. The address holds a
// mobile number but no street: the contact line appears while the address line says there is no
// physical address.
const char *const kCompletedPlan = R"({"id":"p-1","orderId":"order_5f3a","productId":2,"orderStatus":"completed",
  "paymentStatus":"paid","createdAt":"2026-12-01T10:00:00Z",
  "product":{"name":"Extend Masterclass Validity - 5 Years","price":2450,"yearsExtended":5},
  "address":{"name":"Demo Student","email":"student@lumivesta.dev","mobile":"+919800000001"}})";
// The js delimiter is needed because the name ends in (PDF) followed by a quote, and those two
// characters would close a raw string that has no delimiter. The price of 149.6 tests rounding to
// ₹150, and the absent address tests a card without a contact line.
const char *const kDigitalOrder = R"js({"id":"d-1","orderId":"EB-77","orderStatus":"pending",
  "createdAt":"2026-11-20T08:00:00Z","product":{"name":"Option Chain Cheat Sheet (PDF)","price":149.6}})js";

// Orders enter through the service's admin endpoints and are read back from the screen by object
// name: a card is orderCard_ plus the order id, and its parts are looked up inside that card,
// because every card uses the same part names.
class OrdersAndStore : public PlayerWindowSuite<OrdersAndStore> {
protected:
    // The gateway's own notice of a payment is held back: a payment these tests keep
    // unconfirmed must stay so until the app confirms it.
    void SetUp() override
    {
        // Without the hold the order could be completed on the service's side alone, and the
        // payment test would no longer show that "Check again" did it.
        service->admin("POST", QStringLiteral("/admin/gateway/notifications/hold"), R"({"hold":true})");
    }
    void TearDown() override
    {
        // TearDown also runs after a test cut short by an ASSERT. The 503 set on the verify path
        // has no times count, so it would stay in force if that test stopped before its own
        // clearFaults. The orders are removed so that the empty-list checks find none; %40 is the
        // @ of the address inside a query.
        service->clearFaults();
        service->admin("DELETE", QStringLiteral("/admin/orders?email=student%40lumivesta.dev"));
    }

    // Adds orders to the demo student's list, as the shop's back office would.
    void addOrders(const QList<const char *> &orders)
    {
        // The orders are joined as raw JSON text, with a comma before each one but the first, so
        // two orders become {...},{...}. Each entry must be a complete JSON object by itself,
        // since nothing is escaped or checked here.
        QByteArray list;
        for (const char *order : orders)
            list += (list.isEmpty() ? "" : ",") + QByteArray(order);
        const QJsonObject answer = service->admin("POST", QStringLiteral("/admin/orders"),
                                                  R"({"email":"student@lumivesta.dev","orders":[)" + list + "]}");
        // Comparing the count makes a refused order fail here, with the service's answer, and not
        // later as a timeout on a missing card. A failed ASSERT only returns from this helper, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(answer.value(QLatin1String("added")).toInt(), orders.size())
            << QJsonDocument(answer).toJson().toStdString();
    }

    // Plain HTTP to the service with curl: the answer's body, or with `location` the address a
    // redirect names.
    QByteArray curl(const QStringList &args) const
    {
        // With -sS curl prints no progress but still reports errors, and those go to stderr, so a
        // failed request comes back as an empty or incomplete body. The check is an EXPECT because
        // ASSERT cannot be used in a function that returns a value. The call blocks for up to 30
        // seconds.
        QProcess process;
        process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS")} + args);
        EXPECT_TRUE(process.waitForFinished(30000));
        return process.readAllStandardOutput();
    }

    // A 5-year plan paid on the gateway whose confirmation never got through, kept in the
    // app's store for the demo student as the plans screen keeps one.
    void keepUnconfirmedPayment(PaidCheckout &paid)
    {
        // A first app instance runs only inside this helper. It signs in, an order is created and
        // paid over plain HTTP, and the proof of payment is written to that instance's storage
        // without being sent to the service. The helper must finish before the test calls
        // startApp, so that the app under test finds the entry at start.
        QProcessEnvironment env;
        env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), service->baseUrl().toString());
        AppRuntime first(testConfig(dir, env));
        ASSERT_TRUE(QCoro::waitFor(first.start()));
        // The sign-in uses the fingerprint the app reports for this computer, not an invented one,
        // so the session belongs to the same device as the app's own.
        const DeviceInfo info = QCoro::waitFor(first.services().devices->getDeviceInfo());
        const QJsonObject session = signInWithEmail(*first.services().api, *first.services().storage,
                                                    DevService::enrolledEmail, DevService::enrolledPassword,
                                                    info.deviceFingerprint);
        const QString site = service->baseUrl().toString();
        // The order is made with the session's token. Product 2 at 2450 has to agree with the
        // years and price filled in below, which are set by hand and not read from the answer.
        const QJsonObject order = QJsonDocument::fromJson(
                                      curl({QStringLiteral("-H"),
                                            QStringLiteral("Authorization: Bearer ")
                                                + session.value(QLatin1String("token")).toString(),
                                            QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                                            QStringLiteral("--data-binary"),
                                            QStringLiteral(R"({"productId":2,"amount":2450,"currency":"INR"})"),
                                            site + QStringLiteral("/api/orders/create-razorpay-order")}))
                                      .object();
        paid.orderId = order.value(QLatin1String("orderId")).toString();
        ASSERT_FALSE(paid.orderId.isEmpty()) << QJsonDocument(order).toJson().toStdString();
        // The outcome has to be set before the checkout address is requested, because the answer
        // to that one request is expected to be the redirect that reports the payment.
        service->admin("POST", QStringLiteral("/admin/gateway/outcome"), R"({"outcome":"pay"})");
        // The body goes to /dev/null, so standard output holds nothing but the redirect's target.
        // curl is not told to follow it, so the callback on port 9 is never contacted and needs no
        // listener. The callback is percent-encoded to stay a single value inside the outer query.
        const QUrl report(QString::fromUtf8(curl(
            {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"), QStringLiteral("%{redirect_url}"),
             site + QStringLiteral("/dev-gateway/checkout?order_id=") + paid.orderId
                 + QStringLiteral("&callback_url=http%3A%2F%2F127.0.0.1%3A9%2Fdone&state=orders-test")})));
        // Removed before the next assertion can leave the helper, so the forced outcome does not
        // stay behind for later checkouts.
        service->admin("DELETE", QStringLiteral("/admin/gateway/outcome"));
        const QUrlQuery event(report);
        // An answer without a redirect gives an empty URL with no event, so it fails here too and
        // not later on an empty payment id.
        ASSERT_EQ(event.queryItemValue(QStringLiteral("event")), QStringLiteral("success"))
            << report.toString().toStdString();
        paid.paymentId = event.queryItemValue(QStringLiteral("razorpay_payment_id"));
        paid.signature = event.queryItemValue(QStringLiteral("razorpay_signature"));
        // These two values reappear in the banner the test expects, "5 Years (₹2450)". Change them
        // together with the order's body and that text.
        paid.years = 5;
        paid.price = 2450;
        const QString student = session.value(QLatin1String("user")).toObject().value(QLatin1String("id")).toString();
        // The key is derived from the student's id, so the payment is kept for this one account
        // and the app has to sign in as the same student to find it. The value is a JSON array,
        // here with one entry in the form verifyBody gives.
        const QString key = keys::pendingPayment(keys::studentTag(student));
        const QString kept = QString::fromUtf8(
            QJsonDocument(QJsonArray{paid.verifyBody()}).toJson(QJsonDocument::Compact));
        // Waits for the write to end while the first instance still exists; it is destroyed when
        // the helper returns.
        QCoro::waitFor(first.services().storage->write(key, kept));
    }

    void openOrders()
    {
        // The screen is opened through the Navigator singleton of the window's own QML engine, so
        // these tests depend on no particular button. A Navigator from another engine would be a
        // different object and would not move this window.
        QQmlEngine *engine = qmlEngine(window()->contentItem());
        ASSERT_TRUE(engine);
        auto *navigator = engine->singletonInstance<Navigator *>(qmlTypeId("Lumivesta.Ui", 1, 0, "Navigator"));
        ASSERT_TRUE(navigator);
        navigator->push(Navigator::Orders);
        ASSERT_TRUE(waitShown(QStringLiteral("ordersScreen")));
    }

    QQuickItem *card(const QString &orderId) const { return item(QStringLiteral("orderCard_") + orderId); }
    QQuickItem *inCard(const QString &orderId, const QString &name) const { return findItem(card(orderId), name); }
    QString cardText(const QString &orderId, const QString &name) const
    {
        // A missing label gives a text no card shows, so a comparison fails with a readable
        // message, and a missing label can be told from an empty one.
        QQuickItem *found = inCard(orderId, name);
        return found ? found->property("text").toString() : QStringLiteral("<missing>");
    }
    bool cardShows(const QString &orderId, const QString &name) const
    {
        // False means either that the item does not exist or that it is hidden. isVisible also
        // takes the parents into account, so a part inside a closed section counts as not shown.
        QQuickItem *found = inCard(orderId, name);
        return found && found->isVisible();
    }
    // Which of the four steps and three connectors are drawn active, as "1110/110".
    QString progressOf(const QString &orderId) const
    {
        // Call this only for a card that is already listed: all seven items are used without a
        // null check. A shipped order reads 1110/110, that is steps 0 to 2 and the two connectors
        // between them, with the last step and the connector leading to it still inactive.
        QString steps;
        for (int i = 0; i < 4; ++i)
            steps += inCard(orderId, QStringLiteral("orderStep%1").arg(i))->property("active").toBool() ? u'1' : u'0';
        steps += u'/';
        for (int i = 0; i < 3; ++i)
            steps += inCard(orderId, QStringLiteral("orderConnector%1").arg(i))->property("active").toBool() ? u'1'
                                                                                                             : u'0';
        return steps;
    }
    bool ordersListed(const QString &orderId) const
    {
        // Waits for the card and not just for the list, because after a reload the list may
        // already be visible with its former content. Of several orders added together, wait for
        // the one listed last.
        return waitUntil([&] { return shown(QStringLiteral("ordersList")) && card(orderId); }, 10000);
    }

    QString focusedName() const
    {
        QQuickItem *focused = window()->activeFocusItem();
        return focused ? focused->objectName() : QString();
    }

    // Whether a ring of the colour is drawn along the item's left edge (within 4 px of it), as
    // the keyboard's mark is.
    bool ringAt(QQuickItem *target, const QColor &colour) const
    {
        // The grabbed image is in device pixels while the item's position is in logical ones,
        // hence the scale. With the edge at x = 100 and a ratio of 2, the loop reads columns 192
        // to 206. Wait for a new frame after moving the focus, as the callers do, or the mark may
        // not be drawn yet.
        const QImage shot = window()->grabWindow();
        const QPointF edge = target->mapToScene(QPointF(0, target->height() / 2));
        const qreal scale = window()->effectiveDevicePixelRatio();
        for (int dx = -4; dx <= 3; ++dx) {
            const QColor seen = shot.pixelColor(QPoint(int((edge.x() + dx) * scale), int(edge.y() * scale)));
            // The three channel differences are added up to allow for a blended edge. Against
            // white, a grey of 240 differs by 45 and counts as the ring; a grey of 235 differs by
            // 60 and does not.
            if (std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green())
                    + std::abs(seen.blue() - colour.blue())
                < 60)
                return true;
        }
        return false;
    }
    QColor textColour() const
    {
        // The theme is read at each call, so the same helper gives the right colour after a
        // switch: white on dark, 1F2328 on light. QColor takes that number as opaque, because this
        // constructor ignores the alpha byte.
        QObject *theme = app->root()->findChild<QObject *>(QStringLiteral("ThemeProvider"));
        return theme->property("isDark").toBool() ? QColor(Qt::white) : QColor(0x1F2328);
    }
};

} // namespace

TEST_F(OrdersAndStore, OrdersShowTheShippedBookTheCompletedPlanAndTheDigitalOrderAndReload)
{
    // Added before the app starts, so the first load of the screen already has all three and no
    // reload is involved yet.
    ASSERT_NO_FATAL_FAILURE(addOrders({kShippedBook, kCompletedPlan, kDigitalOrder}));
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_NO_FATAL_FAILURE(openOrders());
    ASSERT_TRUE(ordersListed(QStringLiteral("EB-77")));
    const QString book = QStringLiteral("BK-1001");
    const QString plan = QStringLiteral("order_5f3a");
    const QString digital = QStringLiteral("EB-77");

    // The book on its way: the courier box with the AWB and the expected day, three steps.
    EXPECT_EQ(cardText(book, QStringLiteral("orderTitle")), QStringLiteral("Lumivesta Stock Market Book"));
    EXPECT_EQ(cardText(book, QStringLiteral("orderStatusLabel")), QStringLiteral("In Transit / Shipped"));
    // The order was made at 23:30 UTC on 7 March, which is already 05:00 on the 8th in India. The
    // expected date is the UTC day, so a conversion to Indian time would fail here.
    EXPECT_EQ(cardText(book, QStringLiteral("orderSubtitle")), QStringLiteral("Order #BK-1001 • 07/03/2024 • ₹499"));
    EXPECT_TRUE(cardShows(book, QStringLiteral("shipmentBox")));
    EXPECT_EQ(cardText(book, QStringLiteral("courierLine")), QStringLiteral("Courier: DTDC"));
    EXPECT_TRUE(cardShows(book, QStringLiteral("awbLine")));
    EXPECT_EQ(cardText(book, QStringLiteral("awbLine")), QStringLiteral("AWB Tracking Number: D12345678"));
    EXPECT_TRUE(cardShows(book, QStringLiteral("expectedDeliveryLine")));
    EXPECT_EQ(cardText(book, QStringLiteral("expectedDeliveryLine")), QStringLiteral("Expected Delivery: 12 Mar 2024"));
    EXPECT_EQ(progressOf(book), QStringLiteral("1110/110"));
    EXPECT_EQ(cardText(book, QStringLiteral("addressText")), QStringLiteral("12 MG Road, Pune, Maharashtra, 411001"));
    EXPECT_EQ(cardText(book, QStringLiteral("contactLine")), QStringLiteral("Contact: +919800000001"));

    // The completed plan: delivered, every step, no courier, no street address.
    EXPECT_EQ(cardText(plan, QStringLiteral("orderStatusLabel")), QStringLiteral("Delivered"));
    EXPECT_EQ(cardText(plan, QStringLiteral("orderSubtitle")),
              QStringLiteral("Order #order_5f3a • 01/12/2026 • ₹2450"));
    EXPECT_FALSE(cardShows(plan, QStringLiteral("shipmentBox")));
    EXPECT_EQ(progressOf(plan), QStringLiteral("1111/111"));
    EXPECT_EQ(cardText(plan, QStringLiteral("addressText")), QStringLiteral("Digital License / No physical address"));
    EXPECT_TRUE(cardShows(plan, QStringLiteral("contactLine")));

    // The digital order: only placed, no contact line.
    EXPECT_EQ(cardText(digital, QStringLiteral("orderStatusLabel")), QStringLiteral("Order Placed"));
    EXPECT_EQ(cardText(digital, QStringLiteral("orderSubtitle")), QStringLiteral("Order #EB-77 • 20/11/2026 • ₹150"));
    EXPECT_EQ(progressOf(digital), QStringLiteral("1000/000"));
    EXPECT_EQ(cardText(digital, QStringLiteral("addressText")),
              QStringLiteral("Digital License / No physical address"));
    EXPECT_FALSE(cardShows(digital, QStringLiteral("contactLine")));

    expectReadable(window(), QStringLiteral("orders-dark"),
                   {QStringLiteral("My Orders & Tracking"), QStringLiteral("In Transit / Shipped"),
                    QStringLiteral("Live Courier Tracking"), QStringLiteral("AWB Tracking Number: D12345678"),
                    QStringLiteral("Expected Delivery: 12 Mar 2024"), QStringLiteral("Shipping Address"),
                    QStringLiteral("Placed"), QStringLiteral("Delivered")});

    // The keyboard: Tab reaches the first card, Down and Up scroll the list, Enter closes the
    // card and Space opens it again.
    ASSERT_TRUE(activate(window()));
    QQuickItem *firstHeader = inCard(book, QStringLiteral("orderHeader"));
    ASSERT_TRUE(firstHeader);
    // Six is only an upper limit, so a control added before the list does not break the test at
    // once. The loop ends when the header has the focus, and a failure names the item that has it
    // instead.
    for (int i = 0; i < 6 && !firstHeader->hasActiveFocus(); ++i)
        QTest::keyClick(window(), Qt::Key_Tab);
    ASSERT_TRUE(firstHeader->hasActiveFocus()) << focusedName().toStdString();
    ASSERT_TRUE(nextFrame(window()));
    EXPECT_TRUE(ringAt(firstHeader, textColour())) << "the card with the keyboard is marked";
    QQuickItem *list = item(QStringLiteral("ordersList"));
    // The resting position is measured and not assumed to be zero. Down has to move the list past
    // it, and Up has to bring it back to exactly this value.
    const qreal top = list->property("contentY").toReal();
    QTest::keyClick(window(), Qt::Key_Down);
    EXPECT_TRUE(waitUntil([&] { return list->property("contentY").toReal() > top; }))
        << "from " << top << " at " << list->property("contentY").toReal() << ", content "
        << list->property("contentHeight").toReal() << ", keyboard on " << focusedName().toStdString();
    QTest::keyClick(window(), Qt::Key_Up);
    EXPECT_TRUE(waitUntil([&] { return list->property("contentY").toReal() == top; }));

    // Both keys go to the header that still holds the focus from the Tab loop. Visibility is
    // waited for, since the details need not change at the moment of the key press.
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !cardShows(book, QStringLiteral("orderDetails")); }));
    QTest::keyClick(window(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return cardShows(book, QStringLiteral("orderDetails")); }));

    // Pulled down past its top and let go, the list loads again.
    ASSERT_NO_FATAL_FAILURE(addOrders({R"({"orderId":"PULL-1","product":{"name":"Pulled in"}})"}));
    // The drag has to start from rest. A press on a list still in motion would stop that motion,
    // and the distance pulled would no longer be known.
    ASSERT_TRUE(waitUntil([&] { return !list->property("moving").toBool(); }));
    const QPoint from = list->mapToScene(QPointF(list->width() / 2, 40)).toPoint();
    QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, from);
    // The pull is made of 26 moves of 10 pixels, 10 ms apart, so the list sees a continuous drag.
    // The hint is checked while the button is still down, because it describes what letting go
    // will do.
    for (int dy = 10; dy <= 260; dy += 10)
        QTest::mouseMove(window(), from + QPoint(0, dy), 10);
    EXPECT_TRUE(
        waitUntil([&] { return text(QStringLiteral("pullToRefreshHint")) == QLatin1String("Release to refresh"); }));
    QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, from + QPoint(0, 260), 10);
    EXPECT_TRUE(ordersListed(QStringLiteral("PULL-1")));

    // The refresh button, and F5.
    ASSERT_NO_FATAL_FAILURE(addOrders({R"({"orderId":"BUTTON-1","product":{"name":"By the button"}})"}));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("ordersRefreshButton")));
    EXPECT_TRUE(ordersListed(QStringLiteral("BUTTON-1")));
    ASSERT_NO_FATAL_FAILURE(addOrders({R"({"orderId":"KEY-1","product":{"name":"By the key"}})"}));
    QTest::keyClick(window(), Qt::Key_F5);
    EXPECT_TRUE(ordersListed(QStringLiteral("KEY-1")));

    // The light theme.
    ASSERT_NO_FATAL_FAILURE(useTheme(false));
    ASSERT_TRUE(waitUntil([&] { return !list->property("moving").toBool(); }));
    // The check is by name, because the first card is no longer the book's: any order header with
    // the focus will do for the mark.
    for (int i = 0; i < 6 && focusedName() != QLatin1String("orderHeader"); ++i)
        QTest::keyClick(window(), Qt::Key_Tab);
    ASSERT_EQ(focusedName(), QStringLiteral("orderHeader"));
    // Moving the focus can scroll the list, and ringAt reads pixels at the item's present
    // position, so the list must be still first.
    ASSERT_TRUE(waitUntil([&] { return !list->property("moving").toBool(); }));
    ASSERT_TRUE(nextFrame(window()));
    EXPECT_TRUE(ringAt(window()->activeFocusItem(), textColour())) << "marked in the light theme too";
    // The three orders added since are listed first: the book is the fourth.
    ASSERT_TRUE(QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 3), Q_ARG(int, 0 /* Beginning */)));
    ASSERT_TRUE(waitUntil([&] { return card(book) && card(book)->isVisible(); }));
    expectReadable(window(), QStringLiteral("orders-light"),
                   {QStringLiteral("My Orders & Tracking"), QStringLiteral("In Transit / Shipped"),
                    QStringLiteral("Live Courier Tracking"), QStringLiteral("Expected Delivery: 12 Mar 2024")});

    // Escape leaves for the main screen.
    QTest::keyClick(window(), Qt::Key_Escape);
    // Waiting for the stack to settle as well keeps the next check from running in the middle of
    // the transition.
    ASSERT_TRUE(waitUntil([&] { return !item(QStringLiteral("ordersScreen")) && stackSettled(); }));
    EXPECT_TRUE(shown(QStringLiteral("mainNavigationScreen")));
}

TEST_F(OrdersAndStore, NoOrdersAndAFailedLoadOfferingRetry)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_NO_FATAL_FAILURE(openOrders());
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("ordersEmptyView")); }, 10000));
    EXPECT_EQ(text(QStringLiteral("ordersEmptyTitle")), QStringLiteral("No Orders Found"));
    EXPECT_EQ(
        text(QStringLiteral("ordersEmptyText")),
        QStringLiteral("Your course and book purchases will appear here along with live shipment delivery tracking."));
    EXPECT_FALSE(shown(QStringLiteral("ordersRetryButton")));
    expectReadable(window(), QStringLiteral("orders-empty"), {QStringLiteral("No Orders Found")});

    // The service fails the next load: the reason and Retry, not "No Orders Found".
    service->fault(QJsonObject{{"path", "/api/v1/app/orders"},
                               {"status", 503},
                               {"body", R"({"success":false,"error":"Orders are being moved to a new warehouse"})"},
                               {"times", 1}});
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("ordersRefreshButton")));
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("ordersRetryButton")); }, 10000));
    // The failure uses the same title and text items as the empty list, so the wording is checked
    // and not merely which items are visible.
    EXPECT_NE(text(QStringLiteral("ordersEmptyTitle")), QStringLiteral("No Orders Found"));
    EXPECT_TRUE(
        text(QStringLiteral("ordersEmptyText")).contains(QLatin1String("Orders are being moved to a new warehouse")))
        << text(QStringLiteral("ordersEmptyText")).toStdString();
    QTest::mouseMove(window(), QPoint(window()->width() / 2, window()->height() - 5)); // no tooltip
    expectReadable(window(), QStringLiteral("orders-failed"), {QStringLiteral("Retry")});

    // Retry, with the service well again and an order waiting.
    ASSERT_NO_FATAL_FAILURE(addOrders({kShippedBook}));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("ordersRetryButton")));
    EXPECT_TRUE(ordersListed(QStringLiteral("BK-1001")));
    EXPECT_FALSE(shown(QStringLiteral("ordersEmptyView")));
}

TEST_F(OrdersAndStore, APaymentWaitingForConfirmationIsShownAndCheckedAgain)
{
    PaidCheckout paid;
    ASSERT_NO_FATAL_FAILURE(keepUnconfirmedPayment(paid));
    // The service cannot confirm it at start, nor when the screen opens.
    service->fault(QJsonObject{{"path", "/api/v1/app/orders/verify"}, {"status", 503}});
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_NO_FATAL_FAILURE(openOrders());
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("pendingPaymentBanner")); }, 10000));
    EXPECT_EQ(text(QStringLiteral("pendingPaymentText")),
              QStringLiteral("Your payment for 5 Years (₹2450) is waiting to be confirmed by the Lumivesta service."));
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("ordersEmptyView")); }, 10000));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("orders-pending-payment"),
                   {QStringLiteral("Check again"), QStringLiteral("No Orders Found")});

    // The service is back: "Check again" confirms it, and the plan is listed.
    service->clearFaults();
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("pendingPaymentRetryButton")));
    ASSERT_TRUE(ordersListed(paid.orderId));
    // Waited for separately, since the banner need not go at the same moment as the plan's card
    // appears.
    EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("pendingPaymentBanner")); }));
    EXPECT_EQ(cardText(paid.orderId, QStringLiteral("orderTitle")),
              QStringLiteral("Extend Masterclass Validity - 5 Years"));
    EXPECT_EQ(cardText(paid.orderId, QStringLiteral("orderStatusLabel")), QStringLiteral("Delivered"));
}

TEST_F(OrdersAndStore, StoreButtonsOpenTheCheckoutPagesWithTheStudentsDetails)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    // Stands in for the desktop's browser as long as it is in scope, so it must exist before the
    // first checkout button is pressed. It keeps the opened addresses in urls, in order.
    RecordingBrowser browser;
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem3")));
    ASSERT_TRUE(waitShown(QStringLiteral("shopScreen")));

    // Both pictures whole in their strips.
    for (const char *cardName : {"bookCard", "masterclassCard"}) {
        QQuickItem *picture = findItem(item(QString::fromLatin1(cardName)), QStringLiteral("productPicture"));
        ASSERT_TRUE(picture) << cardName;
        ASSERT_TRUE(waitUntil([&] { return picture->property("status").toInt() == 1; })) << cardName; // Image.Ready
        // The painted size is the size of the picture as scaled, not of its item. A picture
        // cropped to fill its strip would be painted wider or higher than the strip and break an
        // upper limit; the lower limit catches one drawn far too small. The half pixel allows for
        // rounding.
        EXPECT_GT(picture->property("paintedHeight").toReal(), 100) << cardName;
        EXPECT_LE(picture->property("paintedHeight").toReal(), 180) << cardName;
        EXPECT_LE(picture->property("paintedWidth").toReal(), picture->width() + 0.5) << cardName;
    }
    expectReadable(
        window(), QStringLiteral("store-dark"),
        {QStringLiteral("Lumivesta Store"), QStringLiteral("Official Books & Comprehensive Trading Programs"),
         QStringLiteral("OFFICIAL HANDBOOK • BESTSELLER"), QStringLiteral("Lumivesta Stock Market Book"),
         QStringLiteral("Doorstep Delivery Across India"), QStringLiteral("Beginner to Advanced Hindi Content")});

    // The plus of the phone number must be sent as %2B, because a bare plus in a query is commonly
    // read as a space. The comparison uses toEncoded, since a decoded form could hide a missing
    // escape.
    const QString details = QStringLiteral("?name=Demo%20Student&email=student%40lumivesta.dev&phone=%2B919800000001");
    const QString site = service->baseUrl().toString();
    const struct {
        const char *button;
        const char *path;
    } buttons[] = {
        {"orderBookButton", "/checkout/buy-lumivesta-marvelon-book-online"},
        {"enrollMasterclassButton", "/checkout/buy-lumivesta-masterclass-a-complete-share-market-video-course"},
        {"comboButton", "/checkout/buy-lumivesta-book-and-masters-complete-course-all-benefits"},
    };
    for (const auto &b : buttons) {
        // Counting from the present size shows that this click added an address, so one left by an
        // earlier button cannot pass for it.
        const qsizetype before = browser.urls.size();
        ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("storeList"), QString::fromLatin1(b.button)));
        ASSERT_TRUE(clickWhenReady(window(), QString::fromLatin1(b.button))) << b.button;
        ASSERT_TRUE(waitUntil([&] { return browser.urls.size() == before + 1; })) << b.button;
        EXPECT_EQ(QString::fromLatin1(browser.urls.last().toEncoded()), site + QString::fromLatin1(b.path) + details)
            << b.button;
    }
    EXPECT_FALSE(shown(QStringLiteral("notice"))) << "nothing to tell when the browser opened";

    // An order placed here is followed from the store's own link to the orders, and back.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("storeOrdersLink")));
    ASSERT_TRUE(waitShown(QStringLiteral("ordersScreen")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("ordersBackButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("shopScreen")));

    // The course card and its buttons, then both in the light theme.
    expectReadable(window(), QStringLiteral("store-dark-course"),
                   {QStringLiteral("Complete Stock Market Masterclass"), QStringLiteral("₹2,999"),
                    QStringLiteral("70% OFF"), QStringLiteral("Enroll Masterclass Now (Razorpay Checkout)"),
                    QStringLiteral("Buy Masterclass + Book Combo (₹3,499)")});
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarThemeButton")));
    QObject *theme = app->root()->findChild<QObject *>(QStringLiteral("ThemeProvider"));
    ASSERT_TRUE(waitUntil([&] { return !theme->property("isDark").toBool(); }));
    // The pointer is moved off the theme button it has just clicked, so no hover effect or tooltip
    // is in the picture.
    QTest::mouseMove(window(), QPoint(window()->width() - 5, window()->height() - 5));
    expectReadable(window(), QStringLiteral("store-light-course"),
                   {QStringLiteral("₹2,999"), QStringLiteral("70% OFF"),
                    QStringLiteral("Enroll Masterclass Now (Razorpay Checkout)")});
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("storeList"), QStringLiteral("storeTagline")));
    expectReadable(window(), QStringLiteral("store-light"),
                   {QStringLiteral("Lumivesta Store"), QStringLiteral("₹499"), QStringLiteral("FREE DELIVERY"),
                    QStringLiteral("Special Price")});

    // From the keyboard: Tab reaches a checkout button and Enter opens its page.
    const qsizetype before = browser.urls.size();
    for (int i = 0; i < 12 && focusedName() != QLatin1String("orderBookButton"); ++i)
        QTest::keyClick(window(), Qt::Key_Tab);
    ASSERT_EQ(focusedName(), QStringLiteral("orderBookButton"));
    ASSERT_TRUE(nextFrame(window()));
    EXPECT_TRUE(ringAt(window()->activeFocusItem(), textColour())) << "the button with the keyboard is marked";
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return browser.urls.size() == before + 1; }));
    // Only the end of the path is compared, since the full address with the student's details was
    // checked above for the same button.
    EXPECT_TRUE(browser.urls.last().path().endsWith(QLatin1String("/buy-lumivesta-marvelon-book-online")));
}

TEST_F(OrdersAndStore, WhenNoBrowserOpensARedNoticeSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem3")));
    ASSERT_TRUE(waitShown(QStringLiteral("shopScreen")));
    // A desktop without any browser the system knows how to start.
    TempDir noPrograms;
    // The environment belongs to the whole process, and the curl helper finds its program through
    // PATH, so the old values are kept to be put back.
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    const QByteArray defaultBrowser = qgetenv("DEFAULT_BROWSER");
    qputenv("PATH", QFile::encodeName(noPrograms.path()));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    // The result is stored and asserted only after the environment is restored; an ASSERT here
    // would leave the test with PATH still pointing at the empty folder. The test counts on the
    // attempt to open a browser being made during this call.
    const bool clicked = clickWhenReady(window(), QStringLiteral("orderBookButton"));
    qputenv("PATH", path);
    // qgetenv gives an empty value for an unset variable too. Writing back only non-empty values
    // leaves a variable that was unset before still unset, and not defined as empty.
    if (!browser.isEmpty())
        qputenv("BROWSER", browser);
    if (!defaultBrowser.isEmpty())
        qputenv("DEFAULT_BROWSER", defaultBrowser);
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(noticeSays(QStringLiteral("The browser could not be opened. Please try again.")))
        << text(QStringLiteral("noticeText")).toStdString();
    screenshot(window(), QStringLiteral("store-no-browser"));
    EXPECT_TRUE(shown(QStringLiteral("shopScreen"))) << "the store stays as it is";
}
