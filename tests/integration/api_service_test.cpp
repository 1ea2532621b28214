// The API client core against the development course service over real HTTP.
#include "core/ApiService.h"
#include "core/StorageKeys.h"
#include "support/DevService.h"
#include "support/LogCapture.h"
#include "support/RecordingServer.h"
#include "support/SignIn.h"
#include "support/TempSecureStore.h"
#include "support/Unreachable.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QMutex>
#include <gtest/gtest.h>

using namespace lumivesta;
using namespace std::chrono_literals;

namespace {

// GoogleTest makes a new fixture object for each test, so the client, the expiry count, the log
// capture and the inherited store start fresh every time.
class ApiServiceTest : public test::DevServiceSuite<ApiServiceTest>, protected test::TempSecureStore {
protected:
    void SetUp() override
    {
        // A fault that an earlier test left unused must not answer this test's requests.
        service->clearFaults();
        api = std::make_unique<ApiService>(secure, ApiService::Options{service->baseUrl()});
        api->onSessionExpired = [this] { ++expiredCalls; };
    }
    // Signs the demo student in on this computer and keeps the token, as sign-in does.
    QString signIn(const QString &fingerprint = QStringLiteral("lnx_apitest0000000000000001"))
    {
        // The text is empty when the answer holds no token. The tests here rely on the stored
        // token and not on this return value.
        return test::signInWithEmail(*api, secure, test::DevService::enrolledEmail, test::DevService::enrolledPassword,
                                     fingerprint, QStringLiteral("api-test"))
            .value(QLatin1String("token"))
            .toString();
    }

    ApiResponse<QJsonObject> entitlements()
    {
        // The reader returns the object unchanged, so a test can look at any field. waitFor runs
        // the event loop until the call is done, which lets the tests read as plain sequences. The
        // last text is the fallback that the row "404 without an error text" expects.
        return QCoro::waitFor(api->call<QJsonObject>("GET", QStringLiteral("/api/v1/app/entitlements"), std::nullopt,
                                                     QStringLiteral("Failed to fetch entitlements"),
                                                     [](const QJsonObject &o) { return o; }));
    }

    bool logged(const QString &text) const { return log.contains(text); }

    std::unique_ptr<ApiService> api;
    int expiredCalls = 0;
    test::LogCapture log;
};

} // namespace

TEST_F(ApiServiceTest, SignedInRequestSucceeds)
{
    signIn();
    const auto result = entitlements();
    // Must stop the test on failure, because the next line dereferences data.
    ASSERT_TRUE(result.success) << result.error.toStdString();
    // Compared as a JSON value, so a missing field or the text "true" fails too.
    EXPECT_EQ(result.data->value(QLatin1String("hasCourseAccess")), QJsonValue(true));
    EXPECT_EQ(expiredCalls, 0);
    EXPECT_EQ(ApiService::instance(), api.get());
}

TEST_F(ApiServiceTest, AnswersThatEndTheSessionOrFail)
{
    signIn();
    // expiredCalls is the expected number of callbacks. errorContains is looked at only when
    // success is false, and an empty logContains means that the log is not checked.
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        bool success;
        int expiredCalls;
        QString errorContains;
        QString logContains;
    };
    // The rows separate two questions. The session ends on a 401 or on the deviceRevoked flag,
    // whatever the status: a plain 403 gives 0 callbacks, while a 200 with the flag succeeds and
    // still gives 1. The error is the body's own text for 403 and 404, but for 503 it names the
    // status, so "Maintenance" is not expected there although the body is still read for the flag.
    // The last row is a JSON string whose content is an object, which must be unwrapped.
    const Case cases[] = {
        {"401 with an empty body", 401, "", false, 1, "not a JSON object", "Session expired or device revoked."},
        {"403 without deviceRevoked", 403, R"({"success":false,"error":"Forbidden here"})", false, 0, "Forbidden here",
         ""},
        {"403 with deviceRevoked", 403, R"({"success":false,"error":"Revoked","deviceRevoked":true})", false, 1,
         "Revoked", "Session expired or device revoked."},
        {"200 with deviceRevoked still arrives", 200, R"({"success":true,"deviceRevoked":true})", true, 1, "",
         "Session expired or device revoked."},
        {"404 with an error text", 404, R"({"success":false,"error":"No such thing"})", false, 0, "No such thing", ""},
        {"404 without an error text", 404, R"({"success":false})", false, 0, "Failed to fetch entitlements", ""},
        {"503", 503, R"({"success":false,"error":"Maintenance"})", false, 0, "HTTP 503",
         "[ApiService] HTTP Error: 503"},
        {"503 that says the device was revoked", 503, R"({"deviceRevoked":true})", false, 1, "HTTP 503",
         "Session expired or device revoked on error."},
        {"200 that is not JSON", 200, "<html>oops</html>", false, 0, "not a JSON object", ""},
        {"200 holding JSON text of an object", 200, R"("{\"success\":true}")", true, 0, "", ""},
    };
    // The sign-in above is not repeated, so the later rows also need requests to go out after an
    // earlier row reported the session's end.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->clearFaults();
        // The service gives this prepared answer to one request, so a row tests how the client
        // reads an answer and not what the service would decide.
        service->fault({{"path", "/api/v1/app/entitlements"},
                        {"status", c.status},
                        {"body", QString::fromUtf8(c.body)},
                        {"times", 1}});
        expiredCalls = 0;
        // Several rows expect the same log line; without this, one row's line would satisfy the
        // next.
        log.clear();
        const auto result = entitlements();
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(expiredCalls, c.expiredCalls);
        if (!c.success) {
            EXPECT_TRUE(result.error.contains(c.errorContains)) << result.error.toStdString();
        }
        if (!c.logContains.isEmpty()) {
            // On failure the captured lines are printed, as the missing text alone would not show
            // what was logged instead.
            EXPECT_TRUE(logged(c.logContains)) << log.lines().join('\n').toStdString();
        }
    }
}

TEST_F(ApiServiceTest, ServiceEndsTheSession)
{
    // Each sign-in in this test uses its own fingerprint. This one must equal the fingerprint in
    // the request below, or another device would be revoked.
    signIn(QStringLiteral("lnx_apitest0000000000000002"));
    service->admin("POST", QStringLiteral("/admin/revoke-device"),
                   R"({"email":"student@lumivesta.dev","deviceFingerprint":"lnx_apitest0000000000000002"})");
    // No fault is set here: the refusal comes from the service's own state, unlike in the table
    // above.
    auto result = entitlements();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(expiredCalls, 1) << "a revoked device";

    // The first device is revoked by now, so the expired token is tried with a new one; otherwise
    // the revocation could be what ends the session.
    signIn(QStringLiteral("lnx_apitest0000000000000003"));
    service->admin("POST", QStringLiteral("/admin/expire-tokens"), R"({"email":"student@lumivesta.dev"})");
    expiredCalls = 0;
    result = entitlements();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(expiredCalls, 1) << "an expired token";

    // Taken straight out of the store, so the client is not told and finds out at its next
    // request. A missing token counts as an ended session, with one callback, just like a refused
    // one.
    QCoro::waitFor(secure.remove(QString::fromLatin1(keys::authToken)));
    expiredCalls = 0;
    EXPECT_FALSE(entitlements().success);
    EXPECT_EQ(expiredCalls, 1) << "no token at all";
}

TEST_F(ApiServiceTest, TimeLimitsAndUnreachableService)
{
    // The limits are 2000 ms for connecting and 300 ms for receiving. The answer is held back for
    // 1500 ms, which is past the second but within the first, so only the receive limit can end
    // the request.
    ApiService hasty(secure, ApiService::Options{service->baseUrl(), 2000ms, 300ms});
    service->fault({{"path", "/api/v1/app/entitlements"}, {"delayMs", 1500}, {"times", 1}});
    log.clear();
    const ApiReply late = QCoro::waitFor(hasty.send("GET", QStringLiteral("/api/v1/app/entitlements")));
    EXPECT_TRUE(late.isError());
    EXPECT_TRUE(late.errorDescription().contains(QStringLiteral("Receive timeout")))
        << late.errorDescription().toStdString();
    // The match is literal, including the two blanks after the colon.
    EXPECT_TRUE(logged(QStringLiteral("[ApiService] HTTP Error:  Receive timeout")));

    // A port that nobody listens on.
    ApiService unreachable(secure, ApiService::Options{test::unreachableUrl()});
    const auto result = QCoro::waitFor(unreachable.call<QJsonObject>("GET", QStringLiteral("/api/v1/app/entitlements"),
                                                                     std::nullopt, QStringLiteral("unused"),
                                                                     [](const QJsonObject &o) { return o; }));
    EXPECT_FALSE(result.success);
    // Only the presence of a text is checked, not its wording.
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(expiredCalls, 0);
}

// Qt opens at most six connections to a host and keeps a seventh request waiting until one
// is free: that wait is no connection that failed to come up, and neither is an answer that
// comes slowly.
TEST_F(ApiServiceTest, TheConnectLimitCountsFromTheConnectionAttempt)
{
    // The limits are the other way round here: 300 ms to connect and 30 s to receive, so the slow
    // answers themselves stay well within bounds.
    ApiService client(secure, ApiService::Options{service->baseUrl(), 300ms, 30000ms});
    // The version file (some 60 bytes) at 50 bytes a second: over a second for each answer.
    service->fault({{"path", "/downloads/version.json"}, {"bytesPerSecond", 50}, {"times", 6}});
    // A QCoro task starts running when it is made, so all six requests are under way before the
    // seventh is sent. Keeping the tasks allows their answers to be checked afterwards.
    std::vector<QCoro::Task<ApiReply>> held;
    for (int i = 0; i < 6; ++i)
        held.push_back(client.send("GET", QStringLiteral("/downloads/version.json")));
    // Some 60 bytes at 50 bytes a second take about 1.2 s, so this request waits about four times
    // the connect limit for a free connection. If the limit counted from the call to send(), it
    // would fail after 300 ms.
    const ApiReply seventh = QCoro::waitFor(client.send("GET", QStringLiteral("/api/v1/app/entitlements")));
    EXPECT_FALSE(seventh.isError()) << seventh.errorDescription().toStdString();
    for (auto &request : held) {
        // A task can be moved but not copied, hence the loop by reference and the move.
        const ApiReply answer = QCoro::waitFor(std::move(request));
        EXPECT_EQ(answer.status, 200) << answer.errorDescription().toStdString();
    }
}

TEST_F(ApiServiceTest, BearerGoesOnlyToTheServiceAndOnlyWhenStored)
{
    // Two servers with different origins: the client takes the first for its service, and the
    // second stands for any other address.
    test::RecordingServer own;
    test::RecordingServer other;
    ApiService client(secure, ApiService::Options{QUrl(own.origin())});
    const QString tokenKey = QString::fromLatin1(keys::authToken);

    // A token of nullopt means that the key is removed, while an empty text is stored as such. An
    // expected nullopt means that the header is absent, which is not the same as a header with an
    // empty value.
    struct Case {
        const char *name;
        std::optional<QString> token;
        std::optional<QByteArray> expected;
    };
    const Case cases[] = {
        {"no stored token", std::nullopt, std::nullopt},
        {"empty stored token", QString(), std::nullopt},
        {"stored token", QStringLiteral("abc123"), QByteArray("Bearer abc123")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.token)
            QCoro::waitFor(secure.write(tokenKey, *c.token));
        else
            QCoro::waitFor(secure.remove(tokenKey));
        // One client serves all rows while the store changes under it, so the last row passes only
        // if the token is looked up anew and not kept from the first request.
        const ApiReply reply = QCoro::waitFor(client.send("GET", QStringLiteral("/api/v1/app/devices")));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(own.lastHeader("Authorization"), c.expected);
        // Sent in every row, with or without a token.
        EXPECT_EQ(own.lastHeader("Accept"), QByteArray("application/json"));
    }

    // The token is set now; an address on another origin never gets it.
    QCoro::waitFor(client.send("GET", other.origin() + QStringLiteral("/lesson.mp4")));
    // Shows that the request arrived; without it, the missing header below could simply mean that
    // nothing was sent.
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_EQ(other.lastHeader("Authorization"), std::nullopt);

    // Here the request has a JSON body, which must be labelled as such.
    QCoro::waitFor(client.send("POST", QStringLiteral("/api/v1/app/drm/sync-status"), QJsonObject{{"a", 1}}));
    EXPECT_EQ(own.lastHeader("Content-Type"), QByteArray("application/json"));
}

TEST(ApiServiceUrls, ResolveAndOrigin)
{
    // Declared before the client that uses its store, so it is destroyed after it. No server is
    // needed, because nothing is sent.
    test::TempSecureStore stack;
    ApiService api(stack.secure, ApiService::Options{QUrl(QStringLiteral("https://courses.example.com"))});

    EXPECT_EQ(api.resolve(QStringLiteral("/api/v1/app/devices")),
              QUrl(QStringLiteral("https://courses.example.com/api/v1/app/devices")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("a b&c"));
    // Compared in decoded form: the test fixes the value that must come through, blank and
    // ampersand included, and not how they are escaped.
    EXPECT_EQ(api.resolve(QStringLiteral("/api/v1/app/notes"), query).query(QUrl::FullyDecoded),
              QStringLiteral("subject=a b&c"));
    // An absolute address passes through unchanged, even on another host.
    EXPECT_EQ(api.resolve(QStringLiteral("https://cdn.example.net/x.enc")),
              QUrl(QStringLiteral("https://cdn.example.net/x.enc")));

    struct Case {
        const char *url;
        bool same;
    };
    // An origin is scheme, host and port together. Upper case in the host makes no difference, and
    // 443 is the default port of https, so the second address is the same origin; another scheme
    // or port is not. The last address begins with the service's full host name but belongs to a
    // different host, so comparing only the beginning of the text would wrongly accept it.
    const Case cases[] = {{"https://courses.example.com/x", true}, {"https://COURSES.example.com:443/x", true},
                          {"http://courses.example.com/x", false}, {"https://courses.example.com:8443/x", false},
                          {"https://evil.example.com/x", false},   {"https://courses.example.com.evil.net/", false}};
    for (const Case &c : cases)
        EXPECT_EQ(api.isServiceOrigin(QUrl(QString::fromLatin1(c.url))), c.same) << c.url;
}
