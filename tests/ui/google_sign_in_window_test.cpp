// "Sign in with Google" pressed in a real window, against the development service's Google
// stand-in. The system browser is played by a client that opens the consent address the app
// hands to the desktop and follows its redirect back to the app's loopback listener.
#include "core/AppServices.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "support/DevService.h"
#include "support/LogCapture.h"
#include "ui/AppWindow.h"
#include "ui/Contrast.h"
#include "ui/RecordingBrowser.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

constexpr auto kClientId = "100000000001-lumivestadevservicedesktopclient.apps.googleusercontent.com";
// Given both to the service and to the app, so the token exchange can succeed; TearDown then looks
// for this exact text in the captured log.
constexpr auto kClientSecret = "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32";

// The system browser: follows every address the app opens and keeps the last page it showed.
class FollowingBrowser {
public:
    const QList<QUrl> &opened() const { return m_recorder.urls; }
    QByteArray lastPage;
    int pending = 0;
    // false: the desktop says the browser opened, and none did.
    bool follows = true;

private:
    void follow(const QUrl &url)
    {
        if (!follows)
            return;
        ++pending;
        QNetworkReply *reply = m_network.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, &m_network, [this, reply] {
            lastPage = reply->readAll();
            reply->deleteLater();
            --pending;
        });
    }

    QNetworkAccessManager m_network;
    RecordingBrowser m_recorder{[this](const QUrl &url) { follow(url); }};
};

class GoogleSignInWindowTest : public AppWindowSuite<> {
protected:
    void SetUp() override { ASSERT_TRUE(service.ready()); }
    void TearDown() override
    {
        // The browser's last request may still be waiting for the app's loopback listener, so it
        // has to end before the app is taken down.
        EXPECT_TRUE(waitUntil([&] { return browser.pending == 0; }, 10000));
        // The app goes before the log is searched, so lines written while it closes are checked as
        // well.
        app.reset();
        for (const QString &line : log.lines())
            EXPECT_FALSE(line.contains(QLatin1String(kClientSecret))) << line.toStdString();
    }

    // Sets how the consent page replies: "allow" with the email of the account to sign in, or
    // "deny". It has to be set before the button is pressed, since the browser asks at once.
    void answerAs(const QJsonObject &answer)
    {
        service.admin("POST", QStringLiteral("/admin/google/answer"), QJsonDocument(answer).toJson());
    }

    // The app with its Google settings pointed at the service, on the login screen.
    void start()
    {
        // Starts out empty, not as a copy of the machine's environment, so it holds just the five
        // settings below.
        QProcessEnvironment env;
        const QString base = service.baseUrl().toString();
        env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), base);
        env.insert(QStringLiteral("LUMIVESTA_GOOGLE_AUTH_ENDPOINT"), base + QStringLiteral("/oauth/authorize"));
        env.insert(QStringLiteral("LUMIVESTA_GOOGLE_TOKEN_ENDPOINT"), base + QStringLiteral("/oauth/token"));
        env.insert(QStringLiteral("LUMIVESTA_GOOGLE_CLIENT_ID"), QLatin1String(kClientId));
        env.insert(QStringLiteral("LUMIVESTA_GOOGLE_CLIENT_SECRET"), QLatin1String(kClientSecret));
        app = std::make_unique<AppRuntime>(testConfig(dir, env));
        ASSERT_TRUE(QCoro::waitFor(app->start()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
        ASSERT_TRUE(waitFor(QStringLiteral("loginScreen")));
    }

    bool stackBusy() { return expectItem(QStringLiteral("rootStack"))->property("busy").toBool(); }
    bool waitFor(const QString &name, int timeoutMs = 10000)
    {
        return waitUntil([&] { return shownOrOpen(window(), name) && !stackBusy(); }, timeoutMs);
    }
    QObject *auth() { return app->root()->findChild<QObject *>(QStringLiteral("AuthProvider")); }
    QString noticeText() { return expectItem(QStringLiteral("noticeText"))->property("text").toString(); }
    // The port of the app's sign-in listener, as the consent address names it.
    static quint16 listenerPort(const QUrl &consent)
    {
        return quint16(
            QUrl(QUrlQuery(consent).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port());
    }
    static QAbstractSocket::SocketError connectTo(quint16 port)
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        probe.waitForConnected(5000);
        return probe.state() == QAbstractSocket::ConnectedState ? QAbstractSocket::UnknownSocketError : probe.error();
    }
    std::optional<QString> stored(const char *name)
    {
        const QString key = QString::fromLatin1(name);
        return QCoro::waitFor(app->services().storage->read(key));
    }

    DevService service{
        {QStringLiteral("--no-media"), QStringLiteral("--google-client-secret"), QLatin1String(kClientSecret)}};
    FollowingBrowser browser;
    LogCapture log;
};

TEST_F(GoogleSignInWindowTest, TheGoogleButtonSignsTheStudentInThroughTheBrowser)
{
    answerAs({{"answer", "allow"}, {"email", DevService::enrolledEmail}});
    // Google takes a moment to answer: the button shows the sign-in running meanwhile.
    service.fault({{"path", "/oauth/token"}, {"delayMs", 4000}, {"times", 1}});
    start();
    QQuickItem *button = expectItem(QStringLiteral("googleButton"));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("googleButton")));
    ASSERT_TRUE(waitUntil([&] { return auth()->property("isLoading").toBool(); }));
    EXPECT_FALSE(button->isEnabled()) << "no second sign-in while one runs";
    // Once the browser is back, the panel that waited for it goes, and only the spinner is
    // left while the app completes the sign-in.
    ASSERT_TRUE(waitUntil([&] { return !auth()->property("waitingForBrowser").toBool(); }));
    EXPECT_TRUE(auth()->property("isLoading").toBool());
    EXPECT_FALSE(shownOrOpen(window(), QStringLiteral("browserWaitPanel")));
    EXPECT_FALSE(expectItem(QStringLiteral("showEmailFormButton"))->isEnabled());
    // A green spinner turns in the button while it waits (the picture is taken as it is,
    // since a turning spinner never settles).
    const QRectF area = button->mapRectToScene(button->boundingRect());
    const auto spinnerShown = [&] {
        const QImage image = window()->grabWindow();
        const QRect pixels = QRectF(area.topLeft() * image.devicePixelRatio(), area.size() * image.devicePixelRatio())
                                 .toAlignedRect()
                                 .intersected(image.rect());
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.green() > 150 && c.red() < 80 && c.blue() < 140)
                    return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(spinnerShown, 5000)) << "no green spinner in the button";
    screenshot(window(), QStringLiteral("google-sign-in-waiting"));

    ASSERT_TRUE(
        waitUntil([&] { return shownOrOpen(window(), QStringLiteral("mainNavigationScreen")) && !stackBusy(); }, 20000))
        << auth()->property("errorMessage").toString().toStdString();
    ASSERT_EQ(browser.opened().size(), 1);
    EXPECT_TRUE(browser.opened().first().toString().startsWith(service.baseUrl().toString()
                                                               + QStringLiteral("/oauth/authorize?")));
    EXPECT_TRUE(waitUntil([&] { return browser.pending == 0; }));
    EXPECT_TRUE(browser.lastPage.contains("Sign In Successful")) << browser.lastPage.toStdString();
    EXPECT_EQ(auth()->property("userEmail").toString(), QLatin1String(DevService::enrolledEmail));
    EXPECT_EQ(stored(keys::loginProvider), QStringLiteral("google"));
    settledScreenshot(window(), QStringLiteral("google-sign-in-done"));
}

TEST_F(GoogleSignInWindowTest, ARefusalInTheBrowserIsShownOnTheLoginScreen)
{
    answerAs({{"answer", "deny"}});
    start();
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("googleButton")));
    ASSERT_TRUE(waitUntil([&] { return noticeText() == u"Google sign-in was cancelled."; }, 10000));
    EXPECT_EQ(expectItem(QStringLiteral("notice"))->property("color").value<QColor>(), QColor(0xD32F2F));
    ASSERT_TRUE(waitFor(QStringLiteral("errorBox")));
    EXPECT_EQ(expectItem(QStringLiteral("errorText"))->property("text").toString(),
              QStringLiteral("Google sign-in was cancelled."));
    EXPECT_TRUE(waitUntil([&] { return expectItem(QStringLiteral("googleButton"))->isEnabled(); }));
    EXPECT_TRUE(waitUntil([&] { return browser.pending == 0; }));
    EXPECT_TRUE(browser.lastPage.contains("Google sign-in was cancelled.")) << browser.lastPage.toStdString();
    EXPECT_FALSE(browser.lastPage.contains("access_denied"));
    EXPECT_FALSE(stored(keys::authToken).has_value());
    settledScreenshot(window(), QStringLiteral("google-sign-in-refused"));
}

TEST_F(GoogleSignInWindowTest, TheDeviceLimitReachedThroughGoogleOpensTheDialog)
{
    for (const char *fingerprint : {"fp-office", "fp-phone"}) {
        QProcess curl;
        const QJsonObject body{{"email", DevService::enrolledEmail},
                               {"password", DevService::enrolledPassword},
                               {"deviceFingerprint", fingerprint},
                               {"deviceName", QStringLiteral("Office PC %1").arg(QLatin1String(fingerprint))},
                               {"platform", "windows"}};
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                    QStringLiteral("--data-binary"),
                    QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                    service.baseUrl().toString() + QStringLiteral("/api/v1/app/auth/email")});
        ASSERT_TRUE(curl.waitForFinished(30000));
        ASSERT_TRUE(curl.readAllStandardOutput().contains("\"success\":true"));
    }
    answerAs({{"answer", "allow"}, {"email", DevService::enrolledEmail}});
    start();
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("googleButton")));
    ASSERT_TRUE(waitFor(QStringLiteral("deviceLimitDialog")));
    ASSERT_TRUE(waitFor(QStringLiteral("deviceRow1")));
    EXPECT_FALSE(shownOrOpen(window(), QStringLiteral("errorBox"))) << "the dialog speaks for the refusal";
    EXPECT_TRUE(auth()->property("deviceLimitReached").toBool());
    // The browser was kept until the app knew, and says where to go on.
    EXPECT_TRUE(waitUntil([&] { return browser.pending == 0; }));
    EXPECT_TRUE(browser.lastPage.contains("Device limit reached: continue in the app"))
        << browser.lastPage.toStdString();
    EXPECT_FALSE(browser.lastPage.contains("Sign In Successful"));
    settledScreenshot(window(), QStringLiteral("google-sign-in-device-limit"));
}

// The browser did not open (or opened where the student does not see it): the login screen
// says where the sign-in waits, hands over the address, and lets the student stop waiting
// with Cancel, Escape or the e-mail link, each of which closes the listener at once.
TEST_F(GoogleSignInWindowTest, WhileTheBrowserIsAwaitedTheStudentCanCopyTheAddressOrStopWaiting)
{
    browser.follows = false;
    start();
    // Keys go to the window that has the focus: this one, as the student's would.
    window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    struct Way {
        const char *name;
        bool dark;
        std::function<void()> stop;
    };
    const Way ways[] = {
        {"Cancel", true, [&] { ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("cancelGoogleButton"))); }},
        {"Escape", false, [&] { QTest::keyClick(window(), Qt::Key_Escape); }},
        {"the e-mail link", true,
         [&] { ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("showEmailFormButton"))); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(useTheme(*app, way.dark));
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("googleButton")));
        ASSERT_TRUE(waitFor(QStringLiteral("browserWaitPanel")));
        ASSERT_FALSE(browser.opened().isEmpty());
        const QString address = browser.opened().last().toString(QUrl::FullyEncoded);
        const quint16 port = listenerPort(browser.opened().last());
        EXPECT_EQ(text(QStringLiteral("browserWaitTitle")), QStringLiteral("Finish signing in in your browser"));
        EXPECT_EQ(text(QStringLiteral("browserAddressField")), address);
        EXPECT_EQ(connectTo(port), QAbstractSocket::UnknownSocketError) << "the app listens while it waits";
        const QString theme = way.dark ? QStringLiteral("dark") : QStringLiteral("light");
        expectReadable(
            window(), QStringLiteral("google-sign-in-browser-wait-") + theme,
            {QStringLiteral("Finish signing in in your browser"), QStringLiteral("Copy"), QStringLiteral("Cancel")});

        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("copyAddressButton")));
        EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == address; }))
            << QGuiApplication::clipboard()->text().toStdString();
        EXPECT_TRUE(auth()->property("isLoading").toBool()) << "copying does not end the wait";

        ASSERT_NO_FATAL_FAILURE(way.stop());
        // At once, not at the wait's three-minute limit.
        ASSERT_TRUE(waitUntil([&] { return !auth()->property("isLoading").toBool(); }, 2000));
        EXPECT_EQ(connectTo(port), QAbstractSocket::ConnectionRefusedError) << "the listener is closed";
        EXPECT_TRUE(waitUntil([&] { return !shownOrOpen(window(), QStringLiteral("browserWaitPanel")); }));
        // Stopping is the student's choice, not a failure to report.
        EXPECT_FALSE(shownOrOpen(window(), QStringLiteral("errorBox")))
            << text(QStringLiteral("errorText")).toStdString();
        EXPECT_EQ(auth()->property("errorMessage").toString(), QString());
        if (QLatin1String(way.name) == u"the e-mail link") {
            ASSERT_TRUE(waitFor(QStringLiteral("emailField")));
            EXPECT_TRUE(expectItem(QStringLiteral("emailSignInButton"))->isEnabled());
        } else {
            EXPECT_TRUE(waitUntil([&] { return expectItem(QStringLiteral("googleButton"))->isEnabled(); }));
        }
        expectReadable(window(), QStringLiteral("google-sign-in-stopped-") + theme + QStringLiteral("-")
                                     + QString::fromLatin1(way.name).replace(u' ', u'-'));
    }
    EXPECT_FALSE(stored(keys::authToken).has_value());
}

} // namespace
