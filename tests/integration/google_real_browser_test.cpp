// Google sign-in in a real browser: Debian's chromium, headless, is the system browser. It
// opens the stand-in's consent address, follows its redirect to the app's loopback listener
// and shows the success page, and the session signs in. A second run hands the browser the
// tokens in the address fragment, which no server sees: only the relay page's own script,
// running in the browser, can bring them to the app.
#include "account/AuthProvider.h"
#include "account/DesktopAuthService.h"
#include "core/ApiService.h"
#include "core/StorageKeys.h"
#include "platform/SystemServices.h"
#include "support/Chromium.h"
#include "support/DevService.h"
#include "support/TempDir.h"
#include "support/TempSecureStore.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace lumivesta;
using lumivesta::test::Chromium;
using lumivesta::test::chromiumProgram;

namespace {

constexpr auto kClientId = "100000000001-lumivestadevservicedesktopclient.apps.googleusercontent.com";
// Handed both to the service at its start and to the app's settings, so the two sides agree when
// the app asks for tokens.
constexpr auto kClientSecret = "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32";

// Builds the sign-in chain anew for each test: the session uses the desktop sign-in, which uses
// the browser and the API client's network access. These links are plain pointers and references,
// so creation runs from the bottom up and release from the top down.
class GoogleInARealBrowser : public test::DevServiceSuite<GoogleInARealBrowser>, protected test::TempSecureStore {
public:
    static QStringList serviceArguments()
    {
        return {QStringLiteral("--no-media"), QStringLiteral("--google-client-secret"), QLatin1String(kClientSecret)};
    }

protected:
    void SetUp() override
    {
        QString why;
        // Without a browser that starts, the tests are skipped, not failed. TearDown still runs
        // then, with the four pointers below empty.
        if (!Chromium::starts(chromiumProgram(), &why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(service->ready());
        QCoro::waitFor(secure.init());
        const QJsonObject answer{{"answer", "allow"}, {"email", test::DevService::enrolledEmail}};
        // The consent is decided in advance, as nobody is there to click in a headless browser.
        service->admin("POST", QStringLiteral("/admin/google/answer"), QJsonDocument(answer).toJson());
        api = std::make_unique<ApiService>(secure, ApiService::Options{service->baseUrl()});
        DesktopAuthService::Settings s;
        s.authorizationEndpoint = QUrl(service->baseUrl().toString() + QStringLiteral("/oauth/authorize"));
        s.tokenEndpoint = QUrl(service->baseUrl().toString() + QStringLiteral("/oauth/token"));
        s.clientId = QLatin1String(kClientId);
        s.clientSecret = QLatin1String(kClientSecret);
        // A browser that never brings the answer fails the test in a minute, not in three.
        s.waitLimit = std::chrono::seconds(60);
        browser = std::make_unique<Chromium>(chromiumProgram());
        google = std::make_unique<DesktopAuthService>(s, browser.get(), api->network());
        session = std::make_unique<AuthProvider>(*api, secure, devices, QStringLiteral("Fallback Student"));
        // Has to be set before loginWithGoogle(), and the object must outlive the session's use of
        // it.
        session->setDesktopAuth(google.get());
    }
    void TearDown() override
    {
        // The prepared answer is kept by the service, so it is removed here; the guard covers a
        // service that was not created.
        if (service)
            service->admin("DELETE", QStringLiteral("/admin/google/answer"));
        // Reverse order of creation: the session points at the sign-in, which in turn points at
        // the browser and the client's network access.
        session.reset();
        google.reset();
        browser.reset();
        api.reset();
    }

    void expectSignedIn()
    {
        EXPECT_TRUE(session->isSignedIn()) << session->errorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(session->userEmail(), QString::fromLatin1(test::DevService::enrolledEmail));
        EXPECT_TRUE(session->isEnrolled());
        // Checks what was stored as well as the session in memory.
        EXPECT_EQ(QCoro::waitFor(secure.read(QString::fromLatin1(keys::loginProvider))), QStringLiteral("google"));
    }

    std::unique_ptr<ApiService> api;
    std::unique_ptr<Chromium> browser;
    std::unique_ptr<DesktopAuthService> google;
    std::unique_ptr<AuthProvider> session;
};

} // namespace

TEST_F(GoogleInARealBrowser, TheConsentRedirectReachesTheAppAndTheStudentIsSignedIn)
{
    // The wait runs an event loop, which lets the app's listener serve the browser while the
    // sign-in is pending.
    ASSERT_TRUE(QCoro::waitFor(session->loginWithGoogle()));
    expectSignedIn();
    ASSERT_EQ(browser->opened.size(), 1);
    EXPECT_TRUE(browser->opened.first().toString().startsWith(service->baseUrl().toString()
                                                              + QStringLiteral("/oauth/authorize?")));
    // What the browser ended on, which shows that the student sees the result and not only that
    // the app got it.
    const QString page = browser->finalPage();
    EXPECT_TRUE(page.contains(QStringLiteral("Sign In Successful"))) << page.left(2000).toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Authentication successful! You can return to Lumivesta App.")));
}

TEST_F(GoogleInARealBrowser, TokensInTheAddressFragmentReachTheAppThroughTheRelayPagesScript)
{
    // Google's implicit answer, as the browser would be sent it: the tokens after "#".
    const QJsonObject minted = service->admin(
        "POST", QStringLiteral("/admin/google/id-token"),
        QJsonDocument(QJsonObject{{"email", test::DevService::enrolledEmail}}).toJson());
    // Accepts either spelling of the key: "idToken" first, with "id_token" as the default when
    // that is missing.
    const QString idToken =
        minted.value(QStringLiteral("idToken")).toString(minted.value(QStringLiteral("id_token")).toString());
    // A signed JWT is three parts joined by two dots. A missing token is an empty text with no
    // dots, so it stops here with the service's answer printed.
    ASSERT_EQ(idToken.count(QLatin1Char('.')), 2) << QJsonDocument(minted).toJson().toStdString();
    // Replaces the consent address by the finished answer, so the consent page is not visited. The
    // token is captured by reference, so this may run only while the test body does.
    browser->rewrite = [&](const QUrl &consent) {
        const QUrlQuery asked(consent);
        // The app's own listener address, taken from its request and decoded, since it travels
        // percent-encoded inside the query.
        QUrl answer(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        answer.setPath(QStringLiteral("/"));
        QUrlQuery fragment;
        fragment.addQueryItem(QStringLiteral("id_token"), idToken);
        // The state is copied from this very request, because it is what ties an answer to the
        // sign-in that asked for it.
        fragment.addQueryItem(QStringLiteral("state"),
                              asked.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
        // The pairs are already encoded, and strict mode takes them as they are instead of trying
        // to correct them.
        answer.setFragment(fragment.toString(QUrl::FullyEncoded), QUrl::StrictMode);
        return answer;
    };
    ASSERT_TRUE(QCoro::waitFor(session->loginWithGoogle()));
    expectSignedIn();
    // The relay page must hand over to the same success page as the ordinary redirect.
    const QString page = browser->finalPage();
    EXPECT_TRUE(page.contains(QStringLiteral("Sign In Successful"))) << page.left(2000).toStdString();
}
