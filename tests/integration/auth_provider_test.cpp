// The session holder against the development course service over real HTTP.
#include "account/AuthProvider.h"
#include "account/LoginController.h"
#include "core/ApiService.h"
#include "core/StorageKeys.h"
#include "support/DevService.h"
#include "support/LogCapture.h"
#include "support/TempSecureStore.h"
#include "support/Unreachable.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// The key constants are plain char strings, while the store is called with QString keys, so each
// access goes through this conversion.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Compact output has no added whitespace and QJsonObject keeps its members sorted by key, so equal
// objects give equal text. The sign-in test relies on that when it compares a stored entry with a
// freshly serialised user.
QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One app installation (its own store and device identity) talking to one service.
class AuthProviderTest : public ::testing::Test, protected test::TempSecureStore {
protected:
    // Each test starts with its own service, an initialised store and one session holder that has
    // not yet looked for a stored session. Tests that need a restored session call
    // checkAuthSession themselves.
    void SetUp() override
    {
        // A fatal failure here skips the test body, so no test runs against a service that did not
        // come up. TearDown still runs then, and resetting the empty pointers does nothing.
        ASSERT_TRUE(service->ready());
        // The store has to be initialised first, because the client and the session holder built
        // by connectTo are both handed a reference to it.
        QCoro::waitFor(secure.init());
        connectTo(service->baseUrl());
    }
    void TearDown() override
    {
        // The holder was built on a reference to the client, so it goes first. The reverse order
        // would leave it for a moment with a client that no longer exists.
        auth.reset();
        api.reset();
    }

    // A fresh start of the app (new client and session holder) on the same stored state.
    void connectTo(const QUrl &baseUrl)
    {
        auth.reset();
        api = std::make_unique<ApiService>(
            secure, ApiService::Options{baseUrl, std::chrono::milliseconds(3000), std::chrono::milliseconds(3000)});
        auth = std::make_unique<AuthProvider>(*api, secure, devices, QStringLiteral("Fallback Student"));
    }

    // Blocks in a nested event loop until the sign-in has finished, so a test can check the
    // holder's state on the next line. The password goes to the holder exactly as given, which
    // lets a test send a wrong one or one with spaces.
    bool signIn(const QString &password = QString::fromLatin1(test::DevService::enrolledPassword))
    {
        return QCoro::waitFor(auth->loginWithEmail(QString::fromLatin1(test::DevService::enrolledEmail), password));
    }

    // Reads the store directly and not through the session holder, so a test sees what was really
    // written. An absent entry is nullopt, and an entry with an empty text still counts as
    // present.
    std::optional<QString> stored(const char *name) { return QCoro::waitFor(secure.read(key(name))); }

    // Registers another computer for the demo student, as a sign-in from there would.
    void registerOtherComputer(const QString &fingerprint)
    {
        // The request is sent by a separate process and not by the fixture's holder, so neither
        // the session nor the stored entries of this installation change. To the service it is a
        // different device, because the fingerprint in the body differs.
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                    QStringLiteral("--data-binary"),
                    QString::fromUtf8(json({{"email", test::DevService::enrolledEmail},
                                            {"password", test::DevService::enrolledPassword},
                                            {"deviceFingerprint", fingerprint},
                                            {"deviceName", "Laptop " + fingerprint},
                                            {"platform", "windows"}})),
                    service->baseUrl().toString() + QStringLiteral("/api/v1/app/auth/email")});
        // The result is also false when curl cannot be started at all, not only when it needs more
        // than 30 seconds.
        ASSERT_TRUE(curl.waitForFinished(30000));
        // Without its fail option curl ends normally on an HTTP error too, so the answer itself
        // has to say that the computer was registered.
        ASSERT_TRUE(curl.readAllStandardOutput().contains("\"success\":true"));
    }

    bool logged(const QString &text) const { return log.contains(text); }

    // Created together with the fixture, so its address is known when SetUp runs. Each test gets a
    // service of its own, and the registered devices, faults and expired tokens of one test cannot
    // reach the next. Declared before the client and the holder, it also outlives them.
    std::unique_ptr<test::DevService> service = std::make_unique<test::DevService>();
    std::unique_ptr<ApiService> api;
    std::unique_ptr<AuthProvider> auth;
    test::LogCapture log;
};

} // namespace

// Goes through one sign-in and one restart. The first half checks what the holder shows and what
// it stored, the second that a new holder rebuilds the same session from the stored token and the
// service's answers.
TEST_F(AuthProviderTest, SignInStoresTheSessionAndRestartRestoresItOnline)
{
    EXPECT_EQ(auth->watermarkText(), QStringLiteral("Fallback Student")) << "nobody signed in";
    ASSERT_TRUE(signIn()) << auth->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(auth->userName(), QStringLiteral("Demo Student"));
    EXPECT_TRUE(auth->isEnrolled());
    EXPECT_EQ(auth->devices().size(), 1);
    EXPECT_EQ(auth->watermarkText(), QString::fromLatin1(test::DevService::enrolledEmail));
    EXPECT_EQ(stored(keys::loginProvider), QStringLiteral("email"));
    EXPECT_TRUE(stored(keys::authToken).has_value());
    // Compared as text, so the stored user has to be exactly the compact form of the user in
    // memory.
    EXPECT_EQ(stored(keys::cachedUser), QString::fromUtf8(json(auth->user()->toJson())));

    // A stale cached copy is replaced by what the service says now.
    EntitlementsModel stale;
    // The marker text makes this copy differ from the one the sign-in left, so the restart begins
    // with a cache that does not match the service.
    stale.watermarkText = QStringLiteral("stale");
    QCoro::waitFor(secure.write(key(keys::cachedEntitlements), QString::fromUtf8(json(stale.toJson()))));

    // The new holder has nothing in memory, so all that is checked from here on comes from the
    // store or from the service.
    connectTo(service->baseUrl());
    ASSERT_TRUE(QCoro::waitFor(auth->checkAuthSession()));
    EXPECT_FALSE(auth->isLoading());
    EXPECT_EQ(auth->userEmail(), QString::fromLatin1(test::DevService::enrolledEmail));
    ASSERT_TRUE(auth->entitlements());
    EXPECT_TRUE(auth->entitlements()->hasOfflineDrmAccess);
    EXPECT_EQ(auth->devices().size(), 1);
    EXPECT_FALSE(auth->deviceInfo().deviceFingerprint.isEmpty());
    // The cached text is parsed and compared as a model, so the order of its members does not
    // matter. Together with the missing offline line in the log it shows that the cache was
    // rewritten from an online answer.
    const auto cached = stored(keys::cachedEntitlements);
    ASSERT_TRUE(cached);
    EXPECT_EQ(EntitlementsModel::fromJson(QJsonDocument::fromJson(cached->toUtf8()).object()), *auth->entitlements());
    EXPECT_FALSE(logged(QStringLiteral("Offline DRM Mode")));
}

// Starts the app three times against an address where nothing answers, each time with less in the
// store. The cached user decides whether there is a session, and the cached entitlements only
// decide whether the session has any.
TEST_F(AuthProviderTest, WithoutTheServiceTheCachedCopiesRestoreTheSession)
{
    ASSERT_TRUE(signIn());
    // A copy and not a reference, because connectTo destroys the holder that owns the original.
    const EntitlementsModel online = *auth->entitlements();
    // Written here explicitly, so that this test does not depend on the sign-in having cached the
    // entitlements.
    QCoro::waitFor(secure.write(key(keys::cachedEntitlements), QString::fromUtf8(json(online.toJson()))));
    const QUrl nowhere = test::unreachableUrl();

    struct Case {
        const char *name;
        bool keepCachedEntitlements;
        bool keepCachedUser;
        bool restored;
    };
    // The order of the rows matters: an entry removed for one row stays removed for the following
    // ones. The third row therefore has neither copy, having lost the entitlements in the second.
    const Case cases[] = {
        {"cached user and entitlements", true, true, true},
        {"cached user only", false, true, true},
        {"no cached user", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The offline line of an earlier row would otherwise still be found in the third row,
        // which expects that none was written.
        log.clear();
        if (!c.keepCachedEntitlements)
            QCoro::waitFor(secure.remove(key(keys::cachedEntitlements)));
        if (!c.keepCachedUser)
            QCoro::waitFor(secure.remove(key(keys::cachedUser)));
        connectTo(nowhere);
        EXPECT_EQ(QCoro::waitFor(auth->checkAuthSession()), c.restored);
        EXPECT_EQ(auth->isSignedIn(), c.restored);
        // In the second row the student is signed in and the entitlements are absent, so code that
        // uses the holder must not take them for granted in a restored session.
        EXPECT_EQ(auth->entitlements().has_value(), c.keepCachedEntitlements);
        if (c.keepCachedEntitlements) {
            EXPECT_EQ(*auth->entitlements(), online);
        }
        // The device list has no cached copy to fall back on, so it stays empty in each of the
        // three offline starts.
        EXPECT_TRUE(auth->devices().isEmpty());
        // The line carries the student's name, which can only come from the cached user here.
        // Without that user there is no offline mode and no line.
        EXPECT_EQ(logged(QStringLiteral("[AuthProvider] Internet unreachable. Activated Offline DRM Mode for student "
                                        "Demo Student")),
                  c.restored);
        EXPECT_TRUE(stored(keys::authToken).has_value()) << "the token stays";
    }
}

// Shows that a request was not made by using a fault as a counter: the fault is set up with five
// uses, and each request to that path would take one.
TEST_F(AuthProviderTest, NoStoredTokenMeansNoServiceCall)
{
    // The delay of 1 ms hardly changes an answer. What matters is the count, as a single request
    // would leave 4 of the 5 uses.
    service->fault({{"path", "/api/v1/app/entitlements"}, {"delayMs", 1}, {"times", 5}});
    EXPECT_FALSE(QCoro::waitFor(auth->checkAuthSession()));
    EXPECT_FALSE(auth->isSignedIn());
    const QJsonArray faults = service->admin("GET", QStringLiteral("/admin/faults")).value("faults").toArray();
    ASSERT_EQ(faults.size(), 1);
    EXPECT_EQ(faults.at(0).toObject().value("timesLeft").toInt(), 5) << "the entitlements were never asked for";
}

// An answer that arrives with success but cannot be read is handled like an outage: the start
// falls back to the cached copies and reports offline mode.
TEST_F(AuthProviderTest, UnreadableEntitlementsAtStartMeanOfflineMode)
{
    ASSERT_TRUE(signIn());
    // The days are sent as the text "5" where a number belongs. The fault is set after the
    // sign-in, so the sign-in itself still got a readable answer and left its cached copies
    // behind.
    service->fault({{"path", "/api/v1/app/entitlements"},
                    {"body", R"({"success":true,"hasCourseAccess":true,"validity":{"daysRemaining":"5"}})"}});
    connectTo(service->baseUrl());
    EXPECT_TRUE(QCoro::waitFor(auth->checkAuthSession()));
    EXPECT_TRUE(logged(QStringLiteral("Activated Offline DRM Mode")));
    EXPECT_TRUE(auth->devices().isEmpty());
}

TEST_F(AuthProviderTest, RejectedTokenAtStartGoesOfflineAndTheNextRejectionSignsOut)
{
    ASSERT_TRUE(signIn());
    service->admin("POST", QStringLiteral("/admin/expire-tokens"), json({{"email", test::DevService::enrolledEmail}}));
    connectTo(service->baseUrl());
    ASSERT_TRUE(QCoro::waitFor(auth->checkAuthSession())) << "a 401 at start falls into offline mode";
    EXPECT_TRUE(auth->isSignedIn());
    EXPECT_FALSE(auth->errorMessage()) << "nobody was signed in when the 401 came";

    QSignalSpy signedOut(auth.get(), &AuthProvider::signedOut);
    QCoro::waitFor(auth->refreshEntitlements());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->isSignedIn(); }, 5000));
    EXPECT_EQ(signedOut.count(), 1) << "a forced sign-out is a sign-out for the holders too";
    EXPECT_EQ(auth->errorMessage(), QStringLiteral("Logged out: Your account is active on another device."));
    EXPECT_FALSE(auth->entitlements());
    EXPECT_FALSE(stored(keys::authToken)) << "every encrypted entry is removed";
    EXPECT_FALSE(stored(keys::cachedUser));
    EXPECT_EQ(auth->watermarkText(), QStringLiteral("Fallback Student"));
}

// Another way to lose the session: the service drops this device while its token is still stored.
// The device list request meets the refusal here instead of the entitlements, and the student
// reads the same message as for an expired token.
TEST_F(AuthProviderTest, RevokedDeviceSignsTheStudentOut)
{
    ASSERT_TRUE(signIn());
    // The fingerprint is this installation's own, so the device revoked is the one the test is
    // signed in from.
    service->admin("POST", QStringLiteral("/admin/revoke-device"),
                   json({{"email", test::DevService::enrolledEmail},
                         {"deviceFingerprint", auth->deviceInfo().deviceFingerprint}}));
    QCoro::waitFor(auth->loadDevices());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->isSignedIn(); }, 5000));
    EXPECT_EQ(auth->errorMessage(), QStringLiteral("Logged out: Your account is active on another device."));
}

TEST_F(AuthProviderTest, RefusedSignInsCarryTheirReason)
{
    struct Case {
        const char *name;
        QJsonObject fault; // empty: the service answers itself
        QString password;
        QString error;
    };
    const QString right = QString::fromLatin1(test::DevService::enrolledPassword);
    const Case cases[] = {
        {"wrong password", {}, QStringLiteral("wrong"), QStringLiteral("Invalid email or password")},
        {"password sent with its spaces", {}, QStringLiteral(" ") + right, QStringLiteral("Invalid email or password")},
        {"401 with an empty body", {{"status", 401}, {"body", ""}}, right, QStringLiteral("Invalid email or password")},
        {"200, success false, no text", {{"body", R"({"success":false})"}}, right, QStringLiteral("Login failed")},
        {"201 with success true",
         {{"status", 201}, {"body", R"({"success":true,"token":"t0k3n","user":{"name":"X"}})"}},
         right,
         QStringLiteral("Login failed")},
        {"message when there is no error",
         {{"status", 400}, {"body", R"({"success":false,"message":"Try later"})"}},
         right,
         QStringLiteral("Try later")},
        {"error body as JSON text",
         {{"status", 403}, {"body", R"("{\"success\":false,\"error\":\"Account locked\"}")"}},
         right,
         QStringLiteral("Account locked")},
        {"server failure with a reason",
         {{"status", 503}, {"body", R"({"success":false,"error":"Maintenance"})"}},
         right,
         QStringLiteral("Maintenance")},
        {"server failure without a reason",
         {{"status", 503}, {"body", R"({"success":false})"}},
         right,
         QStringLiteral("Login failed")},
        {"server failure that is not JSON",
         {{"status", 502}, {"body", "<html>"}},
         right,
         QStringLiteral("The server failed (HTTP 502)")},
        {"success without a token",
         {{"body", R"({"success":true,"user":{}})"}},
         right,
         QStringLiteral("The sign-in answer carries no token")},
        {"user that is not an object",
         {{"body", R"({"success":true,"token":"t0k3n","user":"Demo Student"})"}},
         right,
         QStringLiteral("Unreadable answer: \"user\" is not an object")},
        {"user with a number for a name",
         {{"body", R"({"success":true,"token":"t0k3n","user":{"name":5}})"}},
         right,
         QStringLiteral("Unreadable user: \"name\" is not text")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->clearFaults();
        if (!c.fault.isEmpty()) {
            QJsonObject fault = c.fault;
            fault.insert("path", "/api/v1/app/auth/email");
            service->fault(fault);
        }
        EXPECT_FALSE(signIn(c.password));
        EXPECT_EQ(auth->errorMessage().value_or(QString()), c.error);
        EXPECT_FALSE(auth->deviceLimitReached());
        EXPECT_FALSE(auth->isSignedIn());
        EXPECT_FALSE(auth->isLoading());
        EXPECT_FALSE(stored(keys::authToken)) << "no token is kept from a refused sign-in";
    }

    connectTo(test::unreachableUrl());
    EXPECT_FALSE(signIn());
    EXPECT_FALSE(auth->errorMessage().value_or(QString()).isEmpty());
}

TEST_F(AuthProviderTest, ThirdComputerIsRefusedUntilAnOlderOneIsUnlinked)
{
    registerOtherComputer(QStringLiteral("fp-office"));
    registerOtherComputer(QStringLiteral("fp-home"));

    ASSERT_FALSE(signIn());
    EXPECT_TRUE(auth->deviceLimitReached());
    ASSERT_EQ(auth->currentDevices().size(), 2);
    EXPECT_FALSE(auth->isSignedIn());

    const QString older = auth->currentDevices().at(0).toObject().value("id").toString();
    ASSERT_FALSE(older.isEmpty());
    EXPECT_FALSE(QCoro::waitFor(auth->unbindDevice(QStringLiteral("no-such-device"))));
    EXPECT_EQ(auth->errorMessage(), QStringLiteral("Device not found"));
    EXPECT_TRUE(auth->deviceLimitReached()) << "a failed unlink keeps the dialog's state";

    EXPECT_TRUE(QCoro::waitFor(auth->unbindDevice(older)));
    EXPECT_FALSE(auth->deviceLimitReached());
    EXPECT_FALSE(auth->isLoading());
    // The refusal is over: no "Device limit reached" (nor the failed unlink's text) is left
    // for the error box, which shows again now that the limit is lifted.
    EXPECT_FALSE(auth->errorMessage()) << auth->errorMessage().value_or(QString()).toStdString();

    ASSERT_TRUE(signIn()) << auth->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(auth->devices().size(), 2);
    EXPECT_TRUE(auth->currentDevices().isEmpty());
}

TEST_F(AuthProviderTest, SignOutForgetsTheStudentButKeepsTheMessage)
{
    QSignalSpy signedIn(auth.get(), &AuthProvider::signedIn);
    QSignalSpy signedOut(auth.get(), &AuthProvider::signedOut);
    ASSERT_TRUE(signIn());
    EXPECT_EQ(signedIn.count(), 1);
    QCoro::waitFor(secure.write(key(keys::appThemeMode), QStringLiteral("light")));
    QCoro::waitFor(auth->logout());
    EXPECT_EQ(signedOut.count(), 1) << "the holders hear of it";
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_FALSE(auth->entitlements());
    EXPECT_TRUE(auth->devices().isEmpty());
    for (const char *name :
         {keys::authToken, keys::cachedUser, keys::cachedEntitlements, keys::loginProvider, keys::appThemeMode})
        EXPECT_FALSE(stored(name)) << name;
    QCoro::waitFor(auth->logout()); // a repeated sign-out is harmless
    connectTo(service->baseUrl());
    EXPECT_FALSE(QCoro::waitFor(auth->checkAuthSession()));
}

// Runs through an online sign-in, a restored session, a refused sign-in and an offline start, then
// searches all captured lines for the token, both passwords and the fingerprint.
TEST_F(AuthProviderTest, DebugLogHoldsNoSecrets)
{
    ASSERT_TRUE(signIn());
    const QString token = stored(keys::authToken).value_or(QString());
    // An empty text is contained in every line, so an empty token would make the search below
    // meaningless.
    ASSERT_FALSE(token.isEmpty());
    connectTo(service->baseUrl());
    QCoro::waitFor(auth->checkAuthSession());
    // The refused password is long and unusual, so a match in the log can only be the password
    // itself and not a common word such as "wrong".
    EXPECT_FALSE(signIn(QStringLiteral("wrong-password-here")));
    connectTo(test::unreachableUrl());
    QCoro::waitFor(auth->checkAuthSession());
    for (const QString &line : log.lines()) {
        for (const QString &secret : {token, QString::fromLatin1(test::DevService::enrolledPassword),
                                      QStringLiteral("wrong-password-here"), auth->deviceInfo().deviceFingerprint})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

TEST_F(AuthProviderTest, LoginScreenTrimsTheFormAndRoutesEachOutcome)
{
    auto controller = std::make_unique<LoginController>();
    controller->setAuth(auth.get());
    QSignalSpy notices(controller.get(), &LoginController::notice);
    QSignalSpy signedIn(controller.get(), &LoginController::signedIn);
    QSignalSpy dialog(controller.get(), &LoginController::deviceLimitDialogRequested);
    const QString email = QString::fromLatin1(test::DevService::enrolledEmail);
    const QString password = QString::fromLatin1(test::DevService::enrolledPassword);

    for (const auto &[e, p] : {std::pair{QString(), password}, std::pair{email, QStringLiteral("  \t ")}}) {
        QCoro::waitFor(controller->_handleEmailLogin(e, p));
        ASSERT_EQ(notices.count(), 1);
        EXPECT_EQ(notices.takeFirst(),
                  (QVariantList{QStringLiteral("Please enter both email and password"), QStringLiteral("error")}));
    }
    EXPECT_FALSE(auth->errorMessage()) << "an incomplete form never reaches the service";

    QCoro::waitFor(controller->_handleEmailLogin(email, QStringLiteral("wrong")));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.takeFirst(),
              (QVariantList{QStringLiteral("Invalid email or password"), QStringLiteral("error")}));

    QCoro::waitFor(controller->_handleEmailLogin(QStringLiteral("  ") + email + QStringLiteral(" "),
                                                 QStringLiteral(" ") + password + QStringLiteral("\t")));
    EXPECT_EQ(signedIn.count(), 1) << auth->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(dialog.count(), 0);
    EXPECT_EQ(notices.count(), 0);

    // A screen that is gone when the answer comes hears nothing.
    QCoro::waitFor(auth->logout());
    auto task = controller->_handleEmailLogin(email, password);
    controller.reset();
    QCoro::waitFor(std::move(task));
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_TRUE(auth->isSignedIn());
}

TEST_F(AuthProviderTest, DeviceLimitDialogUnlinksAndAsksForANewSignIn)
{
    registerOtherComputer(QStringLiteral("fp-office"));
    registerOtherComputer(QStringLiteral("fp-home"));
    LoginController controller;
    controller.setAuth(auth.get());
    QSignalSpy notices(&controller, &LoginController::notice);
    QSignalSpy dialog(&controller, &LoginController::deviceLimitDialogRequested);

    QCoro::waitFor(controller._handleEmailLogin(QString::fromLatin1(test::DevService::enrolledEmail),
                                                QString::fromLatin1(test::DevService::enrolledPassword)));
    ASSERT_EQ(dialog.count(), 1);
    EXPECT_EQ(notices.count(), 0) << "the dialog speaks instead of a notice";

    QCoro::waitFor(controller._unlinkFromDialog(QStringLiteral("")));
    EXPECT_EQ(notices.count(), 0) << "a failed unlink shows nothing";
    EXPECT_TRUE(auth->deviceLimitReached());

    QCoro::waitFor(controller._unlinkFromDialog(auth->currentDevices().at(1).toObject().value("id").toString()));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.takeFirst(),
              (QVariantList{QStringLiteral("Device unlinked. Please log in again."), QStringLiteral("success")}));
    EXPECT_FALSE(auth->isSignedIn()) << "nothing is retried automatically";
    // What the screen's error box reads: nothing, under the green notice.
    EXPECT_FALSE(auth->deviceLimitReached());
    EXPECT_EQ(auth->property("errorMessage").toString(), QString());

    // A later failure shows in the box again.
    QCoro::waitFor(controller._handleEmailLogin(QString::fromLatin1(test::DevService::enrolledEmail),
                                                QStringLiteral("not-the-password")));
    EXPECT_EQ(auth->property("errorMessage").toString(), QStringLiteral("Invalid email or password"));
    EXPECT_FALSE(auth->deviceLimitReached());
}

// Follows the cached entitlements through a sign-in, a refresh and two offline starts. The offline
// flag tells whether the current state rests on an answer of the service or on the cached copy.
TEST_F(AuthProviderTest, EveryEntitlementsAnswerIsKeptForAnOfflineStart)
{
    // Reads and parses the store anew on each call. A missing entry gives nullopt, which cannot
    // equal the holder's value, since the test first asserts that the holder has one.
    const auto cached = [&]() -> std::optional<EntitlementsModel> {
        const auto text = stored(keys::cachedEntitlements);
        if (!text)
            return std::nullopt;
        return EntitlementsModel::fromJson(QJsonDocument::fromJson(text->toUtf8()).object());
    };
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(auth->entitlements());
    EXPECT_FALSE(auth->isOffline());
    EXPECT_EQ(cached(), auth->entitlements()) << "a sign-in keeps what it read";

    // The service now says 7 days, so the refreshed answer can be told from the one cached at
    // sign-in. The same 7 has to come back in the offline start below.
    service->admin("POST", QStringLiteral("/admin/entitlements"),
                   json({{"email", test::DevService::enrolledEmail}, {"daysRemaining", 7}}));
    QCoro::waitFor(auth->refreshEntitlements());
    ASSERT_EQ(auth->entitlements()->validity.daysRemaining, 7);
    EXPECT_EQ(cached(), auth->entitlements()) << "so does a refresh";

    // Without the service the next start runs offline, enrolled as the last answer said.
    connectTo(test::unreachableUrl());
    ASSERT_TRUE(QCoro::waitFor(auth->checkAuthSession()));
    EXPECT_TRUE(auth->isOffline());
    EXPECT_TRUE(auth->isEnrolled());
    EXPECT_EQ(auth->entitlements()->validity.daysRemaining, 7);

    // A start the service cannot answer is offline until an answer comes.
    connectTo(service->baseUrl());
    // The fault serves one request only: the start uses it up, and the refresh after it gets a
    // real answer and ends the offline state.
    service->fault({{"path", "/api/v1/app/entitlements"}, {"status", 503}, {"times", 1}});
    ASSERT_TRUE(QCoro::waitFor(auth->checkAuthSession()));
    EXPECT_TRUE(auth->isOffline());
    QCoro::waitFor(auth->refreshEntitlements());
    EXPECT_FALSE(auth->isOffline());
    EXPECT_TRUE(auth->isEnrolled());
}

// Guards against a late answer that writes into a session already closed. The entitlements are the
// delicate case, because they would also be put back into the store that the sign-out has just
// emptied.
TEST_F(AuthProviderTest, AnswersForAStudentWhoSignedOutAreDropped)
{
    ASSERT_TRUE(signIn());
    // Both answers are on their way when the student signs out.
    service->fault({{"path", "/api/v1/app/entitlements"}, {"delayMs", 1500}, {"times", 1}});
    service->fault({{"path", "/api/v1/app/devices"}, {"delayMs", 1500}, {"times", 1}});
    // Both requests start with the call and are held back by 1500 ms on the service, so the
    // sign-out below overtakes them. The tasks are kept and awaited afterwards, so that the checks
    // run only when both have finished.
    auto refresh = auth->refreshEntitlements();
    auto devicesLoad = auth->loadDevices();
    QCoro::waitFor(auth->logout());
    QCoro::waitFor(std::move(refresh));
    QCoro::waitFor(std::move(devicesLoad));
    EXPECT_FALSE(auth->entitlements());
    EXPECT_TRUE(auth->devices().isEmpty());
    EXPECT_FALSE(stored(keys::cachedEntitlements)) << "nothing of theirs is stored for the next student";
}

// The token is still valid and the service reachable, yet the missing cached user is enough to
// refuse the session. A start therefore needs both entries.
TEST_F(AuthProviderTest, StoredTokenWithoutItsStudentIsNoSession)
{
    ASSERT_TRUE(signIn());
    QCoro::waitFor(secure.remove(key(keys::cachedUser)));
    connectTo(service->baseUrl());
    EXPECT_FALSE(QCoro::waitFor(auth->checkAuthSession()));
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_TRUE(stored(keys::authToken).has_value()) << "only a sign-out removes the token";
}

TEST_F(AuthProviderTest, RealSignInWithAMalformedUserLeavesNoSessionBehind)
{
    // The service's own answer, its token valid, with a user that cannot be read.
    service->fault(
        {{"path", "/api/v1/app/auth/email"}, {"setMembers", QJsonObject{{"user", "Demo Student"}}}, {"times", 1}});
    EXPECT_FALSE(signIn());
    EXPECT_EQ(auth->errorMessage(), QStringLiteral("Unreadable answer: \"user\" is not an object"));
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_FALSE(stored(keys::authToken)) << "the token is stored only with a whole answer";
    EXPECT_FALSE(stored(keys::cachedUser));

    connectTo(service->baseUrl());
    EXPECT_FALSE(QCoro::waitFor(auth->checkAuthSession())) << "the next start restores no session";
    EXPECT_FALSE(auth->isSignedIn());
    ASSERT_TRUE(signIn()) << "a whole answer signs in as before";
    EXPECT_EQ(auth->userName(), QStringLiteral("Demo Student"));
}
