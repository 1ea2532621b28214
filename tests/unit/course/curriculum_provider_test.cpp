// The curriculum holder without a reachable service: the stored copy, the stored progress
// and their merge.
#include "core/ApiService.h"
#include "core/StorageKeys.h"
#include "course/CurriculumProvider.h"
#include "support/LogCapture.h"
#include "support/TempSecureStore.h"
#include "support/Unreachable.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

class OfflineCurriculumTest : public ::testing::Test, protected test::TempSecureStore {
protected:
    void SetUp() override { QCoro::waitFor(secure.init()); }

    // These helpers go straight to the store, past the provider, so a test can plant a record the
    // provider has not seen and check what it really wrote.
    void store(const char *key, const QString &value) { QCoro::waitFor(secure.write(QString::fromLatin1(key), value)); }
    std::optional<QString> stored(const char *key) { return QCoro::waitFor(secure.read(QString::fromLatin1(key))); }
    QJsonObject storedProgress()
    {
        // A missing record reads as an empty object, so a comparison with the expected entries
        // fails in the normal way.
        return QJsonDocument::fromJson(stored(keys::userWatchProgress).value_or(QString()).toUtf8()).object();
    }

    ApiService api{secure, ApiService::Options{test::unreachableUrl()}};
    CurriculumProvider provider{api, secure, devices};
    test::LogCapture log;
};

const QString kLoadFailed = QStringLiteral("Could not load course curriculum. Please check internet connection.");

QList<ModuleItem> storedCourse()
{
    return {{QStringLiteral("basics"),
             QStringLiteral("Stock Market Basics"),
             2,
             {VideoItem{QStringLiteral("1"), QStringLiteral("Intro"), {}, 32, {}, {}, QStringLiteral("basics")},
              VideoItem{QStringLiteral("2"), QStringLiteral("Orders"), {}, 28, {}, {}, QStringLiteral("basics")}}},
            {QStringLiteral("live"), QStringLiteral("Live"), 0, {}}};
}

} // namespace

TEST_F(OfflineCurriculumTest, FirstStartOfflineLeavesNothingButTheError)
{
    QSignalSpy loading(&provider, &CurriculumProvider::isLoadingChanged);
    QCoro::waitFor(provider.loadCurriculum());
    EXPECT_TRUE(provider.modules().isEmpty());
    EXPECT_EQ(provider.error(), kLoadFailed);
    EXPECT_FALSE(provider.isLoading());
    // A lower bound, so further notifications between the start and the end are allowed.
    EXPECT_GE(loading.count(), 2) << "listeners hear the start and the end";
    EXPECT_EQ(provider.filteredModulesModel()->rowCount(), 0);
    EXPECT_FALSE(stored(keys::cachedCurriculum)) << "nothing is stored from a failed load";
}

TEST_F(OfflineCurriculumTest, StoredCopyLoadsSilentlyWithItsProgress)
{
    store(keys::cachedCurriculum, QString::fromUtf8(modulesToJson(storedCourse())));
    // Progress is one flat object whose keys join module key and video id with an underscore:
    // "basics_1" is video 1 of basics. The load has to read this record as well as the modules.
    store(keys::userWatchProgress, QStringLiteral(R"({"basics_1":12.5,"basics_2":3})"));
    QSignalSpy modulesChanged(&provider, &CurriculumProvider::modulesChanged);

    QCoro::waitFor(provider.loadCurriculum());

    EXPECT_EQ(provider.modules(), storedCourse());
    EXPECT_FALSE(provider.error()) << "the stored copy shows without a notice";
    EXPECT_FALSE(provider.isLoading());
    // One signal for the whole load, so the lists are not rebuilt twice.
    EXPECT_EQ(modulesChanged.count(), 1);
    EXPECT_EQ(provider.filteredModulesModel()->rowCount(), 2);
    EXPECT_DOUBLE_EQ(provider.getProgress(QStringLiteral("basics"), QStringLiteral("1")), 12.5);
    EXPECT_DOUBLE_EQ(provider.getProgress(QStringLiteral("basics"), QStringLiteral("2")), 3);
    // Video 9 has no entry, and an unknown video reads as position 0.
    EXPECT_DOUBLE_EQ(provider.getProgress(QStringLiteral("basics"), QStringLiteral("9")), 0);
}

TEST_F(OfflineCurriculumTest, UnreadableStoredCopyIsLoggedAndKeepsTheModulesHeld)
{
    store(keys::cachedCurriculum, QString::fromUtf8(modulesToJson(storedCourse())));
    QCoro::waitFor(provider.loadCurriculum());
    ASSERT_EQ(provider.modules().size(), 2);

    const QString broken[] = {QStringLiteral("{not json"), QStringLiteral(R"({"modules":[]})"),
                              QStringLiteral(R"([{"key":"a","title":7}])")};
    for (const QString &text : broken) {
        log.clear();
        store(keys::cachedCurriculum, text);
        QCoro::waitFor(provider.loadCurriculum());
        EXPECT_EQ(provider.error(), kLoadFailed) << text.toStdString();
        EXPECT_EQ(provider.modules(), storedCourse()) << "a failed refresh keeps what was shown";
        EXPECT_EQ(log.lines().filter(QStringLiteral("[CurriculumProvider] Error parsing cached curriculum: ")).size(),
                  1)
            << log.lines().join(QLatin1Char('\n')).toStdString();
    }
    // A failed online fetch itself writes nothing to the log.
    EXPECT_FALSE(log.contains(QStringLiteral("Online fetch failed")));
}

TEST_F(OfflineCurriculumTest, StoredProgressMergesIntoWhatIsHeld)
{
    store(keys::cachedCurriculum, QString::fromUtf8(modulesToJson(storedCourse())));
    // These two reports put basics_1 and ta_x into memory. The first record below has a different
    // basics_1 and no ta_x, which separates the two merge rules: stored 10 replaces the 40 held,
    // and ta_x stays at 5.
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("1"), 40, 32));
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("ta"), QStringLiteral("x"), 5, 30));

    struct Case {
        const char *record;
        QMap<QString, double> expected;
    };
    // The cases run in this order on one provider and build on each other: rm_2 from the first and
    // a_1 from the second are still expected at the end. Moving or removing a case changes what
    // the later ones must expect.
    const Case cases[] = {
        // Entries only in memory stay; entries in both take the stored value.
        {R"({"basics_1":10,"rm_2":7})", {{"basics_1", 10}, {"ta_x", 5}, {"rm_2", 7}}},
        // A member that is not a number ends the merge; the ones before it stay merged (the
        // record is read in its key order).
        {R"({"a_1":1,"b_2":"late","c_3":3})", {{"basics_1", 10}, {"ta_x", 5}, {"rm_2", 7}, {"a_1", 1}}},
        {R"(not json)", {{"basics_1", 10}, {"ta_x", 5}, {"rm_2", 7}, {"a_1", 1}}},
        {R"([1,2])", {{"basics_1", 10}, {"ta_x", 5}, {"rm_2", 7}, {"a_1", 1}}},
        {R"({})", {{"basics_1", 10}, {"ta_x", 5}, {"rm_2", 7}, {"a_1", 1}}},
    };
    for (const Case &c : cases) {
        // Replaces the record that the reports or the previous case left, so memory and store
        // differ when the load merges them.
        store(keys::userWatchProgress, QString::fromUtf8(c.record));
        QCoro::waitFor(provider.loadCurriculum());
        EXPECT_EQ(provider.watchProgress(), c.expected) << c.record;
    }
}

TEST_F(OfflineCurriculumTest, ReportsAreKeptAndStoredEvenWhenTheServiceIsAway)
{
    QSignalSpy notified(&provider, &CurriculumProvider::watchProgressChanged);
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("1"), 10, 32));
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("1"), 20, 32));
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("ta"), QStringLiteral("ta-01"), 7, 30));

    EXPECT_EQ(notified.count(), 3);
    EXPECT_DOUBLE_EQ(provider.getProgress(QStringLiteral("basics"), QStringLiteral("1")), 20) << "the later position";
    EXPECT_EQ(storedProgress(), (QJsonObject{{"basics_1", 20}, {"ta_ta-01", 7}}));
    // Each report that did not reach the service says so.
    EXPECT_EQ(
        log.lines().filter(QStringLiteral("[CurriculumProvider] The watch status did not reach the service: ")).size(),
        3)
        << log.lines().join(QLatin1Char('\n')).toStdString();

    // Keys are joined without escaping: these two pairs share one entry.
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("a_b"), QStringLiteral("c"), 1, 9));
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("a"), QStringLiteral("b_c"), 2, 9));
    EXPECT_DOUBLE_EQ(provider.getProgress(QStringLiteral("a_b"), QStringLiteral("c")), 2);
    EXPECT_EQ(storedProgress().value(QStringLiteral("a_b_c")).toDouble(), 2);
}

TEST_F(OfflineCurriculumTest, SearchQueryIsKeptAsTypedAndDrivesTheModel)
{
    store(keys::cachedCurriculum, QString::fromUtf8(modulesToJson(storedCourse())));
    QCoro::waitFor(provider.loadCurriculum());
    QSignalSpy changed(&provider, &CurriculumProvider::searchQueryChanged);

    // The query is returned exactly as typed, spaces and capitals included. The stored title is
    // "Orders" with no spaces around it, so this query finds nothing while "ORDERS" finds it
    // regardless of case.
    provider.setSearchQuery(QStringLiteral("  ORDERS "));
    EXPECT_EQ(provider.searchQuery(), QStringLiteral("  ORDERS "));
    EXPECT_EQ(provider.filteredModulesModel()->rowCount(), 0) << "the spaces are part of the needle";
    provider.setSearchQuery(QStringLiteral("ORDERS"));
    ASSERT_EQ(provider.filteredModulesModel()->rowCount(), 1);
    EXPECT_EQ(provider.filteredModules()[0].videos.size(), 1);
    provider.setSearchQuery(QStringLiteral("   "));
    EXPECT_EQ(provider.filteredModulesModel()->rowCount(), 2) << "blank shows every module, also empty ones";
    // Three different queries, three signals.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(OfflineCurriculumTest, SignOutLeavesNothingOfTheStudentForTheNext)
{
    store(keys::cachedCurriculum, QString::fromUtf8(modulesToJson(storedCourse())));
    QCoro::waitFor(provider.loadCurriculum());
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("1"), 25, 32));
    provider.setSearchQuery(QStringLiteral("orders"));
    // The search is in force before the sign-out, so that clearing it is a real change and the
    // signal counted below has a cause.
    ASSERT_EQ(provider.filteredModulesModel()->rowCount(), 1);
    // The spies start after the load and the search, so their counts cover only what forgetStudent
    // does.
    QSignalSpy modulesChanged(&provider, &CurriculumProvider::modulesChanged);
    QSignalSpy queryChanged(&provider, &CurriculumProvider::searchQueryChanged);

    // The sign-out empties the encrypted store first, then the holders.
    QCoro::waitFor(secure.clearAll());
    // Resets the modules, the progress and the query together, and from here on progress reports
    // are ignored until studentSignedIn is called.
    provider.forgetStudent();
    EXPECT_TRUE(provider.watchProgress().isEmpty());
    EXPECT_TRUE(provider.modules().isEmpty());
    EXPECT_TRUE(provider.searchQuery().isEmpty());
    EXPECT_EQ(provider.filteredModulesModel()->rowCount(), 0);
    EXPECT_EQ(modulesChanged.count(), 1);
    EXPECT_EQ(queryChanged.count(), 1) << "the lists' search fields follow";

    // A player left open by a forced sign-out still reports: nobody's position is kept.
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("basics"), QStringLiteral("2"), 9, 28));
    EXPECT_TRUE(provider.watchProgress().isEmpty());
    // The record was removed by clearAll, and the ignored report must not create it again;
    // otherwise the next student would load it.
    EXPECT_FALSE(stored(keys::userWatchProgress));

    // The next student's first report stores their position alone.
    provider.studentSignedIn();
    // Signing in makes reports count again. The record then holds ta_ta-01 alone: neither the 25
    // for basics_1 nor the ignored 9 for basics_2 comes back.
    QCoro::waitFor(provider.updateWatchProgress(QStringLiteral("ta"), QStringLiteral("ta-01"), 4, 30));
    EXPECT_EQ(storedProgress(), (QJsonObject{{"ta_ta-01", 4}}));
    EXPECT_DOUBLE_EQ(provider.getProgress(QStringLiteral("basics"), QStringLiteral("1")), 0);
}

TEST_F(OfflineCurriculumTest, ALoadUnderWayAtSignOutLeavesNothingBehind)
{
    store(keys::cachedCurriculum, QString::fromUtf8(modulesToJson(storedCourse())));
    store(keys::userWatchProgress, QStringLiteral(R"({"basics_1":12})"));
    // Waits for the (refused) service call, then would fall back to the stored copy.
    auto load = provider.loadCurriculum();
    // The task runs at once up to its first wait, so the loading flag is already set although
    // nothing has been awaited yet.
    ASSERT_TRUE(provider.isLoading());
    // The student leaves while the load is suspended. Unlike in the test above, the store is not
    // emptied, so both records are still there to be read. Empty results below therefore show that
    // the resumed load gave up, not that it found nothing.
    provider.forgetStudent();
    // Runs the rest of the load. The task can only be moved, not copied, hence the move.
    QCoro::waitFor(std::move(load));
    // The flag must clear even for an abandoned load, or the screens would go on showing it as
    // busy.
    EXPECT_FALSE(provider.isLoading());
    EXPECT_TRUE(provider.modules().isEmpty()) << "the load belonged to the student who left";
    EXPECT_TRUE(provider.watchProgress().isEmpty());
    // No error either: the next student should not see the failure of a load they did not start.
    EXPECT_FALSE(provider.error());
}
