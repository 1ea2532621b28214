// The curriculum holder against the development course service over real HTTP.
#include "core/ApiService.h"
#include "core/StorageKeys.h"
#include "course/CourseApi.h"
#include "course/CurriculumProvider.h"
#include "support/DevService.h"
#include "support/SignIn.h"
#include "support/TempSecureStore.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// Expected when a load fails and nothing is stored. With a stored copy the same failure leaves the
// error unset.
const QString kLoadFailed = QStringLiteral("Could not load course curriculum. Please check internet connection.");
const QString kCurriculumPath = QStringLiteral("/api/v1/app/drm/curriculum");

// Pairs a bare CourseApi, for the answers as read from the wire, with a CurriculumProvider, which
// adds storage, fallback and progress. Both use the same signed-in client.
class CurriculumServiceTest : public test::DevServiceSuite<CurriculumServiceTest>, protected test::TempSecureStore {
protected:
    void SetUp() override
    {
        service->clearFaults();
        // The store must be ready before signIn(), which keeps the token in it.
        QCoro::waitFor(secure.init());
        signIn();
    }

    // Signs the demo student in from this computer and keeps the token, as sign-in does.
    void signIn()
    {
        // Taken from the same device source the provider is built with, so the progress test can
        // compare the service's entries with this computer's fingerprint.
        const QString fingerprint = QCoro::waitFor(devices.getDeviceInfo()).deviceFingerprint;
        test::signInWithEmail(api, secure, test::DevService::enrolledEmail, test::DevService::enrolledPassword,
                              fingerprint, QStringLiteral("curriculum-test"));
    }

    // Sets an answer for the next requests to the curriculum path. A null body leaves the key out,
    // while an empty but non-null one would be sent along; fail(503) therefore sets only the
    // status and count, and fail(200, 1, 0, text) replaces the content of a successful answer.
    void fail(int status, int times = 1, int delayMs = 0, const QString &body = {})
    {
        QJsonObject fault{{"path", kCurriculumPath}, {"status", status}, {"times", times}};
        if (delayMs)
            fault.insert(QStringLiteral("delayMs"), delayMs);
        if (!body.isNull())
            fault.insert(QStringLiteral("body"), body);
        service->fault(fault);
    }
    // With no status given, the real answer still comes, only later.
    void delay(int delayMs) { service->fault({{"path", kCurriculumPath}, {"delayMs", delayMs}, {"times", 1}}); }
    // Runs the loop until the service has used up every fault set so far (a request took it).
    static bool faultsTaken()
    {
        // True as soon as a request has picked the fault up, not when it is answered: a load
        // delayed by 1500 ms is still under way when this returns.
        return QTest::qWaitFor([] { return service->faultsUsedUp(); }, 10000);
    }

    QStringList moduleKeys() const
    {
        QStringList keys;
        for (const ModuleItem &m : provider.modules())
            keys << m.key;
        return keys;
    }

    ApiService api{secure, ApiService::Options{service->baseUrl()}};
    CourseApi course{api};
    CurriculumProvider provider{api, secure, devices};
};

// Compared as lists, so the order of the modules counts as well as their keys.
const QStringList kDemoModules{"basics", "technical-analysis", "risk-management", "live-sessions"};

} // namespace

TEST_F(CurriculumServiceTest, GetCurriculumReadsTheCourseAndRefusals)
{
    // Calls the API directly, so no stored copy can hide a refusal.
    const ApiResponse<CurriculumResponse> ok = QCoro::waitFor(course.getCurriculum());
    ASSERT_TRUE(ok.success) << ok.error.toStdString();
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(ok.data->modules.size(), 4);
    const ModuleItem &ta = ok.data->modules[1];
    EXPECT_EQ(ta.key, QStringLiteral("technical-analysis"));
    ASSERT_EQ(ta.videos.size(), 4);
    EXPECT_EQ(ta.videos[0].id, QStringLiteral("ta-01"));
    EXPECT_EQ(ta.videos[0].durationSeconds, 30);
    EXPECT_EQ(ta.videos[0].moduleKey, QStringLiteral("technical-analysis"));
    EXPECT_EQ(ok.data->modules[0].videos[0].id, QStringLiteral("1")) << "numeric ids become text";

    struct Case {
        int status;
        QString body;
        QString error;
    };
    // The service's own error text wins; without one the general message stands. "success" must be
    // a real boolean, so the text "true" counts as a refusal. One field of the wrong type, such as
    // the title 3, refuses the whole answer and is named in the error.
    const Case cases[] = {
        {200, R"({"success":false,"error":"No plan"})", "No plan"},
        {200, R"({"success":false})", "Failed to fetch curriculum"},
        {200, R"({"success":"true","modules":[]})", "Failed to fetch curriculum"},
        {200, R"({"success":true,"modules":[{"key":"a","title":3}]})", "Unreadable module: \"title\" is not text"},
        {200, R"({"success":true,"totalVideos":"75","modules":[]})",
         "Unreadable curriculum: \"totalVideos\" is not a number"},
    };
    for (const Case &c : cases) {
        // Set for one request, which the call below uses up, so no case leaks into the next.
        fail(c.status, 1, 0, c.body);
        const ApiResponse<CurriculumResponse> r = QCoro::waitFor(course.getCurriculum());
        EXPECT_FALSE(r.success) << c.body.toStdString();
        EXPECT_EQ(r.error, c.error) << c.body.toStdString();
    }
    fail(503);
    const ApiResponse<CurriculumResponse> down = QCoro::waitFor(course.getCurriculum());
    EXPECT_FALSE(down.success);
    // Only the presence of a text is required here, not its wording.
    EXPECT_FALSE(down.error.isEmpty());
}

TEST_F(CurriculumServiceTest, OnlineLoadStoresTheCopyThatLaterCoversAnOutage)
{
    QCoro::waitFor(provider.loadCurriculum());
    ASSERT_EQ(moduleKeys(), kDemoModules);
    EXPECT_FALSE(provider.error());
    // Read straight from the store, not through the provider. A missing copy becomes an empty
    // text, which parses to a null document and fails the array check below.
    const QJsonDocument copy = QJsonDocument::fromJson(
        QCoro::waitFor(secure.read(QString::fromLatin1(keys::cachedCurriculum))).value_or(QString()).toUtf8());
    ASSERT_TRUE(copy.isArray());
    // The copy is the bare array of modules, without the envelope of the answer, and has to read
    // back equal to what the provider shows.
    EXPECT_EQ(modulesFromJson(copy.array()), provider.modules());

    // The service goes down, or answers with a body of the wrong shape: the stored copy shows,
    // without an error.
    const QString outages[] = {QString(), QStringLiteral(R"({"success":true,"modules":{}})")};
    for (const QString &body : outages) {
        // The null entry stands for a 503. The other is a 200 whose "modules" is an object instead
        // of an array, so a successful status alone must not replace the stored copy.
        fail(body.isNull() ? 503 : 200, 1, 0, body);
        QCoro::waitFor(provider.loadCurriculum());
        EXPECT_EQ(moduleKeys(), kDemoModules);
        EXPECT_FALSE(provider.error()) << body.toStdString();
        EXPECT_FALSE(provider.isLoading());
    }

    // A new online answer always replaces the stored copy.
    fail(200, 1, 0,
         QStringLiteral(R"({"success":true,"modules":[{"key":"new","title":"New","videos":[{"id":1,"title":"A"}]}]})"));
    QCoro::waitFor(provider.loadCurriculum());
    EXPECT_EQ(moduleKeys(), QStringList{"new"});
    fail(503);
    // This outage proves that the new answer was stored and not just shown: had the store kept the
    // first copy, the four demo modules would come back here.
    QCoro::waitFor(provider.loadCurriculum());
    EXPECT_EQ(moduleKeys(), QStringList{"new"}) << "the copy of the last online answer";
}

TEST_F(CurriculumServiceTest, OverlappingLoadsLeaveTheStateOfTheLastToFinish)
{
    // The first load's answer comes late; the second fails at once with nothing stored.
    delay(1500);
    auto first = provider.loadCurriculum();
    // The first request must have taken the delay before the 503 is set, or the two loads could
    // get each other's answers.
    ASSERT_TRUE(faultsTaken());
    fail(503);
    auto second = provider.loadCurriculum();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.isReady(); }, 10000));
    ASSERT_TRUE(second.isReady());
    EXPECT_FALSE(first.isReady());
    EXPECT_EQ(provider.error(), kLoadFailed);
    // The second load has ended, yet the flag stays up, so the end of one load must not clear it
    // for the other.
    EXPECT_TRUE(provider.isLoading()) << "the first load is still under way";
    // The task is moved into the wait and must not be used afterwards.
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(moduleKeys(), kDemoModules);
    EXPECT_FALSE(provider.error()) << "the load that finished last succeeded";
    EXPECT_FALSE(provider.isLoading());

    // The other way round: the late one fails and falls back to the copy the quick one stored.
    service->fault({{"path", kCurriculumPath}, {"status", 503}, {"delayMs", 1500}, {"times", 1}});
    auto late = provider.loadCurriculum();
    // Again the slow load has to own its fault before the quick answer is set.
    ASSERT_TRUE(faultsTaken());
    fail(200, 1, 0, QStringLiteral(R"({"success":true,"modules":[{"key":"quick","videos":[]}]})"));
    QCoro::waitFor(provider.loadCurriculum());
    EXPECT_EQ(moduleKeys(), QStringList{"quick"});
    QCoro::waitFor(std::move(late));
    // The store held the demo modules when the slow load began and "quick" when it failed. Showing
    // "quick" means the fallback reads the copy at the time of failure, not at the start.
    EXPECT_EQ(moduleKeys(), QStringList{"quick"});
    EXPECT_FALSE(provider.error());
    EXPECT_FALSE(provider.isLoading());
}

TEST_F(CurriculumServiceTest, ProgressReachesTheServiceWithTheFingerprint)
{
    // Each update is awaited before the next, so 20 is surely the later position for ta-02.
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("technical-analysis"), QStringLiteral("ta-02"), 12, 34));
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("technical-analysis"), QStringLiteral("ta-02"), 20, 34));
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("1"), 5, 32));
    // A lesson the course does not have is refused by the service: kept here all the same.
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("404"), 9, 10));
    EXPECT_DOUBLE_EQ(provider.getProgress(QStringLiteral("basics"), QStringLiteral("404")), 9);

    // The address goes into a query, so its "@" has to be sent as %40.
    const QJsonObject status = service->admin("GET", QStringLiteral("/admin/sync-status?email=")
                                                         + QUrl::toPercentEncoding(test::DevService::enrolledEmail));
    const QString text = QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(status.value(QLatin1String("success")).toBool()) << text.toStdString();
    // One entry per lesson, with the later position.
    const QString fingerprint = QCoro::waitFor(devices.getDeviceInfo()).deviceFingerprint;
    // Keyed by subject and lesson, as in "technical-analysis_ta-02", which makes the comparison
    // independent of the order in which the service lists its entries.
    QMap<QString, double> positions;
    for (const QJsonValue &entry : status.value(QLatin1String("positions")).toArray()) {
        const QJsonObject e = entry.toObject();
        positions.insert(e.value(QLatin1String("subject")).toString() + QLatin1Char('_')
                             + e.value(QLatin1String("videoId")).toString(),
                         e.value(QLatin1String("currentTime")).toDouble());
        EXPECT_EQ(e.value(QLatin1String("deviceFingerprint")).toString(), fingerprint);
    }
    // The whole map is compared, so the refused lesson 404 must be absent here although the
    // provider kept its position 9.
    EXPECT_EQ(positions, (QMap<QString, double>{{"technical-analysis_ta-02", 20}, {"basics_1", 5}}))
        << text.toStdString();

    // A service that fails does not reach the caller.
    service->fault({{"path", "/api/v1/app/drm/sync-status"}, {"status", 500}});
    // The wait returning normally is part of the check: the 500 must not surface as an exception,
    // and the position 3 must still be kept locally.
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("2"), 3, 28));
    EXPECT_DOUBLE_EQ(provider.getProgress(QStringLiteral("basics"), QStringLiteral("2")), 3);
}
