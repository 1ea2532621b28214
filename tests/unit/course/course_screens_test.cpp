// The rules of the home section and the online lecture list.
#include "core/ApiService.h"
#include "core/StorageKeys.h"
#include "course/CurriculumProvider.h"
#include "course/DashboardController.h"
#include "course/OnlineStreamController.h"
#include "support/TempSecureStore.h"
#include "support/Unreachable.h"

#include <QCoroTask>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

VideoItem video(const char *moduleKey, const char *id)
{
    return VideoItem{QString::fromUtf8(id),       QStringLiteral("Lesson %1").arg(QLatin1String(id)), {}, 30, {}, {},
                     QString::fromUtf8(moduleKey)};
}

} // namespace

TEST(ContinueLearning, ChoosesTheStoredLessonElseTheFirst)
{
    // The key "ta" appears twice: the stored lesson sits in the second module with that key.
    const QList<ModuleItem> modules{
        {"basics", "Basics", 2, {video("basics", "1"), video("basics", "2")}},
        {"ta", "TA part 1", 1, {video("ta", "ta-01")}},
        {"ta", "TA part 2", 1, {video("ta", "ta-02")}},
    };
    const QList<ModuleItem> emptyFirst{{"live", "Live", 0, {}}, {"basics", "Basics", 1, {video("basics", "1")}}};
    using Key = std::optional<QString>;
    struct Case {
        const char *name;
        const QList<ModuleItem> *modules;
        Key moduleKey, videoId;
        std::optional<std::pair<int, int>> chosen; // module, video
        bool resume;
    };
    const Case cases[] = {
        {"nothing stored", &modules, {}, {}, std::pair{0, 0}, false},
        {"stored lesson found", &modules, "basics", "2", std::pair{0, 1}, true},
        {"next module with the same key", &modules, "ta", "ta-02", std::pair{2, 0}, true},
        {"stored lesson gone", &modules, "ta", "ta-09", std::pair{0, 0}, true},
        {"id without key", &modules, {}, "2", std::pair{0, 0}, true},
        {"key without id", &modules, "ta", {}, std::pair{0, 0}, false},
        {"first module without videos", &emptyFirst, {}, {}, std::nullopt, false},
        {"first module empty, stored found", &emptyFirst, "basics", "1", std::pair{1, 0}, true},
        {"first module empty, stored gone", &emptyFirst, "basics", "7", std::nullopt, false},
    };
    for (const Case &c : cases) {
        const auto chosen = chooseContinueLesson(*c.modules, c.moduleKey, c.videoId);
        ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.name;
        if (!chosen)
            continue;
        EXPECT_EQ(chosen->moduleIndex, c.chosen->first) << c.name;
        EXPECT_EQ(chosen->videoIndex, c.chosen->second) << c.name;
        EXPECT_EQ(chosen->resume, c.resume) << c.name;
    }
    EXPECT_FALSE(chooseContinueLesson({}, QStringLiteral("a"), QStringLiteral("b")));
}

TEST(DashboardRules, ProfileLines)
{
    EXPECT_EQ(DashboardController::avatarLetterOf(QString()), QStringLiteral("S"));
    EXPECT_EQ(DashboardController::avatarLetterOf(QStringLiteral("demo Student")), QStringLiteral("D"));
    EXPECT_EQ(DashboardController::avatarLetterOf(QStringLiteral("émile")), QStringLiteral("É"));
    EXPECT_EQ(DashboardController::avatarLetterOf(QStringLiteral("𝒜lice")), QStringLiteral("𝒜"));

    EntitlementsModel offlineOnly;
    offlineOnly.hasOfflineDrmAccess = true;
    offlineOnly.validity.daysRemaining = 42;
    EntitlementsModel lifetime = offlineOnly;
    lifetime.hasOfflineDrmAccess = false;
    lifetime.hasCourseAccess = true;
    lifetime.validity.isLifetime = true;
    lifetime.validity.daysRemaining = 3;
    EntitlementsModel none;
    none.validity.daysRemaining = 9;

    EXPECT_EQ(DashboardController::accessLineOf(offlineOnly), QStringLiteral("42 days access remaining"));
    EntitlementsModel lastDay = offlineOnly;
    lastDay.validity.daysRemaining = 1;
    EXPECT_EQ(DashboardController::accessLineOf(lastDay), QStringLiteral("1 day access remaining"));
    EXPECT_EQ(DashboardController::accessLineOf(lifetime), QStringLiteral("✓ Lifetime Masterclass Member"));
    EXPECT_EQ(DashboardController::accessLineOf(none), QString());
    EXPECT_EQ(DashboardController::accessLineOf(std::nullopt), QString());
}

TEST(DashboardRules, EnrolmentAddressEncodesEachMember)
{
    struct Case {
        const char *site;
        const char *name, *email, *phone;
        const char *expected;
    };
    const char *path = "/checkout/buy-lumivesta-masterclass-a-complete-share-market-video-course";
    const Case cases[] = {
        {"https://lumivesta.example", "Demo Student", "student@lumivesta.dev", "+919800000001",
         "?name=Demo%20Student&email=student%40lumivesta.dev&phone=%2B919800000001"},
        {"https://lumivesta.example/", "", "", "", "?name=&email=&phone="},
        {"http://127.0.0.1:8080", "O'Brien & Sons (Ltd)!*~", "a+b=c@x.io", "98 00",
         "?name=O'Brien%20%26%20Sons%20(Ltd)!*~&email=a%2Bb%3Dc%40x.io&phone=98%2000"},
        {"https://lumivesta.example", "Ünal #1/2?", "x@y.z", "", "?name=%C3%9Cnal%20%231%2F2%3F&email=x%40y.z&phone="},
    };
    for (const Case &c : cases) {
        const QUrl url = DashboardController::enrolmentUrl(QUrl(QString::fromUtf8(c.site)), QString::fromUtf8(c.name),
                                                           QString::fromUtf8(c.email), QString::fromUtf8(c.phone));
        const QByteArray site = QByteArray(c.site).endsWith('/') ? QByteArray(c.site).chopped(1) : QByteArray(c.site);
        EXPECT_EQ(url.toEncoded(), site + path + c.expected) << c.name;
        EXPECT_TRUE(url.isValid());
    }
}

TEST(OnlineStreamRules, DurationShownExceptForNothingAndExactlyTenMinutes)
{
    struct Case {
        qint64 seconds;
        const char *text;
    };
    const Case cases[] = {{0, ""}, {600, ""}, {599, "09:59"}, {601, "10:01"}, {1, "00:01"}, {3725, "62:05"}, {-5, ""}};
    for (const Case &c : cases)
        EXPECT_EQ(OnlineStreamController::durationText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(OnlineStreamRules, ASearchWithoutMatchesSaysSoUnderTheField)
{
    const struct {
        const char *query;
        qsizetype modules;
        qsizetype matches;
        const char *text;
    } cases[] = {
        {"", 4, 4, ""},
        {"   ", 4, 4, ""},
        {"stop", 4, 2, ""},
        {"zebra", 4, 0, "No lectures match \"zebra\""},
        {"  zebra  ", 4, 0, "No lectures match \"zebra\""},
        {"<b>x</b>", 4, 0, "No lectures match \"<b>x</b>\""},
        // Nothing loaded: the list's own state speaks, not the search.
        {"zebra", 0, 0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OnlineStreamController::noMatchTextOf(QString::fromUtf8(c.query), c.modules, c.matches),
                  QString::fromUtf8(c.text))
            << c.query;
}

TEST(OnlineStreamRules, StreamOpensThePlayerOnlineOnlyForEnrolledStudents)
{
    const StreamDecision enrolled = OnlineStreamController::decideStream(true);
    EXPECT_EQ(enrolled.action, StreamDecision::OpenPlayer);
    EXPECT_FALSE(enrolled.isOfflineMode);
    EXPECT_TRUE(enrolled.forceOnline) << "a stored lesson still streams from this screen";
    EXPECT_EQ(OnlineStreamController::decideStream(false).action, StreamDecision::ShowEnrolmentDialog);
    // Without the service nothing streams: the tap says so, enrolled or not.
    for (const bool enrolledStudent : {true, false}) {
        EXPECT_EQ(OnlineStreamController::decideStream(enrolledStudent, true).action,
                  StreamDecision::ShowConnectionRequired)
            << enrolledStudent;
    }
}

namespace {

// A dashboard over a curriculum read from the stored copy, with its own preference file.
class DashboardControllerTest : public ::testing::Test, protected test::TempSecureStore {
protected:
    void SetUp() override
    {
        QCoro::waitFor(secure.init());
        const QList<ModuleItem> modules{
            {"basics", "Stock Market Basics", 2, {video("basics", "1"), video("basics", "2")}},
            {"ta", "Technical Analysis", 1, {video("ta", "ta-01")}}};
        QCoro::waitFor(
            secure.write(QString::fromLatin1(keys::cachedCurriculum), QString::fromUtf8(modulesToJson(modules))));
        QCoro::waitFor(curriculum.loadCurriculum());
        ScreenContext context;
        context.curriculum = &curriculum;
        context.preferences = &preferences;
        controller.setContext(context);
    }

    ApiService api{secure, ApiService::Options{test::unreachableUrl()}};
    CurriculumProvider curriculum{api, secure, devices};
    DashboardController controller;
};

} // namespace

TEST_F(DashboardControllerTest, CardFollowsTheLastPlayedLessonAfterThePlayerCloses)
{
    controller.open();
    EXPECT_TRUE(controller.hasContinueCard());
    EXPECT_EQ(controller.continueHeading(), QStringLiteral("NEXT UP"));
    EXPECT_EQ(controller.continueButtonText(), QStringLiteral("Start Lecture"));
    EXPECT_EQ(controller.continueModuleTitle(), QStringLiteral("Stock Market Basics"));
    EXPECT_EQ(controller.continueVideoTitle(), QStringLiteral("Lesson 1"));
    EXPECT_EQ(controller.displayName(), QStringLiteral("Student")) << "no one signed in";
    EXPECT_EQ(controller.avatarLetter(), QStringLiteral("S"));

    // The player wrote the keys of the lesson it opened; the card follows once it is read.
    preferences.setValue(QString::fromLatin1(keys::lastPlayedModuleKey), QStringLiteral("ta"));
    preferences.setValue(QString::fromLatin1(keys::lastPlayedVideoId), QStringLiteral("ta-01"));
    EXPECT_EQ(controller.continueHeading(), QStringLiteral("NEXT UP"));
    controller._loadLastPlayed();
    EXPECT_EQ(controller.continueHeading(), QStringLiteral("LAST WATCHED LECTURE"));
    EXPECT_EQ(controller.continueButtonText(), QStringLiteral("Resume Video"));
    EXPECT_EQ(controller.continueModuleTitle(), QStringLiteral("Technical Analysis"));
    EXPECT_EQ(controller.continueVideo().value(QStringLiteral("id")).toString(), QStringLiteral("ta-01"));
    EXPECT_EQ(controller.continueVideo().value(QStringLiteral("moduleKey")).toString(), QStringLiteral("ta"));
}
