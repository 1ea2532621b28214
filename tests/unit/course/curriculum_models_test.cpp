// Reading and writing the curriculum records.
#include "core/ApiService.h"
#include "course/CurriculumModels.h"
#include "support/JsonText.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// The exception a reading raises, or the empty text when it reads.
template <typename F>
std::string rejection(F &&read)
{
    // Only ApiFormatError counts as a rejection. Any other exception leaves this function and
    // fails the test, so a reading that breaks in a different way is not mistaken for an orderly
    // refusal.
    try {
        read();
    } catch (const ApiFormatError &e) {
        return e.what();
    }
    return {};
}

} // namespace

TEST(VideoItem, ReadsEveryKindOfIdAsText)
{
    struct Case {
        const char *json;
        const char *id;
    };
    const Case cases[] = {
        {R"({"id":"ta-01"})", "ta-01"},      {R"({"id":12})", "12"}, {R"({"id":7})", "7"},
        {R"({"id":12.5})", "12.5"},          {R"({"id":-3})", "-3"}, {R"({"id":9007199254740993})", "9007199254740993"},
        {R"({"id":true})", "true"},          {R"({"id":null})", ""}, {R"({})", ""},
        {R"({"id":[1,"a"]})", R"([1,"a"])"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VideoItem::fromJson(test::jsonObject(c.json), QStringLiteral("m")).id, QString::fromUtf8(c.id))
            << c.json;
}

TEST(VideoItem, DurationTakesAnyNumberCutTowardZero)
{
    struct Case {
        const char *json;
        qint64 seconds;
    };
    const Case cases[] = {
        {R"({"durationSeconds":30})", 30},
        {R"({"durationSeconds":30.9})", 30},
        {R"({"durationSeconds":-2.7})", -2},
        {R"({"durationSeconds":0.4})", 0},
        {R"({"durationSeconds":null})", 0},
        {R"({})", 0},
        {R"({"durationSeconds":4294967296})", 4294967296LL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VideoItem::fromJson(test::jsonObject(c.json), QStringLiteral("m")).durationSeconds, c.seconds)
            << c.json;
}

TEST(VideoItem, MissingMembersTakeDefaultsAndModuleKeyComesFromTheModule)
{
    const ModuleItem module = ModuleItem::fromJson(test::jsonObject(
        R"({"key":"basics","videos":[{"id":1,"title":"Intro","moduleKey":"elsewhere","durationSeconds":32,
            "filename":"basics_1.mp4","downloadUrl":"/d","streamUrl":"/s"},{}]})"));
    ASSERT_EQ(module.videos.size(), 2);
    const VideoItem &full = module.videos[0];
    EXPECT_EQ(full.moduleKey, QStringLiteral("basics"));
    EXPECT_EQ(full.title, QStringLiteral("Intro"));
    EXPECT_EQ(full.filename, QStringLiteral("basics_1.mp4"));
    EXPECT_EQ(full.downloadUrl, QStringLiteral("/d"));
    EXPECT_EQ(full.streamUrl, QStringLiteral("/s"));
    const VideoItem &empty = module.videos[1];
    EXPECT_EQ(empty, (VideoItem{{}, {}, {}, 0, {}, {}, QStringLiteral("basics")}));
    EXPECT_EQ(module.title, QString());
    EXPECT_EQ(module.totalVideos, 2) << "without totalVideos the videos are counted";
}

TEST(ModuleItem, TotalVideosIsTheServicesNumberWhenGiven)
{
    EXPECT_EQ(ModuleItem::fromJson(test::jsonObject(R"({"totalVideos":9,"videos":[{}]})")).totalVideos, 9);
    EXPECT_EQ(ModuleItem::fromJson(test::jsonObject(R"({"totalVideos":9.8,"videos":[]})")).totalVideos, 9);
    EXPECT_EQ(ModuleItem::fromJson(test::jsonObject(R"({"totalVideos":null,"videos":[{},{}]})")).totalVideos, 2);
    EXPECT_EQ(ModuleItem::fromJson(test::jsonObject(R"({})")).totalVideos, 0);
}

TEST(CurriculumResponse, WrongJsonKindsRejectTheWholeBody)
{
    const char *rejected[] = {
        R"({"modules":{}})",
        R"({"modules":"none"})",
        R"({"modules":[],"totalVideos":"75"})",
        R"({"modules":[],"totalModules":true})",
        R"({"modules":[],"offlineLicenseReason":3})",
        R"({"modules":[7]})",
        R"({"modules":[{"key":12}]})",
        R"({"modules":[{"key":"a","title":5}]})",
        R"({"modules":[{"key":"a","totalVideos":"3"}]})",
        R"({"modules":[{"key":"a","videos":{}}]})",
        R"({"modules":[{"key":"a","videos":["x"]}]})",
        R"({"modules":[{"key":"a","videos":[{"title":1}]}]})",
        R"({"modules":[{"key":"a","videos":[{"durationSeconds":"30"}]}]})",
        R"({"modules":[{"key":"a","videos":[{"streamUrl":false}]}]})",
    };
    for (const char *json : rejected) {
        const QJsonObject body = test::jsonObject(json);
        EXPECT_FALSE(rejection([&] { CurriculumResponse::fromJson(body); }).empty()) << json;
    }

    const char *accepted[] = {
        R"({})",
        R"({"success":true,"hasOfflineDrmAccess":false,"offlineLicenseReason":"no_active_plan","totalModules":1,
            "totalVideos":0,"modules":[]})",
        R"({"modules":null,"offlineLicenseReason":null,"totalModules":null,"totalVideos":null})",
        R"({"success":"yes","hasOfflineDrmAccess":"maybe","modules":[]})",
    };
    for (const char *json : accepted) {
        const QJsonObject body = test::jsonObject(json);
        EXPECT_EQ(rejection([&] { CurriculumResponse::fromJson(body); }), "") << json;
    }
}

TEST(CurriculumRecords, WriteTheirMembersInOrderAndReadBack)
{
    VideoItem video{QStringLiteral("7"),      QStringLiteral("Candles \"and\" wicks \\ ₹ 📈\n"),
                    QStringLiteral("f.mp4"),  61,
                    QStringLiteral("/d?x=1"), QStringLiteral("/s"),
                    QStringLiteral("ta")};
    EXPECT_EQ(
        video.toJson(),
        QByteArray(R"({"id":"7","title":"Candles \"and\" wicks \\ ₹ 📈\n","filename":"f.mp4","durationSeconds":61,)"
                   R"("downloadUrl":"/d?x=1","streamUrl":"/s","moduleKey":"ta"})"));

    ModuleItem module{QStringLiteral("ta"), QStringLiteral("Technical"), 5, {video}};
    EXPECT_TRUE(module.toJson().startsWith(R"({"key":"ta","title":"Technical","totalVideos":5,"videos":[{"id":"7",)"));

    // The stored copy: written, read back, equal; a module key given inside a video is ignored.
    ModuleItem other{QStringLiteral("rm"), QString(), 0, {}};
    const QList<ModuleItem> modules{module, other};
    const QJsonDocument doc = QJsonDocument::fromJson(modulesToJson(modules));
    ASSERT_TRUE(doc.isArray());
    EXPECT_EQ(modulesFromJson(doc.array()), modules);

    QJsonObject moved = QJsonDocument::fromJson(module.toJson()).object();
    EXPECT_EQ(ModuleItem::fromJson(moved).videos[0].moduleKey, QStringLiteral("ta"));
    moved.insert(QStringLiteral("key"), QStringLiteral("renamed"));
    EXPECT_EQ(ModuleItem::fromJson(moved).videos[0].moduleKey, QStringLiteral("renamed"));
}

TEST(VideoItem, FormattedDurationPadsAndNeverWrapsMinutes)
{
    struct Case {
        qint64 seconds;
        const char *text;
    };
    const Case cases[] = {{3725, "62:05"}, {65, "01:05"}, {0, "00:00"},    {599, "09:59"},
                          {600, "10:00"},  {59, "00:59"}, {6000, "100:00"}};
    for (const Case &c : cases) {
        VideoItem v;
        v.durationSeconds = c.seconds;
        EXPECT_EQ(v.formattedDuration(), QString::fromLatin1(c.text)) << c.seconds;
    }
}
