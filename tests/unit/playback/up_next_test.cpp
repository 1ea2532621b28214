// Which lesson the player offers after the one that ended: the next in its module's order
// (offline, the next stored one), and where a lesson opens.
#include "playback/UpNext.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

VideoItem video(const char *moduleKey, const char *id)
{
    VideoItem v;
    v.moduleKey = QString::fromLatin1(moduleKey);
    v.id = QString::fromLatin1(id);
    v.title = QStringLiteral("Lesson ") + v.id;
    return v;
}

ModuleItem module(const char *key, std::initializer_list<const char *> ids)
{
    ModuleItem m;
    m.key = QString::fromLatin1(key);
    m.title = QStringLiteral("Module ") + m.key;
    for (const char *id : ids)
        m.videos.append(video(key, id));
    m.totalVideos = m.videos.size();
    return m;
}

// Two modules whose lesson ids overlap ("1" is in both), one empty module, and a lesson id
// that repeats in another module's middle: the answer must come from the lesson's own module.
const QList<ModuleItem> kCourse{
    module("basics", {"1", "2", "3"}),
    module("empty", {}),
    module("charts", {"c1", "1", "c3"}),
};

} // namespace

TEST(UpNext, NextLessonIsTheFollowingOneOfTheSameModule)
{
    struct Case {
        const char *moduleKey;
        const char *videoId;
        const char *expected; // nullptr: no next lesson
    };
    const Case cases[] = {
        {"basics", "1", "2"},      {"basics", "2", "3"},  {"basics", "3", nullptr}, // the module's last lesson
        {"charts", "c1", "1"},     {"charts", "1", "c3"}, // the same id in another module leads to its own successor
        {"charts", "c3", nullptr},                        // not the next module's first lesson
        {"empty", "1", nullptr},                          // a module without lessons
        {"basics", "9", nullptr},                         // a lesson the module does not hold
        {"missing", "1", nullptr},                        // a module the curriculum does not hold
        {"basics", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.moduleKey) + "/" + c.videoId);
        const auto next = nextLessonInModule(kCourse, QString::fromLatin1(c.moduleKey), QString::fromLatin1(c.videoId));
        if (!c.expected) {
            EXPECT_FALSE(next.has_value()) << next->id.toStdString();
            continue;
        }
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->id, QString::fromLatin1(c.expected));
        EXPECT_EQ(next->moduleKey, QString::fromLatin1(c.moduleKey)) << "the next lesson stays in the module";
        EXPECT_EQ(next->title, QStringLiteral("Lesson ") + QString::fromLatin1(c.expected));
    }
}

TEST(UpNext, NothingIsOfferedBeforeTheCurriculumIsLoaded)
{
    EXPECT_FALSE(nextLessonInModule({}, QStringLiteral("basics"), QStringLiteral("1")).has_value());
}

// Offline only a stored lesson can play: the next one is the next stored lesson of the
// module, passing over those that are not stored, and none when no later one is.
TEST(UpNext, OfflineTheNextLessonIsTheNextStoredOneOfTheModule)
{
    struct Case {
        const char *moduleKey;
        const char *videoId;
        std::initializer_list<const char *> stored; // "{module}_{id}" of the lessons with a stored copy
        const char *expected;                       // nullptr: no next lesson
    };
    const Case cases[] = {
        {"basics", "1", {"basics_1", "basics_2", "basics_3"}, "2"},
        {"basics", "1", {"basics_1", "basics_3"}, "3"}, // the lesson that is not stored is passed over
        {"basics", "1", {"basics_1"}, nullptr},         // no later lesson stored: none, not a stream
        {"basics", "2", {"basics_1"}, nullptr},         // an earlier stored lesson is not "next"
        {"basics", "3", {"basics_1", "basics_2", "basics_3"}, nullptr},
        {"charts", "c1", {"charts_c3"}, "c3"},
        {"charts", "c1", {"basics_1", "charts_c3"}, "c3"}, // "1" is stored in basics, not in charts
        {"charts", "c1", {"charts_1", "charts_c3"}, "1"},
        {"basics", "2", {"charts_c3"}, nullptr}, // another module's stored lesson is not this module's
        {"basics", "9", {"basics_1", "basics_2", "basics_3"}, nullptr},
        {"missing", "1", {"basics_1"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.moduleKey) + "/" + c.videoId);
        QSet<QString> stored;
        for (const char *key : c.stored)
            stored.insert(QString::fromLatin1(key));
        const auto isStored = [&](const VideoItem &v) {
            return stored.contains(v.moduleKey + QLatin1Char('_') + v.id);
        };
        const auto next = nextStoredLessonInModule(kCourse, QString::fromLatin1(c.moduleKey),
                                                   QString::fromLatin1(c.videoId), isStored);
        if (!c.expected) {
            EXPECT_FALSE(next.has_value()) << next->id.toStdString();
            continue;
        }
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->id, QString::fromLatin1(c.expected));
        EXPECT_EQ(next->moduleKey, QString::fromLatin1(c.moduleKey));
    }
}

// A lesson watched to its end opens at its start, not at its last second (where it would end
// at once and offer the next lesson again); one left in its middle resumes there.
TEST(UpNext, ALessonWatchedToItsEndStartsFromTheBeginning)
{
    struct Case {
        double saved;
        double duration; // 0: not known
        double expected;
    };
    const Case cases[] = {
        {0, 600, 0},       {5.0, 600, 0},   // 5 seconds or less: from the beginning
        {5.5, 600, 5},                      // cut to whole seconds
        {300.7, 600, 300}, {569, 600, 569}, // 94.8 %, 31 s before the end: resumes
        {571, 600, 0},                      // past 95 %
        {594.9, 600, 0},                    // within the last 5 seconds
        {600, 600, 0},                      // at the very end
        {640, 600, 0},                      // past a length the service shortened
        {5.5, 12, 5},                       // a short lesson: 6.5 s before its end
        {7, 12, 0},                         // 5 s before the end of a 12 s lesson
        {40, 0, 40},                        // length not known: the saved second
        {5.5, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.saved) + " of " + std::to_string(c.duration));
        EXPECT_DOUBLE_EQ(resumePosition(c.saved, c.duration), c.expected);
    }
}
