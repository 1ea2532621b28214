// Google sign-in through the browser against the development service's Google stand-in, over
// real HTTP. The browser is played by a small client that opens the consent address and
// follows its redirect to the app's loopback listener, as a browser would.
#include "account/AuthProvider.h"
#include "account/DesktopAuthService.h"
#include "account/LoginController.h"
#include "core/ApiService.h"
#include "core/StorageKeys.h"
#include "core/NetworkAccess.h"
#include "platform/SystemServices.h"
#include "support/DevService.h"
#include "support/LogCapture.h"
#include "support/TempSecureStore.h"

#include <QCoroNetworkReply>
#include <QCoroAbstractSocket>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <functional>
#include <gtest/gtest.h>

using namespace lumivesta;
using namespace std::chrono_literals;

namespace {

// Drives the desktop Google sign-in from the consent address to the page the browser ends on and,
// in the session tests, on through AuthProvider and LoginController to the stored keys. A test
// sets the consent answer, the faults and the browser's script, then blocks on the sign-in. The
// sign-in calls open(), which starts a coroutine on the same event loop, so browser and listener
// take turns while the test waits. After a success the browser's last request stays unanswered
// until the result's page is finished or its limit runs out. Answers and faults live in the
// service, so they are reset around each test, and the browser must be idle before the objects it
// talks to are destroyed.
constexpr auto kClientId = "100000000001-lumivestadevservicedesktopclient.apps.googleusercontent.com";
constexpr auto kClientSecret = "GOCSPX-0123456789abcdef0123456789ab";
// The headings are looked for as substrings of the response body in UTF-8, so new wording on the
// pages has to be followed here.
const QString kSuccessHeading = QStringLiteral("Sign In Successful");
const QString kFailureHeading = QStringLiteral("Sign In Notice");
const QString kRelayHeading = QStringLiteral("Connecting Lumivesta...");
const QString kForeignAnswer = QStringLiteral("does not belong to the sign-in the app started");
// Compared whole with the result's error, the session's error message and the notice, so the three
// have to agree to the letter.
const QString kTimeout = QStringLiteral("Google Sign-In timed out. Please try again or log in with Email.");

// The system browser: opens an address and follows redirects, or runs a script of its own
// visits. Every page it was shown is kept.
class TestBrowser : public UrlOpener {
public:
    // What one request came to, copied out of the reply before the reply is released, so a test
    // can still look at it later.
    struct Visit {
        QUrl url; // where the request went last (after redirects)
        int status = 0;
        QByteArray body;
        QUrl location; // a redirect not followed
        // A request that is dropped without an answer shows here. Its status is then 0, because a
        // missing status attribute converts to 0, and its body is empty.
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
    };
    using Script = std::function<QCoro::Task<>(TestBrowser *browser, QUrl address)>;

    TestBrowser() { setUpNetworkAccess(m_network); }

    // The address is recorded before the refusal is decided, so a test with opens set to false can
    // still read the listener's port from it. The task that run() returns is dropped: the
    // coroutine goes on from the event loop, and m_running is what tells a test that it has ended.
    bool open(const QUrl &url) override
    {
        opened.append(url);
        if (!opens)
            return false;
        // Counted before run() is called, because a QCoro task starts at once: a script that never
        // suspends would reach its decrement before open() returns.
        ++m_running;
        run(this, url, script);
        return true;
    }

    // The address is taken by value because the coroutine outlives the caller's expression. Visits
    // are appended in the order in which they end, not in which they start, so two running side by
    // side may be listed the other way round.
    QCoro::Task<Visit> visit(QUrl url, bool followRedirects = true)
    {
        QNetworkRequest request(url);
        // With the manual policy a redirect ends the request: the reply keeps its 3xx status and
        // names the target in its Location header, which consent() needs to get the app's callback
        // without calling it.
        if (!followRedirects)
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        co_await qCoro(reply).waitForFinished();
        Visit v;
        v.url = reply->url();
        v.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        v.body = reply->readAll();
        v.location = reply->header(QNetworkRequest::LocationHeader).toUrl();
        v.error = reply->error();
        // Everything needed has been copied by now. Deletion is left to the event loop because the
        // coroutine may have been resumed from one of the reply's own signals.
        reply->deleteLater();
        visits.append(v);
        co_return v;
    }

    // The consent page's redirect to the app, not yet followed.
    QCoro::Task<QUrl> consent(QUrl address)
    {
        const Visit v = co_await visit(address, false);
        // An EXPECT and not an ASSERT: gtest's fatal checks contain a plain return, which a
        // coroutine does not allow. If the check fails, the script goes on with whatever location
        // there was.
        EXPECT_EQ(v.status, 302) << v.body.toStdString();
        co_return v.location;
    }

    // True only when each coroutine begun by open() has run to its end, so the last page is in
    // visits by then.
    bool idle() const { return m_running == 0; }

    bool opens = true;
    Script script; // none: follow the address and its redirects
    // Grows by one with each call of open(), refused ones too. The tests clear visits between
    // rounds but not this list, so last() is the address of the latest sign-in.
    QList<QUrl> opened;
    QList<Visit> visits;

private:
    // Static, with the script taken by value, so the copy lies in the coroutine's own frame. A
    // script that is itself a lambda coroutine reads its captures from that copy while suspended,
    // so a test may replace or clear the browser's script in the meantime.
    static QCoro::Task<> run(TestBrowser *self, QUrl url, Script script)
    {
        if (script)
            co_await script(self, url);
        else
            co_await self->visit(url);
        // Comes after the last co_await, so the count drops only when the script's final visit has
        // been read and stored.
        --self->m_running;
    }

    // A manager of the browser's own. A test that counts the requests on the manager given to the
    // sign-in therefore sees none of the browser's.
    QNetworkAccessManager m_network;
    int m_running = 0;
};

// Decodes fully, so a redirect address written with %3A and %2F comes back with its colon and
// slashes. A missing parameter gives an empty string, and of a repeated one the first value is
// taken.
QString param(const QUrl &url, const char *name)
{
    return QUrlQuery(url).queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

// The app's listener as named in the consent address, with path and query.
QUrl listener(const QUrl &address, const QString &pathAndQuery)
{
    return QUrl(param(address, "redirect_uri") + pathAndQuery);
}

// The redirect's query with one parameter changed (an empty value removes it).
QUrl withParam(QUrl url, const QString &name, const QString &value)
{
    QUrlQuery query(url);
    // Removes each item of that name, so the result carries it once at most, moved to the end of
    // the query. A query that names a parameter twice has to be built by hand, as the test of
    // foreign answers does.
    query.removeAllQueryItems(name);
    if (!value.isEmpty())
        query.addQueryItem(name, value);
    url.setQuery(query);
    return url;
}

// True only for an outright refusal. A connection that succeeds and one that runs into the 5 s
// limit both give false, so a slow port is not taken for a closed one. The wait does not run the
// event loop, so a sign-in cannot move on during the check; a port that still listens is connected
// by the system without the app's help.
bool refusesConnections(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    probe.waitForConnected(5000);
    return probe.error() == QAbstractSocket::ConnectionRefusedError;
}

class GoogleSignInTest : public test::DevServiceSuite<GoogleSignInTest> {
public:
    // The secret passed here has to be the one settings() sends, or the token exchange is refused,
    // which the wrong-secret part of a later test provokes on purpose.
    static QStringList serviceArguments()
    {
        return {QStringLiteral("--no-media"), QStringLiteral("--google-client-secret"), QLatin1String(kClientSecret)};
    }

protected:
    // Readiness comes first because the calls after it talk to the service. Faults are cleared and
    // the answer set to "allow", so a test starts from a consent that succeeds and states only
    // where it differs.
    void SetUp() override
    {
        ASSERT_TRUE(service->ready());
        service->clearFaults();
        answerAs(QStringLiteral("allow"));
        setUpNetworkAccess(network);
    }
    void TearDown() override
    {
        // The coroutine holds a pointer to the browser, a member of this fixture, so it has to end
        // before the fixture goes. It may also still be reading from the listener, so auth is
        // destroyed after this wait and not before.
        EXPECT_TRUE(QTest::qWaitFor([this] { return browser.idle(); }, 30000));
        auth.reset();
        service->admin("DELETE", QStringLiteral("/admin/google/answer"));
        service->clearFaults();
        // Replies released with deleteLater() wait for an event loop that may not come round again
        // in this test. This carries those deletions out now, while the network managers still
        // exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The stand-in's pre-chosen answer to every consent page.
    void answerAs(const QString &answer)
    {
        // The tests use "allow", "deny" and "never"; with the last one the sign-in gets no
        // redirect. The choice holds until it is replaced or TearDown deletes it, so a loop over
        // cases sets it anew in each round. The e-mail is the enrolled student's here; allowAs()
        // in the session fixture picks another.
        const QJsonObject body{{"answer", answer}, {"email", test::DevService::enrolledEmail}};
        service->admin("POST", QStringLiteral("/admin/google/answer"), QJsonDocument(body).toJson());
    }

    // Built afresh for each caller, so a test can shorten a limit or spoil the secret in its own
    // copy. Limits not set by a test keep the defaults of Settings.
    DesktopAuthService::Settings settings() const
    {
        DesktopAuthService::Settings s;
        s.authorizationEndpoint = QUrl(service->baseUrl().toString() + QStringLiteral("/oauth/authorize"));
        s.tokenEndpoint = QUrl(service->baseUrl().toString() + QStringLiteral("/oauth/token"));
        s.clientId = QLatin1String(kClientId);
        s.clientSecret = QLatin1String(kClientSecret);
        return s;
    }

    DesktopAuthResult signIn(const DesktopAuthService::Settings &s)
    {
        // The service outlives the sign-in: the browser is still reading its last page.
        auth = std::make_unique<DesktopAuthService>(s, &browser, network);
        // waitFor() runs an event loop until the sign-in ends. That loop also carries the
        // browser's coroutine and the listener, which is why one thread can play both sides.
        return QCoro::waitFor(auth->signInWithGoogle());
    }
    DesktopAuthResult signIn() { return signIn(settings()); }

    // The app tells the browser what the sign-in came to, and the browser shows it.
    TestBrowser::Visit pageAfter(const DesktopAuthResult &result,
                                 GoogleSignInPage::Outcome outcome = GoogleSignInPage::Outcome::SignedIn)
    {
        // The result is checked twice: EXPECT records a missing page but does not leave the
        // function, which has to return a Visit, so the condition below keeps the null page from
        // being used.
        EXPECT_TRUE(result.page) << "the browser waits for the app";
        if (result.page)
            result.page->finish(outcome);
        return lastPage();
    }

    // The last page the browser was shown, once it has finished reading it.
    TestBrowser::Visit lastPage()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return browser.idle(); }, 30000));
        // With no visit recorded an empty Visit is returned. Its status 0 and empty body make the
        // caller's checks fail with a message instead of reading past the list.
        return browser.visits.isEmpty() ? TestBrowser::Visit() : browser.visits.last();
    }

    // Read from the address the browser was given, so the port is still known after the listener
    // has closed, which is when most callers ask for it. It is 0 when no browser was opened.
    quint16 listenerPort() const
    {
        return browser.opened.isEmpty() ? 0 : quint16(QUrl(param(browser.opened.last(), "redirect_uri")).port());
    }

    QNetworkAccessManager network;
    TestBrowser browser;
    // Declared after the browser and the network manager it is given, so if it is still set when
    // the fixture is destroyed, it goes before them.
    std::unique_ptr<DesktopAuthService> auth;
};

TEST_F(GoogleSignInTest, ConsentGivesTokensThroughTheSafeFormAndClosesTheListener)
{
    // Made before the sign-in starts, so the line about the listener's address and anything logged
    // during the exchange are caught.
    test::LogCapture log;
    const DesktopAuthResult result = signIn();
    ASSERT_TRUE(result.success) << result.error.value_or(QString()).toStdString();
    ASSERT_TRUE(result.idToken);
    // A signed JWT is three base64url parts, header, claims and signature, joined by two dots.
    EXPECT_EQ(result.idToken->count(QLatin1Char('.')), 2) << "a signed JWT";
    EXPECT_FALSE(result.accessToken.value_or(QString()).isEmpty());
    EXPECT_FALSE(result.error);

    ASSERT_EQ(browser.opened.size(), 1);
    const QUrl address = browser.opened.first();
    EXPECT_TRUE(address.toString().startsWith(settings().authorizationEndpoint.toString() + QLatin1Char('?')));
    EXPECT_EQ(param(address, "client_id"), QLatin1String(kClientId));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+$"))
                    .match(param(address, "redirect_uri"))
                    .hasMatch())
        << param(address, "redirect_uri").toStdString();
    EXPECT_EQ(param(address, "response_type"), QStringLiteral("code"));
    EXPECT_EQ(param(address, "scope"), QStringLiteral("email profile openid"));
    EXPECT_EQ(param(address, "prompt"), QStringLiteral("select_account"));
    EXPECT_EQ(param(address, "code_challenge_method"), QStringLiteral("S256"));
    // The S256 challenge is a SHA-256 hash of 32 bytes. Its 256 bits at 6 bits a character need 43
    // characters of base64url without padding.
    EXPECT_EQ(param(address, "code_challenge").size(), 43);
    // At least 128 random bits, written in base64url.
    const QString state = param(address, "state");
    // 128 bits at 6 bits a character come to 21.3, so 22 characters is the least that can hold
    // them.
    EXPECT_GE(state.size(), 22);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(state).hasMatch()) << state.toStdString();

    // Until the app says how the sign-in ended, the browser is kept waiting.
    QTest::qWait(200);
    EXPECT_FALSE(browser.idle());
    const TestBrowser::Visit page = pageAfter(result);
    EXPECT_EQ(page.status, 200);
    // The port tells the listener's page from the consent page, which another server answers.
    EXPECT_EQ(page.url.port(), listenerPort());
    EXPECT_TRUE(page.body.contains(kSuccessHeading.toUtf8())) << page.body.toStdString();
    EXPECT_TRUE(page.body.contains("Authentication successful! You can return to Lumivesta App."));
    EXPECT_TRUE(refusesConnections(listenerPort())) << "the listener is closed once the result is back";

    EXPECT_TRUE(
        log.contains(QStringLiteral("[DesktopAuthService] Listening on http://127.0.0.1:%1 for Google OAuth callback")
                         .arg(listenerPort())));
    const QString code = param(page.url, "code");
    // Fatal because of the loop below: every string contains the empty string, so an empty code
    // would make each log line look like a leak.
    ASSERT_FALSE(code.isEmpty());
    for (const QString &line : log.lines()) {
        for (const QString &secret : {QString::fromLatin1(kClientSecret), *result.idToken, *result.accessToken, code})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }

    // A second sign-in has a state and a challenge of its own.
    browser.visits.clear();
    // A new service is built for this call, so it has a listener of its own. The list of opened
    // addresses was not cleared, and the new address is its second entry.
    ASSERT_TRUE(signIn().success);
    ASSERT_EQ(browser.opened.size(), 2);
    EXPECT_NE(param(browser.opened[1], "state"), state);
    EXPECT_NE(param(browser.opened[1], "code_challenge"), param(address, "code_challenge"));
}

TEST_F(GoogleSignInTest, RefusalShowsTheEscapedReasonAndEndsTheSignIn)
{
    struct Case {
        const char *name;
        const char *answer; // the stand-in's answer to the consent page
        QString error;      // sent back by the browser instead, when set
        QString shown;      // on the page
    };
    // Holds the characters that escaping changes: "<script>" must arrive as "&lt;script&gt;" and
    // "&more" as "&amp;more", so the raw and the escaped text cannot be mistaken for each other.
    const QString markup = QStringLiteral("<script>alert('x')</script>&more");
    const Case cases[] = {
        // Google's code for it is no word of the student's.
        {"consent refused", "deny", {}, QStringLiteral("Google sign-in was cancelled.")},
        {"markup in the reason", "never", markup, QStringLiteral("Authentication cancelled or failed: ") + markup},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answerAs(QLatin1String(c.answer));
        browser.visits.clear();
        // The script of one round would otherwise stay for the next, and a case without an error
        // of its own relies on following the real consent address.
        browser.script = nullptr;
        if (!c.error.isEmpty()) {
            // The error is captured by value and the script copied into the browser's coroutine,
            // so nothing in it refers to the loop's variables. It goes straight to the listener
            // and never opens the consent address.
            browser.script = [error = c.error](TestBrowser *b, QUrl address) -> QCoro::Task<> {
                const QString state = param(address, "state");
                QUrl callback = listener(address, QStringLiteral("/"));
                // The state has to be sent along: an error without it counts as the answer of
                // another sign-in and is refused without ending this one.
                callback = withParam(withParam(callback, QStringLiteral("error"), error), QStringLiteral("state"),
                                     state);
                co_await b->visit(callback);
            };
        }
        // The result carries the raw code, while the page shows words made from it. For "deny"
        // that is access_denied in the result and a sentence about cancelling on the page.
        const QString expected = c.error.isEmpty() ? QStringLiteral("access_denied") : c.error;
        const DesktopAuthResult result = signIn();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.value_or(QString()), expected);
        EXPECT_FALSE(result.idToken);

        const TestBrowser::Visit page = lastPage();
        EXPECT_EQ(page.status, 200);
        EXPECT_TRUE(page.body.contains(kFailureHeading.toUtf8())) << page.body.toStdString();
        const QString &shown = c.shown;
        EXPECT_TRUE(page.body.contains(shown.toHtmlEscaped().toUtf8())) << page.body.toStdString();
        EXPECT_FALSE(page.body.contains("access_denied")) << page.body.toStdString();
        // Skipped when the text has nothing to escape, as in the first case: the escaped and the
        // raw form are then the same, and this check would contradict the one above that the text
        // is shown.
        if (shown.toHtmlEscaped() != shown)
            EXPECT_FALSE(page.body.contains(shown.toUtf8())) << "the reason is shown as text, never as markup";
        EXPECT_TRUE(refusesConnections(listenerPort()));
    }
}

TEST_F(GoogleSignInTest, AnswersOfAnotherSignInAreRefusedAndTheRightOneStillSucceeds)
{
    // Takes the real redirect first, then sends variants of it one after another. The state with
    // its last character cut off shows that a matching beginning is not enough. Errors and tokens
    // need the right state just as a code does, on "/" as well as on "/callback".
    browser.script = [](TestBrowser *b, QUrl address) -> QCoro::Task<> {
        const QUrl redirect = co_await b->consent(address);
        const QString state = QStringLiteral("state");
        // Each carries this sign-in's real code where it has one: a refused answer must not
        // spend it.
        const QList<QUrl> foreign{
            withParam(redirect, state, QStringLiteral("wrong-state-value-of-another-tab")),
            withParam(redirect, state, QString()),
            withParam(redirect, state, param(redirect, "state").chopped(1)),
            listener(address, QStringLiteral("/?error=access_denied")),
            listener(address, QStringLiteral("/?id_token=forged.id.token&access_token=forged")),
            listener(address, QStringLiteral("/callback?id_token=forged.id.token&state=wrong")),
        };
        // The right state and another one: a query that names it twice has no one state.
        QUrl twice = redirect;
        QUrlQuery both(twice);
        both.addQueryItem(state, QStringLiteral("wrong-state-value-of-another-tab"));
        twice.setQuery(both);
        // Refusals must be answered at once. The test is still blocked in signIn() and cannot
        // finish a page before the right answer has been accepted, and that one is sent last.
        const TestBrowser::Visit named = co_await b->visit(twice);
        EXPECT_TRUE(named.body.contains(kForeignAnswer.toUtf8())) << named.body.toStdString();
        for (const QUrl &url : foreign) {
            const TestBrowser::Visit page = co_await b->visit(url);
            EXPECT_TRUE(page.body.contains(kForeignAnswer.toUtf8())) << url.toString().toStdString();
            EXPECT_TRUE(page.body.contains(kFailureHeading.toUtf8()));
        }
        // The untouched redirect comes last and still has to work, which proves that none of the
        // refused answers spent the code or ended the sign-in. This visit stays open until
        // pageAfter() finishes the page.
        co_await b->visit(redirect);
    };
    const DesktopAuthResult result = signIn();
    ASSERT_TRUE(result.success) << result.error.value_or(QString()).toStdString();
    EXPECT_NE(result.idToken.value_or(QString()), QStringLiteral("forged.id.token"));
    EXPECT_TRUE(pageAfter(result).body.contains(kSuccessHeading.toUtf8()));
}

// The browser sends the answer twice (a retry, a reload while the code is exchanged): the
// first is completed and its page says so, the second is refused without spending the code.
TEST_F(GoogleSignInTest, AnAnswerSentTwiceIsCompletedOnce)
{
    // Holds the token exchange for 1.5 s, once, so the second copy of the answer arrives while the
    // first is still being exchanged.
    service->fault(QJsonObject{{"path", "/oauth/token"}, {"delayMs", 1500}, {"times", 1}});
    TestBrowser::Visit first, second;
    browser.script = [&](TestBrowser *b, QUrl address) -> QCoro::Task<> {
        const QUrl redirect = co_await b->consent(address);
        // QCoro tasks start when they are called, so both requests are on their way before either
        // is awaited. The loser is answered during the exchange; the winner's page waits until the
        // test finishes it after signIn() has returned.
        auto winner = b->visit(redirect);
        auto loser = b->visit(redirect);
        second = co_await std::move(loser);
        first = co_await std::move(winner);
    };
    const DesktopAuthResult result = signIn();
    ASSERT_TRUE(result.success) << result.error.value_or(QString()).toStdString();
    // Called for the wait as much as for the finish: first and second are written by the script,
    // and the winner's page is stored only at its very end.
    pageAfter(result);
    EXPECT_TRUE(first.body.contains(kSuccessHeading.toUtf8())) << first.body.toStdString();
    EXPECT_TRUE(second.body.contains("already being completed")) << second.body.toStdString();
}

TEST_F(GoogleSignInTest, OtherPathsGetTheRelayPageAndTheSignInGoesOn)
{
    // These requests hold no answer: either the path is not one for answers, or the query has no
    // code, error or token. They get the relay page at once, unlike an answer with a wrong state,
    // which gets the notice.
    browser.script = [](TestBrowser *b, QUrl address) -> QCoro::Task<> {
        const QUrl redirect = co_await b->consent(address);
        const QList<QUrl> others{
            listener(address, QStringLiteral("/favicon.ico")),
            // The real answer on another path is no answer: its code must stay unspent.
            listener(address, QStringLiteral("/favicon.ico?") + redirect.query()),
            listener(address, QStringLiteral("/")),
            listener(address, QStringLiteral("/?scope=email")),
        };
        for (const QUrl &url : others) {
            const TestBrowser::Visit page = co_await b->visit(url);
            EXPECT_EQ(page.status, 200);
            EXPECT_TRUE(page.body.contains(kRelayHeading.toUtf8())) << url.toString().toStdString();
            EXPECT_TRUE(page.body.contains("Completing secure authentication with Google"));
            // A browser keeps an address's fragment to itself and does not send it to the server,
            // so the page needs a script to pass on what stands there.
            EXPECT_TRUE(page.body.contains("<script>"));
        }
        co_await b->visit(redirect);
    };
    const DesktopAuthResult result = signIn();
    ASSERT_TRUE(result.success) << result.error.value_or(QString()).toStdString();
    EXPECT_TRUE(pageAfter(result).body.contains(kSuccessHeading.toUtf8()));
}

// What the listener answers to bytes sent as they stand, until it closes the connection.
QCoro::Task<QByteArray> rawExchange(quint16 port, QByteArray request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The marker text cannot pass for an HTTP status line, so the caller's check fails and prints
    // the cause.
    if (!co_await qCoro(socket).waitForConnected(5000))
        co_return QByteArray("not connected");
    socket.write(request);
    QByteArray answer;
    // Both conditions are needed: bytes may still be buffered after the listener has closed, and
    // an open connection may have nothing to read yet. A silent listener ends the loop after 5 s
    // with what has arrived so far.
    while (socket.bytesAvailable() || socket.state() == QAbstractSocket::ConnectedState) {
        if (!socket.bytesAvailable() && !co_await qCoro(socket).waitForReadyRead(5000))
            break;
        answer += socket.readAll();
    }
    co_return answer;
}

TEST_F(GoogleSignInTest, MalformedRequestsAreRefusedAndTheSignInGoesOn)
{
    browser.script = [](TestBrowser *b, QUrl address) -> QCoro::Task<> {
        const QUrl redirect = co_await b->consent(address);
        const quint16 port = quint16(redirect.port());
        // Carries the real code and state, encoded as they must stand on the request line. A
        // malformed request accepted by mistake would therefore complete the sign-in and take the
        // code from the proper visit at the end.
        const QByteArray target = "/?" + redirect.query(QUrl::FullyEncoded).toLatin1();
        QByteArray manyHeaders = "GET " + target + " HTTP/1.1\r\n";
        // 65 lines of 15 or 16 bytes are about 1 KB in all, far less than the 9000 characters used
        // to make a head too long, so this request is refused for the number of its headers and
        // not for its size.
        for (int i = 0; i < 65; ++i)
            manyHeaders += "X-Filler-" + QByteArray::number(i) + ": 1\r\n";
        const QList<QByteArray> malformed{
            "GET " + target + " HTTP/1.1\nHost: 127.0.0.1\n\n",                             // bare line feeds
            "GET " + target + " HTTP/1.1\r\nX-Long: " + QByteArray(9000, 'a') + "\r\n\r\n", // head too long
            manyHeaders + "\r\n",                                                           // too many headers
            "GET " + target + " HTTP/1.1\r\nX-A: 1\r\n folded\r\n\r\n",                     // folded header line
            "GET " + target + " HTTP/2.0\r\n\r\n",                                          // unknown version
        };
        for (const QByteArray &request : malformed) {
            // A raw socket is used because a network manager writes well-formed requests and would
            // not send bare line feeds or a folded header.
            const QByteArray answer = co_await rawExchange(port, request);
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.left(200).toStdString();
        }
        co_await b->visit(redirect);
    };
    const DesktopAuthResult result = signIn();
    ASSERT_TRUE(result.success) << result.error.value_or(QString()).toStdString();
    EXPECT_TRUE(pageAfter(result).body.contains(kSuccessHeading.toUtf8()));
}

// The test browser runs no scripts, so the request that the relay page would make is built by
// hand. The made-up tokens come back in the result as they were sent, which shows that this way in
// does not pass through the code exchange.
TEST_F(GoogleSignInTest, TokensRelayedFromTheAddressFragmentSignIn)
{
    browser.script = [](TestBrowser *b, QUrl address) -> QCoro::Task<> {
        QUrl relayed = listener(address, QStringLiteral("/callback"));
        relayed = withParam(relayed, QStringLiteral("id_token"), QStringLiteral("header.claims.signature"));
        relayed = withParam(relayed, QStringLiteral("access_token"), QStringLiteral("relayed-access"));
        // Without this sign-in's state the same request would be refused, as the "/callback" entry
        // among the foreign answers is.
        relayed = withParam(relayed, QStringLiteral("state"), param(address, "state"));
        co_await b->visit(relayed);
    };
    const DesktopAuthResult result = signIn();
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.idToken.value_or(QString()), QStringLiteral("header.claims.signature"));
    EXPECT_EQ(result.accessToken.value_or(QString()), QStringLiteral("relayed-access"));
    EXPECT_TRUE(pageAfter(result).body.contains(kSuccessHeading.toUtf8()));
}

TEST_F(GoogleSignInTest, TokenAnswerWithoutIdTokenGivesItsReason)
{
    struct Case {
        QJsonObject members; // written over the token endpoint's real answer
        QString reason;      // on the page
        QString error;       // in the result
    };
    const QString fallback = QStringLiteral("Failed to exchange authorization code for tokens.");
    // The cases give the order of choice: the description if there is one, else the error code,
    // else the fallback. Empty strings count as missing. The page does not use the fallback, so
    // its reason is then empty.
    const Case cases[] = {
        {{{"id_token", QJsonValue::Null}, {"error", "server_error"}, {"error_description", "Tokens withheld."}},
         QStringLiteral("Tokens withheld."),
         QStringLiteral("Tokens withheld.")},
        {{{"id_token", QJsonValue::Null}, {"error", "server_error"}},
         QStringLiteral("server_error"),
         QStringLiteral("server_error")},
        {{{"id_token", ""}, {"error", ""}, {"error_description", ""}}, QString(), fallback},
        {{{"id_token", QJsonValue::Null}}, QString(), fallback},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.members).toJson(QJsonDocument::Compact).toStdString());
        // The fault below has no "times", so it stays until cleared and would otherwise still be
        // there in the next round.
        service->clearFaults();
        service->fault({{"path", "/oauth/token"}, {"setMembers", c.members}});
        browser.visits.clear();
        const DesktopAuthResult result = signIn();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.value_or(QString()), c.error);
        const TestBrowser::Visit page = lastPage();
        EXPECT_TRUE(page.body.contains(kFailureHeading.toUtf8()));
        // The closing tag is part of the pattern, so the reason must end the sentence. An empty
        // reason has to give the colon, the space and the tag directly.
        EXPECT_TRUE(
            page.body.contains(QStringLiteral("Could not obtain tokens from Google: %1</p>").arg(c.reason).toUtf8()))
            << page.body.toStdString();
    }

    // Google's own refusal reaches the student in its words: here a wrong client secret.
    service->clearFaults();
    DesktopAuthService::Settings wrongSecret = settings();
    wrongSecret.clientSecret = QStringLiteral("GOCSPX-not-the-secret");
    const DesktopAuthResult refused = signIn(wrongSecret);
    EXPECT_FALSE(refused.success);
    // A result without an error also fails here, since value_or() turns it into the fallback it is
    // compared with.
    EXPECT_FALSE(refused.error.value_or(fallback) == fallback) << refused.error.value_or(QString()).toStdString();
}

TEST_F(GoogleSignInTest, TokenEndpointThatNeverAnswersEndsAtItsLimit)
{
    service->fault({{"path", "/oauth/token"}, {"delayMs", 60000}});
    DesktopAuthService::Settings s = settings();
    // Far below the 60 s delay, so only this limit can end the request. It is named in the texts
    // in seconds: 500 ms becomes "0.5 s". Result and page begin differently but give the same
    // reason.
    s.tokenLimit = 500ms;
    const DesktopAuthResult result = signIn(s);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.value_or(QString()),
              QStringLiteral("Token exchange request failed: Google did not answer within 0.5 s"));
    const TestBrowser::Visit page = lastPage();
    EXPECT_TRUE(page.body.contains("Error communicating with Google: Google did not answer within 0.5 s"))
        << page.body.toStdString();
    EXPECT_TRUE(refusesConnections(listenerPort()));
}

TEST_F(GoogleSignInTest, TheWaitsEndAbandonsATokenRequestStillRunning)
{
    service->fault({{"path", "/oauth/token"}, {"delayMs", 60000}});
    DesktopAuthService::Settings s = settings();
    // This limit covers the whole wait, the token exchange included. The error is therefore the
    // general time-out and not the token endpoint's own text.
    s.waitLimit = 1500ms;
    QList<QNetworkReply::NetworkError> tokenRequests;
    // Records each request that ends on the sign-in's manager. The browser has another one, so
    // exactly one cancelled entry is expected.
    QObject::connect(&network, &QNetworkAccessManager::finished,
                     [&tokenRequests](QNetworkReply *reply) { tokenRequests.append(reply->error()); });
    const DesktopAuthResult result = signIn(s);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.value_or(QString()), kTimeout);
    // Ended by the time the result is back, not when the token endpoint gets round to it.
    EXPECT_EQ(tokenRequests, QList<QNetworkReply::NetworkError>{QNetworkReply::OperationCanceledError});
    // The browser's request is let go with the token request, not left hanging on it.
    EXPECT_TRUE(QTest::qWaitFor([this] { return browser.idle(); }, 10000));
    ASSERT_FALSE(browser.visits.isEmpty());
    // No page is sent in this case. The connection is dropped, so the browser sees a network error
    // and an empty body, in contrast to the token limit above, which ends with a page giving the
    // reason.
    EXPECT_NE(browser.visits.last().error, QNetworkReply::NoError);
    EXPECT_TRUE(browser.visits.last().body.isEmpty()) << browser.visits.last().body.toStdString();
    EXPECT_TRUE(refusesConnections(listenerPort()));
}

TEST_F(GoogleSignInTest, NoAnswerInTheBrowserTimesOutAndClosesThePort)
{
    // The consent leads to no redirect, so nothing reaches the listener and only the shortened
    // wait can end the sign-in.
    answerAs(QStringLiteral("never"));
    DesktopAuthService::Settings s = settings();
    s.waitLimit = 1000ms;
    const DesktopAuthResult result = signIn(s);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.value_or(QString()), kTimeout);
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_TRUE(refusesConnections(listenerPort()));
}

TEST_F(GoogleSignInTest, BrowserThatDoesNotOpenEndsTheSignInAtOnce)
{
    browser.opens = false;
    const DesktopAuthResult result = signIn();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.value_or(QString()),
              QStringLiteral("Could not open system browser for Google sign-in. Please use Email login."));
    // The address was handed over although the browser refused it. So the listener was already set
    // up by then, and its port can be checked for having been closed.
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_TRUE(refusesConnections(listenerPort()));
}

// The whole sign-in as the login screen runs it: the browser, then the course service.
class GoogleSessionTest : public GoogleSignInTest, protected test::TempSecureStore {
protected:
    void SetUp() override
    {
        // The base comes first because the ApiService below needs the service's address. The
        // secure store has to be initialised before the objects that read from it.
        GoogleSignInTest::SetUp();
        QCoro::waitFor(secure.init());
        api = std::make_unique<ApiService>(secure, ApiService::Options{service->baseUrl()});
        // Uses the ApiService's network manager and not the fixture's, so auth must be destroyed
        // before api.
        auth = std::make_unique<DesktopAuthService>(settings(), &browser, api->network());
        session = std::make_unique<AuthProvider>(*api, secure, devices, QStringLiteral("Fallback Student"));
        // The session is handed a bare pointer. Each time a test replaces auth it has to call this
        // again before the next sign-in, or the session would go on using the destroyed one.
        session->setDesktopAuth(auth.get());
        controller.setAuth(session.get());
    }
    void TearDown() override
    {
        // The order matters: the base waits for the browser and destroys auth, which uses api's
        // network manager; then the session, built on api, goes, and api last.
        GoogleSignInTest::TearDown();
        session.reset();
        api.reset();
    }

    // The Google account's e-mail as the stand-in answers it.
    void allowAs(const char *email)
    {
        const QJsonObject body{{"answer", "allow"}, {"email", email}};
        service->admin("POST", QStringLiteral("/admin/google/answer"), QJsonDocument(body).toJson());
    }

    // Another computer signed in to that account with its password.
    void registerOtherComputer(const char *email, const char *password, const QString &fingerprint)
    {
        // A separate process signs the other computer in, so neither this test's session nor its
        // secure store is touched. It needs curl on the path. The fingerprint is what makes it
        // count as another device.
        QProcess curl;
        const QJsonObject body{{"email", email},
                               {"password", password},
                               {"deviceFingerprint", fingerprint},
                               {"deviceName", QStringLiteral("Laptop ") + fingerprint},
                               {"platform", "windows"}};
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                    QStringLiteral("--data-binary"), QString::fromUtf8(QJsonDocument(body).toJson()),
                    service->baseUrl().toString() + QStringLiteral("/api/v1/app/auth/email")});
        ASSERT_TRUE(curl.waitForFinished(30000));
        // Looks for the text as compact JSON, without a space after the colon. A failure here
        // leaves only this helper, and the test that called it goes on.
        ASSERT_TRUE(curl.readAllStandardOutput().contains("\"success\":true"));
    }

    // Empty when the key is not stored, which differs from a stored empty string. Compared with a
    // plain string, a missing key is unequal.
    std::optional<QString> stored(const char *name)
    {
        const QString key = QString::fromLatin1(name);
        return QCoro::waitFor(secure.read(key));
    }

    std::unique_ptr<ApiService> api;
    std::unique_ptr<AuthProvider> session;
    LoginController controller;
};

TEST_F(GoogleSessionTest, TheLoginScreensGoogleButtonSignsInOrSaysWhyNot)
{
    struct Case {
        const char *name;
        const char *answer;
        const char *email;
        bool signedIn;
        QString notice; // the red notice, when the sign-in fails without the device limit
    };
    // The successful case comes last because the failing ones expect no stored token and no
    // session, which an earlier success would have left behind.
    const Case cases[] = {
        {"refused in the browser", "deny", nullptr, false, QStringLiteral("Google sign-in was cancelled.")},
        {"no course account for that Google account", "allow", "someone@gmail.com", false,
         QStringLiteral("No course account for this Google account")},
        {"the enrolled student", "allow", test::DevService::enrolledEmail, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.email)
            allowAs(c.email);
        else
            answerAs(QLatin1String(c.answer));
        // The spies are made anew in each round, so their counts belong to that round alone.
        QSignalSpy signedIn(&controller, &LoginController::signedIn);
        QSignalSpy notices(&controller, &LoginController::notice);
        QSignalSpy dialog(&controller, &LoginController::deviceLimitDialogRequested);
        QSignalSpy attempts(session.get(), &AuthProvider::attemptChanged);
        test::LogCapture log;

        QCoro::waitFor(controller._handleGoogleLogin());

        EXPECT_GE(attempts.size(), 2) << "the button shows its progress and then its end";
        EXPECT_FALSE(session->isLoading());
        EXPECT_TRUE(dialog.isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("[AuthProvider] Starting desktop Google OAuth flow...")));
        EXPECT_EQ(session->isSignedIn(), c.signedIn);
        EXPECT_EQ(signedIn.size(), c.signedIn ? 1 : 0);
        if (c.signedIn) {
            EXPECT_TRUE(notices.isEmpty());
            EXPECT_EQ(session->userEmail(), QLatin1String(c.email));
            EXPECT_TRUE(session->isEnrolled());
            EXPECT_FALSE(session->devices().isEmpty());
            EXPECT_EQ(stored(keys::loginProvider), QStringLiteral("google"));
            EXPECT_FALSE(stored(keys::authToken).value_or(QString()).isEmpty());
            // The cached text must equal the session's user written as compact JSON, so a change
            // of layout counts as a difference as well as a change of value.
            EXPECT_EQ(stored(keys::cachedUser),
                      QString::fromUtf8(QJsonDocument(session->user()->toJson()).toJson(QJsonDocument::Compact)));
            EXPECT_TRUE(stored(keys::cachedEntitlements).has_value());
            for (const QString &line : log.lines())
                EXPECT_FALSE(line.contains(*stored(keys::authToken))) << line.toStdString();
        } else {
            ASSERT_EQ(notices.size(), 1);
            EXPECT_EQ(notices[0][0].toString(), c.notice);
            EXPECT_EQ(notices[0][1].toString(), QStringLiteral("error"));
            EXPECT_EQ(session->errorMessage().value_or(QString()), c.notice);
            EXPECT_FALSE(stored(keys::authToken).has_value());
            EXPECT_FALSE(stored(keys::loginProvider).has_value());
        }
    }
}

TEST_F(GoogleSessionTest, DeviceLimitReachedThroughGoogleOpensTheDialogAndUnlinkingLetsTheStudentIn)
{
    // The guest account, so the other suites' student keeps its devices.
    registerOtherComputer(test::DevService::guestEmail, test::DevService::guestPassword, QStringLiteral("lnx_other-1"));
    // The second computer fills the limit of two, so this one would be the third when it signs in.
    registerOtherComputer(test::DevService::guestEmail, test::DevService::guestPassword, QStringLiteral("lnx_other-2"));
    allowAs(test::DevService::guestEmail);
    QSignalSpy dialog(&controller, &LoginController::deviceLimitDialogRequested);
    QSignalSpy notices(&controller, &LoginController::notice);

    QCoro::waitFor(controller._handleGoogleLogin());
    ASSERT_EQ(dialog.size(), 1);
    EXPECT_TRUE(notices.isEmpty()) << "the dialog instead of a notice";
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_TRUE(session->deviceLimitReached());
    ASSERT_EQ(session->currentDevices().size(), 2);
    EXPECT_FALSE(stored(keys::authToken).has_value());

    const QString other = session->currentDevices().at(0).toObject().value(QLatin1String("id")).toString();
    // Unlinking frees a place but does not sign in. The student has to press the button again, and
    // that second try succeeds with one other computer left.
    QCoro::waitFor(controller._unlinkFromDialog(other));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(), QStringLiteral("Device unlinked. Please log in again."));
    EXPECT_FALSE(session->deviceLimitReached());

    QCoro::waitFor(controller._handleGoogleLogin());
    EXPECT_TRUE(session->isSignedIn()) << session->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(session->userEmail(), QLatin1String(test::DevService::guestEmail));
    EXPECT_EQ(stored(keys::loginProvider), QStringLiteral("google"));
}

// The browser's page waits for the app: it says what the sign-in came to once the course
// service has answered, not only that Google did, and never waits longer than its limit.
TEST_F(GoogleSessionTest, TheBrowserPageSaysWhatTheSignInCameToInTheApp)
{
    // The service's refusal written out in full, so this case needs no real devices registered and
    // leaves the enrolled student's own alone.
    const QJsonObject deviceLimit{
        {"success", false},
        {"error", "Device limit reached"},
        {"message", "Maximum 2 active devices allowed per student."},
        {"deviceLimitReached", true},
        {"currentDevices", QJsonArray{QJsonObject{{"id", "d1"}, {"deviceName", "Office PC"}, {"platform", "windows"}},
                                      QJsonObject{{"id", "d2"}, {"deviceName", "Phone"}, {"platform", "android"}}}}};
    const QString keepWaiting = QStringLiteral("Continue in the Lumivesta app");
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool signedIn;
        QString heading;   // of the page the browser ends on
        QString text;      // on it, as the student reads it (escaped)
        QStringList never; // on it in no form
        // Long enough that the page waits for the app's outcome in each case that does not set a
        // limit of its own.
        std::chrono::milliseconds pageLimit{30000};
    };
    const Case cases[] = {
        {"the enrolled student", [&] { allowAs(test::DevService::enrolledEmail); }, true, kSuccessHeading,
         QStringLiteral("Authentication successful! You can return to Lumivesta App.")},
        {"a Google account without a course account",
         [&] { allowAs("someone@gmail.com"); },
         false,
         kFailureHeading,
         QStringLiteral("This Google account has no course account"),
         {kSuccessHeading}},
        {"the account's devices are all in use",
         [&] {
             allowAs(test::DevService::enrolledEmail);
             service->fault({{"path", "/api/v1/app/auth/google"},
                             {"status", 403},
                             {"body", QString::fromUtf8(QJsonDocument(deviceLimit).toJson(QJsonDocument::Compact))},
                             {"times", 1}});
         },
         false,
         kFailureHeading,
         QStringLiteral("Device limit reached: continue in the app"),
         {kSuccessHeading}},
        {"refused in the browser",
         [&] { answerAs(QStringLiteral("deny")); },
         false,
         kFailureHeading,
         QStringLiteral("Google sign-in was cancelled."),
         {QStringLiteral("access_denied"), kSuccessHeading}},
        {"the service refuses with a reason of its own",
         [&] {
             allowAs(test::DevService::enrolledEmail);
             service->fault({{"path", "/api/v1/app/auth/google"},
                             {"status", 503},
                             {"body", R"({"success":false,"error":"Sign-in is <paused> for maintenance"})"},
                             {"times", 1}});
         },
         false,
         kFailureHeading,
         QStringLiteral("Sign-in is &lt;paused&gt; for maintenance"),
         {kSuccessHeading, QStringLiteral("<paused>")}},
        // The app still signs in; the page stopped waiting for it and says where to look.
        {"the service answers after the page's limit",
         [&] {
             allowAs(test::DevService::enrolledEmail);
             service->fault({{"path", "/api/v1/app/auth/google"}, {"delayMs", 3000}, {"times", 1}});
         },
         true,
         keepWaiting,
         QStringLiteral("return to the app"),
         {kSuccessHeading, kFailureHeading},
         std::chrono::milliseconds(500)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->clearFaults();
        // A case before may have left the session signed in, so each round starts signed out.
        QCoro::waitFor(session->logout());
        browser.visits.clear();
        DesktopAuthService::Settings s = settings();
        s.pageLimit = c.pageLimit;
        // The page limit is part of the settings given to the constructor, so each round needs a
        // service of its own.
        auth = std::make_unique<DesktopAuthService>(s, &browser, api->network());
        session->setDesktopAuth(auth.get());
        // Has to run after clearFaults(), which would otherwise remove the fault this case has
        // just set.
        c.arrange();

        // Here the session finishes the page itself once the course service has answered, so the
        // test only waits for the browser. In the last case the page gives up after 0.5 s, while
        // the login goes on and succeeds after the 3 s delay.
        const bool signedIn = QCoro::waitFor(session->loginWithGoogle());
        EXPECT_EQ(signedIn, c.signedIn) << session->errorMessage().value_or(QString()).toStdString();
        // The expected flag is taken from the case's name: only the case of the devices in use has
        // the word "devices" in it. Renaming a case can therefore change what is expected here.
        EXPECT_EQ(session->deviceLimitReached(), QString::fromLatin1(c.name).contains(u"devices"));
        const TestBrowser::Visit page = lastPage();
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.url.port(), listenerPort()) << "the page the listener answered, not another one";
        const QString body = QString::fromUtf8(page.body);
        EXPECT_TRUE(body.contains(QStringLiteral("<h1 id=\"heading\">%1</h1>").arg(c.heading))) << body.toStdString();
        EXPECT_TRUE(body.contains(c.text)) << body.toStdString();
        for (const QString &absent : c.never)
            EXPECT_FALSE(body.contains(absent)) << absent.toStdString();
        EXPECT_TRUE(refusesConnections(listenerPort()));
    }
}

// The app never says what the sign-in came to (it dropped the answer, or is stuck): the
// browser is not left loading for ever.
TEST_F(GoogleSignInTest, ThePageWaitsForTheAppOnlyUpToItsLimit)
{
    DesktopAuthService::Settings s = settings();
    s.pageLimit = std::chrono::milliseconds(800);
    const DesktopAuthResult result = signIn(s);
    ASSERT_TRUE(result.success);
    // The result is still held and never finished: only the limit can end the wait.
    EXPECT_TRUE(QTest::qWaitFor([this] { return browser.idle(); }, 10000));
    ASSERT_FALSE(browser.visits.isEmpty());
    const QByteArray body = browser.visits.last().body;
    EXPECT_TRUE(body.contains("Continue in the Lumivesta app")) << body.toStdString();
    EXPECT_FALSE(body.contains(kSuccessHeading.toUtf8()));
}

// While the browser is waited for, the screen knows where, and the student can stop waiting:
// at once, with the listener closed and nothing reported as a failure. Turning to the
// e-mail form ends the wait as well and leaves no time-out behind there; another failure of
// the Google sign-in stays, as switching forms keeps the error box.
TEST_F(GoogleSessionTest, TheWaitForTheBrowserCanBeStoppedAndItsTimeOutIsNoNewsOnTheEmailForm)
{
    // Leaves the browser without a redirect, so the wait lasts until the test ends it.
    answerAs(QStringLiteral("never"));
    QSignalSpy notices(&controller, &LoginController::notice);
    QSignalSpy attempts(session.get(), &AuthProvider::attemptChanged);
    for (const char *how : {"Cancel", "the e-mail form"}) {
        SCOPED_TRACE(how);
        bool ended = false;
        // Named: the task refers to the lambda, which must outlive it.
        const auto signIn = [&]() -> QCoro::Task<> {
            co_await controller._handleGoogleLogin();
            ended = true;
        };
        // Starts at once and runs to its first suspension. The task is kept in a variable while
        // the test pumps the event loop below.
        auto running = signIn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return session->waitingForBrowser(); }, 10000));
        ASSERT_FALSE(browser.opened.isEmpty());
        EXPECT_EQ(session->browserAddress(), browser.opened.last().toString(QUrl::FullyEncoded));
        EXPECT_TRUE(session->isLoading());
        // Shows that the port is open before the stop, so the refusal checked afterwards is the
        // stop's own doing.
        EXPECT_FALSE(refusesConnections(listenerPort()));
        // Drops the signals from the start of the sign-in, so the count below is of changes caused
        // by stopping.
        attempts.clear();
        if (QLatin1String(how) == u"Cancel")
            controller.cancelGoogleSignIn();
        else
            controller.useEmailForm();
        // Ended before the loop ran again: nothing more can reach the listener.
        EXPECT_TRUE(refusesConnections(listenerPort()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 2000));
        EXPECT_FALSE(session->isLoading());
        EXPECT_FALSE(session->waitingForBrowser());
        EXPECT_EQ(session->browserAddress(), QString());
        EXPECT_FALSE(session->errorMessage()) << session->errorMessage().value_or(QString()).toStdString();
        EXPECT_GE(attempts.size(), 1);
        EXPECT_TRUE(notices.isEmpty()) << "stopping is no failure";
    }
    controller.cancelGoogleSignIn(); // with nothing waiting: nothing happens
    EXPECT_FALSE(session->isLoading());

    // Nobody answered in the browser in time.
    DesktopAuthService::Settings quick = settings();
    quick.waitLimit = std::chrono::milliseconds(300);
    auth = std::make_unique<DesktopAuthService>(quick, &browser, api->network());
    session->setDesktopAuth(auth.get());
    QCoro::waitFor(controller._handleGoogleLogin());
    EXPECT_EQ(session->errorMessage().value_or(QString()), kTimeout);
    ASSERT_EQ(notices.size(), 1);
    // Takes the notice out of the spy as well as reading it, so a later count would start from
    // zero.
    EXPECT_EQ(notices.takeFirst().at(0).toString(), kTimeout);
    controller.useEmailForm();
    EXPECT_FALSE(session->errorMessage()) << "the time-out is not carried to the e-mail form";

    // Any other failure is kept there.
    allowAs("someone@gmail.com");
    QCoro::waitFor(controller._handleGoogleLogin());
    const QString refused = session->errorMessage().value_or(QString());
    EXPECT_FALSE(refused.isEmpty());
    controller.useEmailForm();
    // The same switch to the form that removed the time-out keeps this error, so the two kinds of
    // failure are told apart.
    EXPECT_EQ(session->errorMessage().value_or(QString()), refused);
}

TEST_F(GoogleSessionTest, BrowserFailuresReachTheStudentInTheirOwnWords)
{
    struct Case {
        const char *name;
        // The browser and the session are passed in as arguments, so the case table captures
        // nothing from the fixture.
        std::function<void(TestBrowser &, AuthProvider &)> arrange;
        QString error;
    };
    const Case cases[] = {
        {"no browser", [](TestBrowser &browser, AuthProvider &) { browser.opens = false; },
         QStringLiteral("Could not open system browser for Google sign-in. Please use Email login.")},
        // Error codes of other platforms ("10", "7") in a text are no reason to name them.
        {"a reason with digits",
         [](TestBrowser &browser, AuthProvider &) {
             browser.script = [](TestBrowser *b, QUrl address) -> QCoro::Task<> {
                 const QUrl refusal = withParam(withParam(listener(address, QStringLiteral("/")),
                                                          QStringLiteral("error"),
                                                          QStringLiteral("network error 10 after 7 tries")),
                                                QStringLiteral("state"), param(address, "state"));
                 co_await b->visit(refusal);
             };
         },
         QStringLiteral("network error 10 after 7 tries")},
        {"no browser sign-in at all", [](TestBrowser &, AuthProvider &session) { session.setDesktopAuth(nullptr); },
         QStringLiteral("Google Sign In error: the browser sign-in is not available")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(browser, *session);
        EXPECT_FALSE(QCoro::waitFor(session->loginWithGoogle()));
        EXPECT_EQ(session->errorMessage().value_or(QString()), c.error);
        EXPECT_FALSE(session->isLoading());
        EXPECT_FALSE(session->deviceLimitReached());
        // Each case changes one of these three. All are put back, whichever it was, so the next
        // case starts from a working browser sign-in.
        browser.opens = true;
        browser.script = nullptr;
        session->setDesktopAuth(auth.get());
    }
}

// A plain TEST without the fixture: the pages come from static functions, so neither the service
// nor an event loop is needed.
TEST(GoogleSignInPages, FailurePageShowsTheMessageAsText)
{
    const QByteArray page = DesktopAuthService::_buildHtmlResponse(QStringLiteral("a <b>bold</b> \"quote\" & more"));
    EXPECT_TRUE(page.contains("<title>Lumivesta Masterclass - Sign In Notice</title>"));
    EXPECT_TRUE(page.contains("a &lt;b&gt;bold&lt;/b&gt; &quot;quote&quot; &amp; more"));
    EXPECT_FALSE(page.contains("<b>bold</b>"));
    EXPECT_TRUE(page.contains("Please return to the Lumivesta app to try again or sign in with email."));
    EXPECT_TRUE(page.contains("#F85149"));
    const QByteArray success = DesktopAuthService::successPage();
    EXPECT_TRUE(success.contains("<title>Lumivesta Masterclass - Sign In Successful</title>"));
    EXPECT_TRUE(success.contains("#00C853"));
    // What the app tells a browser that waited for it, each outcome in its words, the reason
    // as text. Kept as artifacts to be looked at in a browser.
    using Outcome = GoogleSignInPage::Outcome;
    // The order counts: the entry for the failed outcome is picked by its index, 3, after the
    // loop.
    const struct {
        const char *file;
        QByteArray page;
        const char *says;
    } outcomes[] = {
        {"signed-in", DesktopAuthService::outcomePage(Outcome::SignedIn, {}), "Sign In Successful"},
        {"no-course-account", DesktopAuthService::outcomePage(Outcome::NoCourseAccount, {}),
         "This Google account has no course account"},
        {"device-limit", DesktopAuthService::outcomePage(Outcome::DeviceLimitReached, {}),
         "Device limit reached: continue in the app"},
        {"failed", DesktopAuthService::outcomePage(Outcome::Failed, QStringLiteral("Down <b>now</b>")),
         "Down &lt;b&gt;now&lt;/b&gt;"},
        {"continue-in-app", DesktopAuthService::continueInAppPage(), "Continue in the Lumivesta app"},
        {"refused",
         DesktopAuthService::_buildHtmlResponse(DesktopAuthService::refusalText(QStringLiteral("access_denied"))),
         "Google sign-in was cancelled."},
    };
    // Creates missing parent directories too and is content if the directory exists.
    // LV_ARTIFACTS_DIR must be a string literal, since it is joined to the file name at compile
    // time below.
    QDir().mkpath(QStringLiteral(LV_ARTIFACTS_DIR));
    for (const auto &o : outcomes) {
        EXPECT_TRUE(o.page.contains(o.says)) << o.file;
        QFile out(QStringLiteral(LV_ARTIFACTS_DIR "/google-page-%1.html").arg(QLatin1String(o.file)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(o.page);
    }
    EXPECT_FALSE(outcomes[3].page.contains("<b>now</b>"));
    const QByteArray relay = DesktopAuthService::relayPage();
    EXPECT_TRUE(relay.contains("<title>Lumivesta Authentication</title>"));
    EXPECT_TRUE(relay.contains("No authentication data found."));
    EXPECT_TRUE(relay.contains("Please close this tab and try again."));
}

} // namespace
