// "Sign in with Google" pressed in a real window, against the development service's Google
// stand-in. The system browser is played by a client that opens the consent address the app
// hands to the desktop and follows its redirect back to the app's loopback listener.
#include "core/AppServices.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "support/DevService.h"
#include "support/LogCapture.h"
#include "ui/UiHarness.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

constexpr auto kClientId = "100000000001-lumivestadevservicedesktopclient.apps.googleusercontent.com";
constexpr auto kClientSecret = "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32";

// The system browser: follows every address the app opens and keeps the last page it showed.
class FollowingBrowser : public QObject {
    Q_OBJECT
public:
    FollowingBrowser()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~FollowingBrowser() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    QList<QUrl> opened;
    QByteArray lastPage;
    int pending = 0;
public Q_SLOTS:
    void open(const QUrl &url)
    {
        opened << url;
        ++pending;
        QNetworkReply *reply = m_network.get(QNetworkRequest(url));
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            lastPage = reply->readAll();
            reply->deleteLater();
            --pending;
        });
    }

private:
    QNetworkAccessManager m_network;
};

class GoogleSignInWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.ready()); }
    void TearDown() override
    {
        EXPECT_TRUE(waitUntil([&] { return browser.pending == 0; }, 10000));
        app.reset();
        for (const QString &line : log.lines())
            EXPECT_FALSE(line.contains(QLatin1String(kClientSecret))) << line.toStdString();
    }

    void answerAs(const QJsonObject &answer)
    {
        service.admin("POST", QStringLiteral("/admin/google/answer"), QJsonDocument(answer).toJson());
    }

    // The app with its Google settings pointed at the service, on the login screen.
    void start()
    {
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

    QQuickWindow *window() { return app->window(); }
    QQuickItem *item(const QString &name)
    {
        QQuickItem *found = findItem(window(), name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    bool stackBusy() { return item(QStringLiteral("rootStack"))->property("busy").toBool(); }
    bool waitFor(const QString &name, int timeoutMs = 10000)
    {
        return waitUntil([&] { return shownOrOpen(window(), name) && !stackBusy(); }, timeoutMs);
    }
    QObject *auth() { return app->root()->findChild<QObject *>(QStringLiteral("AuthProvider")); }
    QString noticeText() { return item(QStringLiteral("noticeText"))->property("text").toString(); }
    std::optional<QString> stored(const char *name)
    {
        const QString key = QString::fromLatin1(name);
        return QCoro::waitFor(app->services().storage->read(key));
    }

    DevService service{{QStringLiteral("--no-media"), QStringLiteral("--google-client-secret"),
                        QLatin1String(kClientSecret)}};
    FollowingBrowser browser;
    LogCapture log;
    TempDir dir;
    std::unique_ptr<AppRuntime> app;
};

TEST_F(GoogleSignInWindowTest, TheGoogleButtonSignsTheStudentInThroughTheBrowser)
{
    answerAs({{"answer", "allow"}, {"email", DevService::enrolledEmail}});
    // Google takes a moment to answer: the button shows the sign-in running meanwhile.
    service.fault({{"path", "/oauth/token"}, {"delayMs", 4000}, {"times", 1}});
    start();
    QQuickItem *button = item(QStringLiteral("googleButton"));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("googleButton")));
    ASSERT_TRUE(waitUntil([&] { return auth()->property("isLoading").toBool(); }));
    EXPECT_FALSE(button->isEnabled()) << "no second sign-in while one runs";
    EXPECT_FALSE(item(QStringLiteral("showEmailFormButton"))->isEnabled());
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

    ASSERT_TRUE(waitUntil([&] { return shownOrOpen(window(), QStringLiteral("mainNavigationScreen")) && !stackBusy(); },
                          20000))
        << auth()->property("errorMessage").toString().toStdString();
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_TRUE(browser.opened.first().toString().startsWith(service.baseUrl().toString() + QStringLiteral("/oauth/authorize?")));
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
    EXPECT_EQ(item(QStringLiteral("notice"))->property("color").value<QColor>(), QColor(0xD32F2F));
    ASSERT_TRUE(waitFor(QStringLiteral("errorBox")));
    EXPECT_EQ(item(QStringLiteral("errorText"))->property("text").toString(), QStringLiteral("Google sign-in was cancelled."));
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("googleButton"))->isEnabled(); }));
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
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-H"),
                                            QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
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
    EXPECT_TRUE(browser.lastPage.contains("Device limit reached: continue in the app")) << browser.lastPage.toStdString();
    EXPECT_FALSE(browser.lastPage.contains("Sign In Successful"));
    settledScreenshot(window(), QStringLiteral("google-sign-in-device-limit"));
}

} // namespace

#include "google_sign_in_window_test.moc"
