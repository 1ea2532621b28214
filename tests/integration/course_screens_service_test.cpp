// The home section's and the lecture list's controllers with a real session against the
// development service: who is shown, the checkout address, the access refresh, the refresh
// of both holders and the Stream decision at the moment of the tap.
#include "account/AuthProvider.h"
#include "core/ApiService.h"
#include "course/CurriculumProvider.h"
#include "course/DashboardController.h"
#include "course/OnlineStreamController.h"
#include "support/DevService.h"
#include "support/RecordingUrlOpener.h"
#include "support/TempSecureStore.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// Both controllers share one curriculum holder and one account holder through a common context, so
// a refresh started in either of them shows in the other. Checkout addresses go to the recording
// opener, where a test reads them back.
class CourseScreensServiceTest : public test::DevServiceSuite<CourseScreensServiceTest>,
                                 protected test::TempSecureStore {
protected:
    void SetUp() override
    {
        // Faults are kept by the service, not by the fixture, so one left unused by an earlier
        // test would otherwise hit a request of this one.
        service->clearFaults();
        QCoro::waitFor(secure.init());
        ScreenContext context{&curriculum, &auth, &preferences, &opener, service->baseUrl()};
        dashboard.setContext(context);
        stream.setContext(context);
    }

    void signIn(const char *email, const char *password)
    {
        // ASSERT_TRUE needs a function returning void, so a failed sign-in is reported here and
        // not handed back as a result.
        ASSERT_TRUE(QCoro::waitFor(auth.loginWithEmail(QString::fromLatin1(email), QString::fromLatin1(password))));
    }
    void setGuestAccess(bool granted)
    {
        // Changes the record at the service alone. A session already signed in learns of it only
        // by asking again, which is why the tests refresh after a grant.
        service->admin(
            "POST", QStringLiteral("/admin/entitlements"),
            granted
                ? R"({"email":"guest@lumivesta.dev","hasCourseAccess":true,"status":"active","daysRemaining":30})"
                : R"({"email":"guest@lumivesta.dev","hasCourseAccess":false,"hasOfflineDrmAccess":false,"status":"expired","daysRemaining":0})");
    }

    // Order matters: the holders are built from the API client and the controllers point at the
    // holders. Members are destroyed in reverse, so the controllers go first.
    ApiService api{secure, ApiService::Options{service->baseUrl()}};
    AuthProvider auth{api, secure, devices, QStringLiteral("Fallback Student")};
    CurriculumProvider curriculum{api, secure, devices};
    test::RecordingUrlOpener opener;
    DashboardController dashboard;
    OnlineStreamController stream;
};

} // namespace

TEST_F(CourseScreensServiceTest, CheckoutAddressCarriesTheSignedInStudent)
{
    // Without a session the address still opens, with three empty parameters, and the name shown
    // is "Student", not the fallback name given to the account holder.
    dashboard.openEnrolment();
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_TRUE(opener.opened[0].toEncoded().endsWith("?name=&email=&phone=")) << "no one signed in yet";
    EXPECT_EQ(dashboard.displayName(), QStringLiteral("Student"));

    // The spy has to exist before the sign-in, since it records only what is emitted after it is
    // attached.
    QSignalSpy profile(&dashboard, &DashboardController::profileChanged);
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    EXPECT_GE(profile.count(), 1) << "the profile lines follow the session";
    EXPECT_EQ(dashboard.displayName(), QStringLiteral("Demo Student"));
    EXPECT_EQ(dashboard.avatarLetter(), QStringLiteral("D"));
    EXPECT_TRUE(dashboard.enrolled());
    EXPECT_TRUE(dashboard.accessLine().endsWith(QStringLiteral(" days access remaining")))
        << dashboard.accessLine().toStdString();

    dashboard.openEnrolment();
    ASSERT_EQ(opener.opened.size(), 2);
    // Compared in encoded form, because the escapes are the point: the space becomes %20, "@"
    // becomes %40 and the leading "+" of the phone number %2B. A bare "+" in a query is commonly
    // read as a space.
    EXPECT_EQ(opener.opened[1].toEncoded(),
              service->baseUrl().toEncoded()
                  + "/checkout/buy-lumivesta-masterclass-a-complete-share-market-video-course"
                    "?name=Demo%20Student&email=student%40lumivesta.dev&phone=%2B919800000001");
}

TEST_F(CourseScreensServiceTest, RefreshNoticeFollowsTheRefreshWhateverItsOutcome)
{
    // Set before signing in, so that the session starts without access whatever the service held
    // before.
    setGuestAccess(false);
    signIn(test::DevService::guestEmail, test::DevService::guestPassword);
    ASSERT_FALSE(stream.enrolled());

    // Not enrolled: the tap asks for enrolment.
    QSignalSpy dialog(&stream, &OnlineStreamController::enrolmentRequired);
    QSignalSpy player(&stream, &OnlineStreamController::openPlayer);
    const QVariantMap lesson{{"id", "1"}, {"moduleKey", "basics"}};
    stream.stream(lesson, QStringLiteral("Stock Market Basics"));
    EXPECT_EQ(dialog.count(), 1);
    EXPECT_EQ(player.count(), 0);

    // The service fails the refresh: the notice still comes, the access stays as it was.
    service->fault({{"path", "/api/v1/app/entitlements"}, {"status", 503}, {"times", 1}});
    QSignalSpy refreshed(&dashboard, &DashboardController::accessStatusRefreshed);
    dashboard.refreshAccessStatus();
    // The wait counts only signals emitted while it runs, so the notice has to come from the event
    // loop, not from inside the call above. The 503 was set for one request, which leaves the
    // later refresh a real answer.
    ASSERT_TRUE(refreshed.wait(10000));
    EXPECT_FALSE(dashboard.enrolled());

    // Access granted on the website: after "Refresh Status" the next tap opens the player,
    // streaming even a stored lesson.
    setGuestAccess(true);
    QSignalSpy streamRefreshed(&stream, &OnlineStreamController::accessStatusRefreshed);
    stream.refreshAccessStatus();
    ASSERT_TRUE(streamRefreshed.wait(10000));
    EXPECT_TRUE(stream.enrolled());
    // The dashboard was not asked to refresh: it follows because both controllers read the same
    // account holder.
    EXPECT_TRUE(dashboard.enrolled());
    stream.stream(lesson, QStringLiteral("Stock Market Basics"));
    // Still the one request from the first tap; the second tap added none.
    EXPECT_EQ(dialog.count(), 1);
    ASSERT_EQ(player.count(), 1);
    EXPECT_EQ(player[0][0].toMap().value(QStringLiteral("id")).toString(), QStringLiteral("1"));
    EXPECT_FALSE(player[0][2].toBool()) << "isOfflineMode";
    EXPECT_TRUE(player[0][3].toBool()) << "forceOnline";
    // The grant lives in the service and would outlast this test.
    setGuestAccess(false);
}

TEST_F(CourseScreensServiceTest, PullToRefreshEndsWhenBothHoldersHaveFinished)
{
    signIn(test::DevService::enrolledEmail, test::DevService::enrolledPassword);
    // Only the curriculum answer is held back. If the refresh ended with the faster access answer,
    // the holder would still be loading when checked below.
    service->fault({{"path", "/api/v1/app/drm/curriculum"}, {"delayMs", 1200}, {"times", 1}});
    QSignalSpy refreshing(&dashboard, &DashboardController::refreshingChanged);
    dashboard.pullToRefresh();
    // Read before the event loop runs again, so the flag must already be set when the call
    // returns.
    EXPECT_TRUE(dashboard.refreshing());
    EXPECT_TRUE(curriculum.isLoading()) << "both start at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dashboard.refreshing(); }, 10000));
    EXPECT_FALSE(curriculum.isLoading()) << "the late curriculum answer had arrived";
    EXPECT_EQ(curriculum.moduleCount(), 4);
    EXPECT_TRUE(dashboard.hasContinueCard());
    EXPECT_EQ(dashboard.continueVideoTitle(), QStringLiteral("How the Stock Market Works"));
    // One change to true and one to false: the holder that finishes first must not toggle the
    // flag.
    EXPECT_EQ(refreshing.count(), 2);
}
