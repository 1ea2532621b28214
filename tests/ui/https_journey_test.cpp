// The app as students meet it: the service behind an https front (nginx, HTTP/2, an
// authority the test makes and the app trusts through its setting). In the real window and
// with a real browser, a guest signs in with Google, buys a plan on the gateway's page, and
// watches a streamed lesson. A front whose certificate nobody trusts is named on the login
// screen as not secure, never as "no connection".
#include "support/Chromium.h"
#include "support/NetworkFixtures.h"
#include "ui/PlayerWindow.h"
#include "ui/RecordingBrowser.h"

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

constexpr auto kClientId = "100000000001-lumivestadevservicedesktopclient.apps.googleusercontent.com";
constexpr auto kClientSecret = "GOCSPX-0123456789abcdef0123456789abcd";

class HttpsJourney : public PlayerWindowSuite<HttpsJourney> {
public:
    static QStringList serviceArguments()
    {
        return servingMediaFrom(makeFirstLessonMedia(mediaFolder()))
               + QStringList{QStringLiteral("--google-client-secret"), QLatin1String(kClientSecret)};
    }

protected:
    void TearDown() override { app.reset(); }

    // The app's settings for the service behind the front.
    QProcessEnvironment settingsFor(const QUrl &front) const
    {
        const QString base = front.toString();
        QProcessEnvironment env;
        env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), base);
        env.insert(QStringLiteral("LUMIVESTA_CA_CERTIFICATES"), authority.authorityFile());
        env.insert(QStringLiteral("LUMIVESTA_GOOGLE_AUTH_ENDPOINT"), base + QStringLiteral("/oauth/authorize"));
        env.insert(QStringLiteral("LUMIVESTA_GOOGLE_TOKEN_ENDPOINT"), base + QStringLiteral("/oauth/token"));
        env.insert(QStringLiteral("LUMIVESTA_GOOGLE_CLIENT_ID"), QLatin1String(kClientId));
        env.insert(QStringLiteral("LUMIVESTA_GOOGLE_CLIENT_SECRET"), QLatin1String(kClientSecret));
        env.insert(QStringLiteral("LUMIVESTA_GATEWAY_CHECKOUT_URL"), base + QStringLiteral("/dev-gateway/checkout"));
        env.insert(QStringLiteral("LUMIVESTA_GATEWAY_KEY_ID"), service->gatewayKeyId());
        return env;
    }

    void startOnTheLoginScreen(const QUrl &front)
    {
        app = std::make_unique<AppRuntime>(testConfig(dir, settingsFor(front)));
        ASSERT_TRUE(QCoro::waitFor(app->start()));
        ASSERT_TRUE(activate(window()));
        ASSERT_TRUE(waitShown(QStringLiteral("loginScreen"), 15000));
    }

    TempDir certificates;
    TestAuthority authority{certificates.path()};
};

} // namespace

TEST_F(HttpsJourney, AGuestSignsInWithGoogleBuysAPlanAndWatchesOverHttps)
{
    QString why;
    if (!Chromium::starts(chromiumProgram(), &why))
        GTEST_SKIP() << why.toStdString();
    TlsFront front(service->baseUrl(), authority, TestAuthority::Kind::Trusted);
    Chromium chromium(chromiumProgram());
    // The browser is the student's, with its own trusted set: it is told to take the test's
    // front as it is. The app's trust is what this test is about.
    chromium.extraArguments << QStringLiteral("--ignore-certificate-errors");
    RecordingBrowser browser([&](const QUrl &url) { chromium.open(url); });
    service->admin("POST", QStringLiteral("/admin/entitlements"),
                   R"({"email":"guest@lumivesta.dev","hasCourseAccess":false,"hasOfflineDrmAccess":false})");
    service->admin("POST", QStringLiteral("/admin/google/answer"),
                   QJsonDocument(QJsonObject{{"answer", "allow"}, {"email", DevService::guestEmail}}).toJson());
    service->admin("POST", QStringLiteral("/admin/gateway/outcome"), R"({"outcome":"pay"})");

    ASSERT_NO_FATAL_FAILURE(startOnTheLoginScreen(front.baseUrl()));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("googleButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("mainNavigationScreen"), 60000))
        << text(QStringLiteral("errorText")).toStdString();
    EXPECT_TRUE(chromium.finalPage().contains(QStringLiteral("Sign In Successful")));

    // The plans from the Downloads section's banner, paid in the browser.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem1")));
    ASSERT_TRUE(waitShown(QStringLiteral("purchaseBanner"), 15000));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("bannerEnrollButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("plansScreen")));
    ASSERT_TRUE(waitUntil([&] { return stackSettled(); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrollButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("ordersScreen"), 60000)) << "the payment never came back from the browser";
    EXPECT_TRUE(chromium.finalPage().contains(QStringLiteral("Payment received")));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("ordersBackButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("courseDownloadsScreen")));

    // Enrolled now: a lesson streams through the app's relay and plays in the window.
    QObject *player = streamFromLectureList(QStringLiteral("1"));
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return !player->property("loading").toBool(); }, 30000));
    EXPECT_EQ(player->property("errorText").toString(), QString());
    EXPECT_TRUE(waitUntil([&] { return player->property("position").toDouble() > 1.0; }, 30000));
    screenshot(window(), QStringLiteral("https-journey-playing"));

    // Everything went through the front, over HTTP/2 and TLS.
    const QStringList seen = front.seenByFront();
    for (const char *path :
         {"/oauth/token", "/api/v1/app/auth/google", "/api/v1/app/orders/verify", "/api/video/stream"})
        EXPECT_FALSE(seen.filter(QLatin1String(path)).isEmpty()) << path;
}

TEST_F(HttpsJourney, AFrontNobodyTrustsIsNamedOnTheLoginScreen)
{
    TlsFront front(service->baseUrl(), authority, TestAuthority::Kind::SelfSigned);
    ASSERT_NO_FATAL_FAILURE(startOnTheLoginScreen(front.baseUrl()));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("showEmailFormButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("emailField")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("emailField")));
    typeText(window(), QLatin1String(DevService::enrolledEmail));
    // The keyboard's way through the form, as a student types it: Tab to the password, Enter
    // to sign in.
    QTest::keyClick(window(), Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("passwordField"))->hasActiveFocus(); }))
        << "the e-mail form is " << (shown(QStringLiteral("emailField")) ? "open" : "closed");
    EXPECT_EQ(item(QStringLiteral("emailField"))->property("text").toString(),
              QLatin1String(DevService::enrolledEmail));
    typeText(window(), QLatin1String(DevService::enrolledPassword));
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitShown(QStringLiteral("errorBox"), 30000));
    EXPECT_TRUE(
        text(QStringLiteral("errorText")).startsWith(u"The connection to the Lumivesta service is not secure: "))
        << text(QStringLiteral("errorText")).toStdString();
    EXPECT_TRUE(front.seenByFront().isEmpty());
    // The notice says it too; the picture is taken once it has gone (it starts unseen, fading
    // in, so it is waited for first).
    EXPECT_TRUE(noticeSays([](const QString &shown) {
        return shown.startsWith(u"The connection to the Lumivesta service is not secure: ");
    }));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    settledScreenshot(window(), QStringLiteral("https-untrusted-login"));
}
