// Buying a plan in the real window: a student without access goes from the enrolment
// banner to the plans, pays on the gateway's page in a real browser (Debian's headless
// chromium as the system browser), and lands on the orders with the new order, then back
// where they came from with access. A cancelled payment leaves the plan and the button as
// they were; a payment the service could not confirm is confirmed after the app restarts,
// once; a page paid after Cancel in the app is found by "Refresh Status". Both themes, every
// text readable.
#include "support/Chromium.h"
#include "support/ChromiumDevTools.h"
#include "ui/Contrast.h"
#include "ui/PlayerWindow.h"
#include "ui/RecordingBrowser.h"

#include <QFontMetricsF>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// The pixels of a label's leading `glyph` drawn in a clear colour that is neither the text's
// nor the background's: an emoji drawn in colour has many, an empty box or a one-colour
// outline (no colour emoji font) has none.
int colourfulPixelsOfLeadingGlyph(QQuickWindow *window, QQuickItem *label, const QString &glyph)
{
    const QImage shot = window->grabWindow();
    const qreal scale = qreal(shot.width()) / window->width();
    const QFontMetricsF metrics(label->property("font").value<QFont>());
    const qreal left = (label->width() - label->property("contentWidth").toReal()) / 2;
    const QRectF scene = label->mapRectToScene(QRectF(left, 0, metrics.horizontalAdvance(glyph), label->height()));
    const QRect area = QRectF(scene.topLeft() * scale, scene.size() * scale).toAlignedRect() & shot.rect();
    const QColor text = label->property("color").value<QColor>();
    const QColor background = shot.pixelColor(area.left() - 2 > 0 ? area.left() - 2 : area.left(), area.top());
    // A hue of its own: the text blended into the background keeps the background's hue.
    const auto otherHue = [](const QColor &a, const QColor &b) {
        if (a.hsvHue() < 0 || b.hsvHue() < 0)
            return true;
        const int apart = std::abs(a.hsvHue() - b.hsvHue());
        return std::min(apart, 360 - apart) > 40;
    };
    int colourful = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            if (pixel.hsvSaturationF() > 0.45 && pixel.valueF() > 0.3 && otherHue(pixel, text)
                && otherHue(pixel, background))
                ++colourful;
        }
    }
    return colourful;
}

class PlansWindow : public PlayerWindowSuite<PlansWindow> {
protected:
    void SetUp() override
    {
        // The gateway's own notice of a payment is held back: these tests show what the
        // app's report does. A test that needs the notice lets it through.
        service->admin("POST", QStringLiteral("/admin/gateway/notifications/hold"), R"({"hold":true})");
        // The guest starts without access in every test, whatever an earlier one bought.
        service->admin("POST", QStringLiteral("/admin/entitlements"),
                       R"({"email":"guest@lumivesta.dev","hasCourseAccess":false,"hasOfflineDrmAccess":false})");
    }
    void TearDown() override
    {
        app.reset();
        service->clearFaults();
        service->admin("DELETE", QStringLiteral("/admin/gateway/outcome"));
    }

    QProcessEnvironment gatewaySettings() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("LUMIVESTA_GATEWAY_CHECKOUT_URL"), service->gatewayCheckoutUrl().toString());
        env.insert(QStringLiteral("LUMIVESTA_GATEWAY_KEY_ID"), service->gatewayKeyId());
        return env;
    }

    void outcome(const char *choice) const
    {
        service->admin("POST", QStringLiteral("/admin/gateway/outcome"),
                       QJsonDocument(QJsonObject{{"outcome", QLatin1String(choice)}}).toJson());
    }

    // The account's validity in years, as the service keeps it.
    int totalYears() const
    {
        const ApiReply reply = QCoro::waitFor(
            app->services().api->send("GET", QStringLiteral("/api/v1/app/entitlements"), std::nullopt));
        return reply.object().value_or(QJsonObject()).value("validity").toObject().value("totalYears").toInt(-1);
    }

    // The gateway orders of the guest as the service stored them.
    QJsonArray gatewayOrders() const
    {
        return service->admin("GET", QStringLiteral("/admin/gateway/orders?email=guest%40lumivesta.dev"))
            .value("orders")
            .toArray();
    }

    // From the Downloads section's enrolment banner to the plans.
    void openPlansFromTheBanner()
    {
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem1")));
        ASSERT_TRUE(waitShown(QStringLiteral("courseDownloadsScreen")));
        ASSERT_TRUE(waitShown(QStringLiteral("purchaseBanner"), 15000));
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("bannerEnrollButton")));
        ASSERT_TRUE(waitShown(QStringLiteral("plansScreen")));
        ASSERT_TRUE(waitUntil([&] { return stackSettled(); }));
    }

    bool enrollButtonReady() const
    {
        QQuickItem *button = item(QStringLiteral("enrollButton"));
        return button && button->isEnabled() && button->property("text").toString() == u"Enroll && Start Watching";
    }
};

} // namespace

TEST_F(PlansWindow, AStudentPaysInARealBrowserAndLandsOnTheOrdersWithAccess)
{
    QString why;
    if (!Chromium::starts(chromiumProgram(), &why))
        GTEST_SKIP() << why.toStdString();
    Chromium chromium(chromiumProgram());
    RecordingBrowser browser([&](const QUrl &url) { chromium.open(url); });
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::guestEmail, DevService::guestPassword, gatewaySettings()));
    const int before = totalYears();
    ASSERT_NO_FATAL_FAILURE(openPlansFromTheBanner());

    // The five plans, the recommended one selected.
    EXPECT_EQ(text(QStringLiteral("selectedPlanLine")), QStringLiteral("Selected Plan (5 Yrs)"));
    EXPECT_EQ(text(QStringLiteral("selectedPlanPrice")), QStringLiteral("₹2450"));
    EXPECT_EQ(item(QStringLiteral("plan5"))->property("selected").toBool(), true);
    expectReadable(window(), QStringLiteral("plans-1-dark"),
                   {QStringLiteral("Masterclass Video Course"), QStringLiteral("Select Validity Plan"),
                    QStringLiteral("5 Years Access"), QStringLiteral("RECOMMENDED • FREE OFFLINE DRM"),
                    QStringLiteral("₹7,250"), QStringLiteral("Enroll && Start Watching")});
    ASSERT_NO_FATAL_FAILURE(useTheme(false));
    expectReadable(window(), QStringLiteral("plans-2-light"),
                   {QStringLiteral("1 Year Access"), QStringLiteral("BASIC"),
                    QStringLiteral("Online Streaming Player Access"), QStringLiteral("Selected Plan (5 Yrs)")});

    // The lifetime plan: first cancelled on the gateway's page, which sends nothing to verify
    // and leaves the plan and the button as they were.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("plan30")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("selectedPlanLine")) == u"Selected Plan (30 Yrs)"; }));
    EXPECT_EQ(text(QStringLiteral("selectedPlanPrice")), QStringLiteral("₹6500"));
    outcome("cancel");
    service->fault(QJsonObject{{"path", "/api/v1/app/orders/verify"}, {"status", 418}, {"times", 1}});
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrollButton")));
    EXPECT_TRUE(waitUntil(
        [&] { return text(QStringLiteral("noticeText")) == u"Payment cancelled or failed: Cancelled by the student."; },
        60000));
    EXPECT_TRUE(waitUntil([&] { return enrollButtonReady(); }));
    EXPECT_EQ(text(QStringLiteral("selectedPlanLine")), QStringLiteral("Selected Plan (30 Yrs)"));
    EXPECT_FALSE(service->faultsUsedUp()) << "nothing may be sent to verify";
    service->clearFaults();
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());

    // Then paid.
    outcome("pay");
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrollButton")));
    // While the payment runs, the plan cannot change.
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("enrollSpinner")); }));
    click(window(), item(QStringLiteral("plan1")));
    EXPECT_EQ(text(QStringLiteral("selectedPlanLine")), QStringLiteral("Selected Plan (30 Yrs)"));

    // Verified: the success notice over the orders, which list the new order.
    ASSERT_TRUE(waitShown(QStringLiteral("ordersScreen"), 60000)) << "the payment never came back from the browser";
    const QJsonArray stored = gatewayOrders();
    ASSERT_FALSE(stored.isEmpty());
    const QString orderId = stored.last().toObject().value("orderId").toString();
    ASSERT_TRUE(waitShown(QStringLiteral("orderCard_") + orderId, 15000));
    EXPECT_EQ(totalYears(), before + 30);
    EXPECT_TRUE(chromium.finalPage().contains(QStringLiteral("Payment received")));
    ASSERT_EQ(browser.urls.size(), 2);
    EXPECT_TRUE(browser.urls.last().toString().startsWith(service->gatewayCheckoutUrl().toString() + u'?'));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("plans-4-orders-after-purchase-light"),
                   {QStringLiteral("Extend Masterclass Validity - 30 Years"), QStringLiteral("Delivered")});

    // Back: the screen that opened the plans, not the plans, and no enrolment asked for.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("ordersBackButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("courseDownloadsScreen")));
    EXPECT_FALSE(item(QStringLiteral("plansScreen")));
    EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("purchaseBanner")); }, 10000));
}

// Home's "Enroll Now" opens the course's checkout on the website; the guest signs in there,
// pays on the gateway's page, comes back, and "Refresh Status" finds them enrolled. The
// browser is played by plain HTTP that sends the site's form and follows every redirect.
TEST_F(PlansWindow, AGuestEnrolsOnTheWebsiteAndRefreshStatusFindsThemEnrolled)
{
    QNetworkAccessManager network;
    QByteArray lastPage;
    int running = 0;
    RecordingBrowser browser([&](const QUrl &url) {
        ++running;
        QNetworkReply *page = network.get(QNetworkRequest(url));
        QObject::connect(page, &QNetworkReply::finished, page, [&, page, url] {
            page->deleteLater();
            // The form as the page prefills it from the address, with the guest's password.
            QUrlQuery form(url);
            form.addQueryItem(QStringLiteral("password"), QLatin1String(DevService::guestPassword));
            QNetworkRequest post(url.adjusted(QUrl::RemoveQuery));
            post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
            QNetworkReply *paid = network.post(post, form.query(QUrl::FullyEncoded).toLatin1());
            QObject::connect(paid, &QNetworkReply::finished, paid, [&, paid] {
                lastPage = paid->readAll();
                paid->deleteLater();
                --running;
            });
        });
    });
    service->admin("POST", QStringLiteral("/admin/gateway/notifications/hold"), R"({"hold":false})");
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::guestEmail, DevService::guestPassword, gatewaySettings()));
    const int before = totalYears();
    outcome("pay");
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrollButton")));
    ASSERT_TRUE(waitUntil([&] { return browser.urls.size() == 1 && running == 0; }, 30000));
    EXPECT_TRUE(browser.urls.first().toString().startsWith(
        service->baseUrl().toString()
        + QStringLiteral("/checkout/buy-lumivesta-masterclass-a-complete-share-market-video-course?")));
    EXPECT_TRUE(lastPage.contains("Thank you")) << lastPage.toStdString();
    // The gateway tells the service of the payment by itself; the app has no part in it.
    ASSERT_TRUE(waitUntil([&] { return totalYears() > before; }, 20000));

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem1")));
    ASSERT_TRUE(waitShown(QStringLiteral("courseDownloadsScreen")));
    ASSERT_TRUE(waitShown(QStringLiteral("purchaseBanner"), 15000)) << "the app has not asked yet";
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_1")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("enrolmentDialog")); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrolmentRefreshButton")));
    EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("purchaseBanner")); }, 15000));
}

TEST_F(PlansWindow, ACancelledPaymentLeavesThePlanAndTheButtonAsTheyWere)
{
    // The page's own redirect, followed by plain HTTP: the browser's part is the same.
    QNetworkAccessManager network;
    RecordingBrowser browser([&](const QUrl &url) { network.get(QNetworkRequest(url)); });
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::guestEmail, DevService::guestPassword, gatewaySettings()));
    ASSERT_NO_FATAL_FAILURE(openPlansFromTheBanner());
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("plan10")));

    // The page stays open: the screen shows the payment waiting, and Cancel ends it.
    outcome("never");
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrollButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("cancelPaymentButton")));
    EXPECT_EQ(text(QStringLiteral("purchaseStage")), QStringLiteral("Complete the payment in your browser."));
    screenshot(window(), QStringLiteral("plans-3-processing-dark"));
    service->fault(QJsonObject{{"path", "/api/v1/app/orders/verify"}, {"status", 418}, {"times", 1}});
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("cancelPaymentButton")));
    EXPECT_TRUE(noticeSays(QStringLiteral("Payment cancelled or failed: Cancelled by the student.")));
    EXPECT_TRUE(waitUntil([&] { return enrollButtonReady(); }));
    EXPECT_EQ(text(QStringLiteral("selectedPlanLine")), QStringLiteral("Selected Plan (10 Yrs)"));

    // Cancelled on the page itself.
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    outcome("cancel");
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrollButton")));
    ASSERT_TRUE(waitUntil([&] { return browser.urls.size() == 2; }));
    EXPECT_TRUE(noticeSays(QStringLiteral("Payment cancelled or failed: Cancelled by the student.")));
    EXPECT_TRUE(waitUntil([&] { return enrollButtonReady(); }));
    EXPECT_EQ(text(QStringLiteral("selectedPlanLine")), QStringLiteral("Selected Plan (10 Yrs)"));
    EXPECT_FALSE(service->faultsUsedUp()) << "nothing may be sent to verify";
}

TEST_F(PlansWindow, APaymentTheServiceCouldNotConfirmIsConfirmedAfterARestartOnce)
{
    QNetworkAccessManager network;
    RecordingBrowser browser([&](const QUrl &url) { network.get(QNetworkRequest(url)); });
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::guestEmail, DevService::guestPassword, gatewaySettings()));
    const int before = totalYears();
    ASSERT_NO_FATAL_FAILURE(openPlansFromTheBanner());

    // Paid, and the service goes away before it can confirm.
    outcome("pay");
    service->fault(QJsonObject{{"path", "/api/v1/app/orders/verify"}, {"status", 503}});
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrollButton")));
    EXPECT_TRUE(noticeSays([](const QString &shown) { return shown.startsWith(u"Your payment is saved"); }));
    ASSERT_TRUE(waitShown(QStringLiteral("plansPendingPayment")));
    EXPECT_TRUE(waitUntil([&] { return enrollButtonReady(); }));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("plans-5-payment-pending-dark"),
                   {QStringLiteral("plansPendingPaymentText"), QStringLiteral("Check again")});
    EXPECT_EQ(text(QStringLiteral("plansPendingPaymentText")),
              QStringLiteral("Your payment for 5 Years (₹2450) is waiting to be confirmed by the Lumivesta service."));
    EXPECT_EQ(totalYears(), before);

    // The app is closed and started again once the service answers: confirmed at start.
    service->clearFaults();
    ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, service->baseUrl()));
    EXPECT_TRUE(noticeSays(QStringLiteral("🎉 Masterclass Enrolled & Activated Successfully!")));
    // The party popper in its colours, not a black box: a colour emoji font is installed with
    // the app.
    ASSERT_TRUE(waitForStillFrame(window()));
    const int colourful = colourfulPixelsOfLeadingGlyph(window(), item(QStringLiteral("noticeText")),
                                                        QStringLiteral("🎉"));
    screenshot(window(), QStringLiteral("plans-9-success-notice-emoji-dark"));
    EXPECT_GT(colourful, 25) << "the emoji is not drawn in colour: " << colourful << " pixels of its own colours";
    EXPECT_TRUE(waitUntil([&] { return totalYears() == before + 5; }, 10000));

    // Another start finds nothing left to confirm.
    ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, service->baseUrl()));
    ASSERT_TRUE(waitShown(QStringLiteral("mainNavigationScreen"), 15000));
    QTest::qWait(500);
    EXPECT_EQ(totalYears(), before + 5);
}

// Cancel pressed in the app while the gateway's page is still open in the browser, and the
// page paid after all: it can no longer report to the app, but the gateway tells the service.
// The plans say the payment may still arrive, and "Refresh Status" finds the student
// enrolled with the order listed. The page is paid with the mouse in a headless chromium
// that the test drives over its DevTools protocol (on a pipe: no port).
TEST_F(PlansWindow, APaymentCompletedAfterCancelIsFoundByRefreshStatus)
{
    QString why;
    if (!Chromium::starts(chromiumProgram(), &why))
        GTEST_SKIP() << why.toStdString();
    ChromiumDevTools chromium(chromiumProgram());
    ASSERT_TRUE(chromium.start(&why)) << why.toStdString();
    // The app's browser: the page is opened in chromium by the test, outside the app's call.
    RecordingBrowser browser([](const QUrl &) {});
    service->admin("POST", QStringLiteral("/admin/gateway/notifications/hold"), R"({"hold":false})");
    service->admin("DELETE", QStringLiteral("/admin/gateway/outcome"));
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::guestEmail, DevService::guestPassword, gatewaySettings()));
    const int before = totalYears();
    ASSERT_NO_FATAL_FAILURE(openPlansFromTheBanner());
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("plan2")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("selectedPlanLine")) == u"Selected Plan (2 Yrs)"; }));

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrollButton")));
    ASSERT_TRUE(waitUntil([&] { return browser.urls.size() == 1; }, 30000));
    ASSERT_TRUE(browser.urls.first().toString().startsWith(service->gatewayCheckoutUrl().toString() + u'?'));
    ASSERT_TRUE(chromium.open(browser.urls.first()));
    ASSERT_TRUE(chromium.waitFor(QStringLiteral("document.getElementById('pay') !== null")));
    EXPECT_TRUE(chromium.evaluate(QStringLiteral("document.body.innerText"))
                    .value_or(QJsonValue())
                    .toString()
                    .contains(QStringLiteral("₹1800.00 INR")));

    // The student gives up waiting in the app.
    ASSERT_TRUE(waitShown(QStringLiteral("cancelPaymentButton")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("cancelPaymentButton")));
    EXPECT_TRUE(noticeSays(QStringLiteral("Payment cancelled or failed: Cancelled by the student.")));
    ASSERT_TRUE(waitShown(QStringLiteral("plansUnreportedPayment")));
    EXPECT_TRUE(waitUntil([&] { return enrollButtonReady(); }));

    // ... and then pays on the page that was still open.
    const QImage page = chromium.screenshot();
    EXPECT_FALSE(page.isNull());
    saveArtifact(page, QStringLiteral("plans-gateway-page-paid-after-cancel"));
    ASSERT_TRUE(chromium.click(QStringLiteral("pay")));
    const auto paid = [&] {
        const QJsonArray orders = gatewayOrders();
        return !orders.isEmpty() && orders.last().toObject().value("status").toString() == u"paid";
    };
    EXPECT_TRUE(waitUntil(paid, 30000)) << QJsonDocument(gatewayOrders()).toJson().toStdString();
    // The gateway told the service; the app has not heard of it.
    ASSERT_TRUE(waitUntil([&] { return totalYears() == before + 2; }, 30000));
    EXPECT_TRUE(shown(QStringLiteral("plansUnreportedPayment")));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("plans-6-may-still-be-paid-dark"),
                   {QStringLiteral("plansUnreportedPaymentText"), QStringLiteral("Refresh Status")});
    ASSERT_NO_FATAL_FAILURE(useTheme(false));
    expectReadable(window(), QStringLiteral("plans-7-may-still-be-paid-light"),
                   {QStringLiteral("plansUnreportedPaymentText"), QStringLiteral("Refresh Status")});

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("plansRefreshStatus")));
    EXPECT_TRUE(noticeSays(QStringLiteral("🎉 Masterclass Enrolled & Activated Successfully!")));
    ASSERT_TRUE(waitShown(QStringLiteral("ordersScreen"), 15000));
    const QString orderId = gatewayOrders().last().toObject().value("orderId").toString();
    ASSERT_TRUE(waitShown(QStringLiteral("orderCard_") + orderId, 15000));
    EXPECT_EQ(totalYears(), before + 2) << "counted once";
    EXPECT_EQ(gatewayOrders().last().toObject().value("appliedBy").toString(), QStringLiteral("notification"))
        << "the page never reached the app, which sent nothing to verify";
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("plans-8-orders-after-refresh-light"),
                   {QStringLiteral("Extend Masterclass Validity - 2 Years")});

    // Enrolled: back where the plans were opened from, no enrolment asked for.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("ordersBackButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("courseDownloadsScreen")));
    EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("purchaseBanner")); }, 10000));
}

// The curriculum overview: each module on one line, its check mark, its title and its lesson
// count side by side, no row over another; and the one-year plan says "1 Yr".
TEST_F(PlansWindow, TheCurriculumOverviewShowsEachModuleOnOneLine)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::guestEmail, DevService::guestPassword));
    ASSERT_NO_FATAL_FAILURE(openPlansFromTheBanner());
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("plan1")));
    EXPECT_TRUE(waitUntil([&] { return text(QStringLiteral("selectedPlanLine")) == u"Selected Plan (1 Yr)"; }))
        << text(QStringLiteral("selectedPlanLine")).toStdString();

    QQuickItem *list = item(QStringLiteral("plansList"));
    ASSERT_TRUE(list);
    list->setProperty("contentY", std::max<qreal>(0, list->property("contentHeight").toReal() - list->height()));
    ASSERT_TRUE(nextFrame(window()));

    const QStringList counts{"6 Lessons", "8 Lessons", "7 Lessons", "6 Lessons", "7 Lessons",
                             "6 Lessons", "8 Lessons", "5 Lessons", "22 Lessons"};
    // Counts the titles that took more than one line into `wrapped`.
    const auto expectOneLineEach = [&](int &wrapped) {
        QRectF previous;
        wrapped = 0;
        for (int i = 0; i < int(counts.size()); ++i) {
            SCOPED_TRACE(i + 1);
            QQuickItem *row = item(QStringLiteral("curriculumRow%1").arg(i));
            ASSERT_TRUE(row);
            QQuickItem *mark = findItem(row, QStringLiteral("curriculumMark"));
            QQuickItem *title = findItem(row, QStringLiteral("curriculumTitle"));
            QQuickItem *count = findItem(row, QStringLiteral("curriculumCount"));
            ASSERT_TRUE(mark && title && count);
            EXPECT_EQ(count->property("text").toString(), counts.at(i));
            const auto box = [&](QQuickItem *part) {
                return part->mapRectToScene(QRectF(0, 0, part->width(), part->height()));
            };
            const QRectF rowBox = box(row), markBox = box(mark), titleBox = box(title), countBox = box(count);
            EXPECT_TRUE(mark->isVisible() && markBox.width() >= 16 && markBox.height() >= 16)
                << "every module has its mark";
            // One line: the three share the row's middle, left to right, each inside the row.
            for (const QRectF &part : {markBox, titleBox, countBox}) {
                EXPECT_TRUE(rowBox.adjusted(-0.5, -0.5, 0.5, 0.5).contains(part));
                EXPECT_LE(part.top(), rowBox.center().y());
                EXPECT_GE(part.bottom(), rowBox.center().y());
            }
            EXPECT_LE(markBox.right(), titleBox.left());
            EXPECT_LE(titleBox.right(), countBox.left());
            EXPECT_LT(title->property("lineCount").toInt(), 3);
            wrapped += title->property("lineCount").toInt() > 1 ? 1 : 0;
            // Below the row before, never over it.
            if (!previous.isNull()) {
                EXPECT_GE(rowBox.top(), previous.bottom() - 0.5);
            }
            previous = rowBox;
        }
    };
    int wrapped = -1;
    expectOneLineEach(wrapped);
    EXPECT_EQ(wrapped, 0);
    expectReadable(window(), QStringLiteral("plans-6-curriculum-dark"),
                   {QStringLiteral("Module 6: High Win-Rate Intraday Setups"), QStringLiteral("22 Lessons"),
                    QStringLiteral("Selected Plan (1 Yr)")});
    ASSERT_NO_FATAL_FAILURE(useTheme(false));
    expectReadable(window(), QStringLiteral("plans-7-curriculum-light"),
                   {QStringLiteral("Modules 9-13: Advanced Strategies & Live Setups"), QStringLiteral("5 Lessons")});

    // In a narrow window a long title takes two lines; its mark and count stay beside it.
    const QSize wide = window()->size();
    window()->resize(440, wide.height());
    ASSERT_TRUE(waitUntil([&] { return window()->width() == 440; }));
    ASSERT_TRUE(nextFrame(window()));
    list->setProperty("contentY", std::max<qreal>(0, list->property("contentHeight").toReal() - list->height()));
    ASSERT_TRUE(nextFrame(window()));
    expectOneLineEach(wrapped);
    EXPECT_GT(wrapped, 0) << "no title wrapped: the narrow case was not reached";
    expectReadable(window(), QStringLiteral("plans-8-curriculum-narrow-light"), {QStringLiteral("22 Lessons")});
    window()->resize(wide);
}
