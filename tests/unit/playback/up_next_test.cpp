// Which lesson the player offers after the one that ended: the next in its module's order.
#include "playback/UpNext.h"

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
        {"basics", "1", "2"},
        {"basics", "2", "3"},
        {"basics", "3", nullptr},   // the module's last lesson
        {"charts", "c1", "1"},
        {"charts", "1", "c3"},      // the same id in another module leads to its own successor
        {"charts", "c3", nullptr},  // not the next module's first lesson
        {"empty", "1", nullptr},    // a module without lessons
        {"basics", "9", nullptr},   // a lesson the module does not hold
        {"missing", "1", nullptr},  // a module the curriculum does not hold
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
