// The search filter of the lecture lists and the module list the screens read.
#include "course/CurriculumProvider.h"
#include "course/ModuleListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// The file name and both URLs stay empty, and each video lasts 30 seconds, which is where the
// "00:30" in the model test comes from.
VideoItem video(const char *moduleKey, const char *id, const char *title)
{
    return VideoItem{QString::fromUtf8(id), QString::fromUtf8(title), {}, 30, {}, {}, QString::fromUtf8(moduleKey)};
}

// Introduction lessons in two modules, a module whose own title matches "intro" but none of
// its videos, and a module without videos.
QList<ModuleItem> course()
{
    return {
        {"basics",
         "Stock Market Basics",
         3,
         {video("basics", "1", "Introduction to Markets"), video("basics", "2", "How Orders Work"),
          video("basics", "3", "Reading an INTRO chart")}},
        {"intro-talks", "Intro talks", 1, {video("intro-talks", "t1", "Welcome")}},
        {"live", "Live Sessions (coming soon)", 0, {}},
        {"ta",
         "Technical Analysis",
         2,
         {video("ta", "ta-01", "Candles: an Introduction"), video("ta", "ta-02", "Trends")}},
    };
}

// Flattens a list into texts such as "basics:1,3", so one comparison covers which modules stay,
// which videos stay and the order of both. A module without videos still shows, as "live:".
QStringList keysOf(const QList<ModuleItem> &modules)
{
    QStringList keys;
    for (const ModuleItem &m : modules) {
        QStringList ids;
        for (const VideoItem &v : m.videos)
            ids << v.id;
        keys << m.key + QLatin1Char(':') + ids.join(QLatin1Char(','));
    }
    return keys;
}

} // namespace

TEST(CurriculumFilter, MatchesVideoTitlesOnly)
{
    struct Case {
        const char *query;
        QStringList expected;
    };
    // Blank queries give back the full list, even the module without videos, while any other query
    // drops a module once none of its videos match. With " intro" the title "Introduction to
    // Markets" falls out because no space precedes its first word; with "intro " only "Reading an
    // INTRO chart" has a space after the match.
    const Case cases[] = {
        {"", {"basics:1,2,3", "intro-talks:t1", "live:", "ta:ta-01,ta-02"}},
        {"   ", {"basics:1,2,3", "intro-talks:t1", "live:", "ta:ta-01,ta-02"}},
        {"\t\n", {"basics:1,2,3", "intro-talks:t1", "live:", "ta:ta-01,ta-02"}},
        {"intro", {"basics:1,3", "ta:ta-01"}},
        {"InTrO", {"basics:1,3", "ta:ta-01"}},
        {" intro", {"basics:3", "ta:ta-01"}}, // the leading space stays in the needle
        {"intro ", {"basics:3"}},
        {"welcome", {"intro-talks:t1"}},
        {"Intro talks", {}}, // a module title alone keeps nothing
        {"nothing like this", {}},
        {"orders", {"basics:2"}},
    };
    const QList<ModuleItem> modules = course();
    for (const Case &c : cases) {
        EXPECT_EQ(keysOf(CurriculumProvider::filterModules(modules, QString::fromUtf8(c.query))), c.expected)
            << '"' << c.query << '"';
    }
}

TEST(CurriculumFilter, FilteredModulesCountTheirMatchingVideos)
{
    const QList<ModuleItem> filtered = CurriculumProvider::filterModules(course(), QStringLiteral("intro"));
    // Asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(filtered.size(), 2);
    EXPECT_EQ(filtered[0].totalVideos, 2) << "not the service's 3";
    EXPECT_EQ(filtered[0].title, QStringLiteral("Stock Market Basics"));
    EXPECT_EQ(filtered[1].totalVideos, 1);
    EXPECT_EQ(filtered[1].videos[0].moduleKey, QStringLiteral("ta"));
}

TEST(ModuleListModel, RowsFollowTheModulesAndPassTheModelChecks)
{
    ModuleListModel model;
    // Attached while the model is still empty, so the tester follows all three setModules calls
    // below. Fatal ends the run at the first broken rule of the item model contract.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy counted(&model, &ModuleListModel::countChanged);

    model.setModules(course());
    ASSERT_EQ(model.rowCount(), 4);
    const QModelIndex last = model.index(3);
    EXPECT_EQ(model.data(last, ModuleListModel::NumberRole).toInt(), 4);
    EXPECT_EQ(model.data(last, ModuleListModel::KeyRole).toString(), QStringLiteral("ta"));
    EXPECT_EQ(model.data(last, ModuleListModel::VideoCountRole).toInt(), 2);
    const QVariantList videos = model.data(last, ModuleListModel::VideosRole).toList();
    ASSERT_EQ(videos.size(), 2);
    // Each video reaches the screens as a map keyed by member name, with the duration already
    // turned into text.
    const QVariantMap first = videos[0].toMap();
    EXPECT_EQ(first.value(QStringLiteral("id")).toString(), QStringLiteral("ta-01"));
    EXPECT_EQ(first.value(QStringLiteral("moduleKey")).toString(), QStringLiteral("ta"));
    EXPECT_EQ(first.value(QStringLiteral("formattedDuration")).toString(), QStringLiteral("00:30"));

    // Numbers follow the filtered list, starting again at 1.
    model.setModules(CurriculumProvider::filterModules(course(), QStringLiteral("trends")));
    // Only ta has a title with "trends". It was row 3 with number 4 above and is now row 0 with
    // number 1: the number is the row plus one, not a fixed property of the module.
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0), ModuleListModel::NumberRole).toInt(), 1);
    EXPECT_EQ(model.data(model.index(0), ModuleListModel::TitleRole).toString(), QStringLiteral("Technical Analysis"));

    model.setModules({});
    EXPECT_EQ(model.count(), 0);
    // The count went from 0 to 4, to 1 and back to 0, with one signal for each step.
    EXPECT_EQ(counted.count(), 3);
    // With no rows left, index(0) is an invalid index, and data has to answer it with an invalid
    // QVariant instead of reading a module.
    EXPECT_FALSE(model.data(model.index(0), ModuleListModel::TitleRole).isValid());
}
