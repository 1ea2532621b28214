// Entitlements, curriculum, watch positions and the version file.
#include <gtest/gtest.h>

#include <set>

#include "service_process.h"
#include "timeutil.h"

namespace devservice::testing {
namespace {

// GoogleTest builds this fixture anew for each test, so a test that changes entitlements or titles
// works on its own ServiceProcess. The members are initialized in the order written: the service
// must exist before api, and api before the two sign-ins.
class Course : public ::testing::Test {
 protected:
  ServiceProcess service;
  Api api{service};
  // Both accounts sign in with the same fingerprint, so the tests also show that their data is
  // kept apart by account and not by computer.
  std::string student = api.tokenFor(kStudentEmail, kStudentPassword, "fp-course");
  std::string guest = api.tokenFor(kGuestEmail, kGuestPassword, "fp-course");

  // Counts from the UTC day, so the expected text doesn't depend on the local time zone. On
  // 2026-04-13, inDays(30) is "2026-05-13" and inDays(-5) is "2026-04-08".
  std::string inDays(int days) const { return isoDate(today() + std::chrono::days{days}); }
};

// Compares the whole answer, so an extra or missing member fails as well as a wrong value. The 120
// days come from the seeded plan length, and totalYears is a separate stored value that isn't
// worked out from them.
TEST_F(Course, EntitlementsOfTheEnrolledStudent) {
  const Reply reply = api.get("/api/v1/app/entitlements", student);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json, nlohmann::json({{"success", true},
                                        {"hasCourseAccess", true},
                                        {"hasOfflineDrmAccess", true},
                                        {"offlineLicenseReason", "active_subscription"},
                                        {"watermarkText", kStudentEmail},
                                        {"validity",
                                         {{"status", "active"},
                                          {"isLifetime", false},
                                          {"daysRemaining", 120},
                                          {"expiryDate", inDays(120)},
                                          {"totalYears", 1}}}}));
  // The comparison above can't tell 120 from 120.0, because the JSON library treats equal numbers
  // of different types as equal. This line pins the integer type.
  EXPECT_TRUE(reply.json["validity"]["daysRemaining"].is_number_integer());
}

// An account that never had a plan reports "expired" with zero days and an empty expiry date,
// rather than leaving members out or sending null.
TEST_F(Course, EntitlementsOfTheGuest) {
  const Reply reply = api.get("/api/v1/app/entitlements", guest);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json, nlohmann::json({{"success", true},
                                        {"hasCourseAccess", false},
                                        {"hasOfflineDrmAccess", false},
                                        {"offlineLicenseReason", "no_active_plan"},
                                        {"watermarkText", kGuestEmail},
                                        {"validity",
                                         {{"status", "expired"},
                                          {"isLifetime", false},
                                          {"daysRemaining", 0},
                                          {"expiryDate", ""},
                                          {"totalYears", 0}}}}));
}

// Changes the guest in two steps, a full set of fields and then a single one, and reads the result
// back through the client's own endpoint. The student serves as the control that must stay the
// same.
TEST_F(Course, AdminChangesEntitlements) {
  const Reply changed = api.adminPost("/admin/entitlements", {{"email", kGuestEmail},
                                                              {"hasCourseAccess", true},
                                                              {"hasOfflineDrmAccess", true},
                                                              {"offlineLicenseReason", "active_subscription"},
                                                              {"status", "active"},
                                                              {"isLifetime", true},
                                                              {"daysRemaining", 30},
                                                              {"totalYears", 2}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  const nlohmann::json after = api.get("/api/v1/app/entitlements", guest).json;
  EXPECT_EQ(after["hasCourseAccess"], true);
  EXPECT_EQ(after["hasOfflineDrmAccess"], true);
  EXPECT_EQ(after["offlineLicenseReason"], "active_subscription");
  // The admin sends a number of days and the service answers with a date as well: 30 becomes
  // inDays(30). A lifetime plan still reports the days and date it was given.
  EXPECT_EQ(after["validity"], nlohmann::json({{"status", "active"},
                                               {"isLifetime", true},
                                               {"daysRemaining", 30},
                                               {"expiryDate", inDays(30)},
                                               {"totalYears", 2}}));
  // The curriculum repeats the offline flag, so the change has to show there too.
  EXPECT_EQ(api.get("/api/v1/app/drm/curriculum", guest).json["hasOfflineDrmAccess"], true);

  // Fields left out keep their values; a date in the past leaves zero days, never fewer.
  ASSERT_EQ(api.adminPost("/admin/entitlements", {{"email", kGuestEmail}, {"daysRemaining", -5}}).status, 200);
  const nlohmann::json past = api.get("/api/v1/app/entitlements", guest).json;
  // The date keeps the real past day while the count stops at zero, so the two members differ on
  // purpose: -5 days gives inDays(-5) and 0.
  EXPECT_EQ(past["validity"]["daysRemaining"], 0);
  EXPECT_EQ(past["validity"]["expiryDate"], inDays(-5));
  EXPECT_EQ(past["hasCourseAccess"], true);

  // The student is untouched.
  EXPECT_EQ(api.get("/api/v1/app/entitlements", student).json["validity"]["daysRemaining"], 120);
}

TEST_F(Course, AdminRefusesMalformedEntitlementChanges) {
  const std::vector<nlohmann::json> bad = {
      {{"hasCourseAccess", true}},  // no e-mail
      {{"email", kGuestEmail}, {"hasCourseAccess", "yes"}},
      {{"email", kGuestEmail}, {"daysRemaining", 1.5}},
      {{"email", kGuestEmail}, {"daysRemaining", "30"}},
      {{"email", kGuestEmail}, {"totalYears", -1}},
      {{"email", kGuestEmail}, {"status", 3}},
  };
  for (const auto& body : bad) EXPECT_EQ(api.adminPost("/admin/entitlements", body).status, 400) << body;
  EXPECT_EQ(api.adminPost("/admin/entitlements", {{"email", "nobody@lumivesta.dev"}}).status, 404);
  EXPECT_EQ(api.get("/api/v1/app/entitlements", guest).json["hasCourseAccess"], false);
}

// Checks the rules that hold between members of the curriculum, such as totals against list
// lengths and names against keys, without fixing the full list of lessons. Adding a lesson passes
// as long as these rules hold.
TEST_F(Course, CurriculumListsModulesWithRelativeLessonUrls) {
  const Reply reply = api.get("/api/v1/app/drm/curriculum", student);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const nlohmann::json& body = reply.json;
  EXPECT_EQ(body["success"], true);
  EXPECT_EQ(body["hasOfflineDrmAccess"], true);
  EXPECT_EQ(body["offlineLicenseReason"], "active_subscription");
  const nlohmann::json& modules = body["modules"];
  ASSERT_TRUE(modules.is_array());
  EXPECT_EQ(body["totalModules"], modules.size());

  std::size_t videos = 0;
  std::size_t withVideos = 0;
  std::size_t empty = 0;
  // Module keys must be unique in the whole course. Lesson ids are collected in a new set for each
  // module, so two modules may both have a lesson "1".
  std::set<std::string> keys;
  for (const auto& module : modules) {
    const std::string key = module["key"];
    EXPECT_TRUE(keys.insert(key).second) << "duplicate module " << key;
    EXPECT_TRUE(module["title"].is_string() && !module["title"].get<std::string>().empty());
    EXPECT_EQ(module["totalVideos"], module["videos"].size()) << key;
    const std::size_t count = module["videos"].size();
    videos += count;
    if (count == 0) ++empty;
    // A module with one lesson, or with more than four, is counted in neither group. The sum after
    // the loop then falls short of the number of modules and the test fails.
    if (count >= 2 && count <= 4) ++withVideos;
    std::set<std::string> ids;
    for (const auto& video : module["videos"]) {
      const std::string id = video["id"];
      EXPECT_TRUE(ids.insert(id).second) << "duplicate lesson " << key << "/" << id;
      EXPECT_TRUE(video["title"].is_string() && !video["title"].get<std::string>().empty());
      EXPECT_EQ(video["filename"], key + "_" + id + ".mp4");
      // Stops the test before get<int>, which would quietly turn 20.5 into 20 and throw on text.
      ASSERT_TRUE(video["durationSeconds"].is_number_integer()) << video;
      EXPECT_GE(video["durationSeconds"].get<int>(), 20);
      EXPECT_LE(video["durationSeconds"].get<int>(), 40);
      // The address has no host, and key and id go in unescaped, so both must consist of
      // characters that need no encoding. Module "basics" with lesson "1" gives
      // "/api/v1/app/drm/download?subject=basics&videoId=1".
      EXPECT_EQ(video["downloadUrl"], "/api/v1/app/drm/download?subject=" + key + "&videoId=" + id);
      EXPECT_EQ(video["streamUrl"], "/api/video/stream?subject=" + key + "&videoId=" + id);
    }
  }
  // This total runs over all modules, unlike the totalVideos inside a module.
  EXPECT_EQ(body["totalVideos"], videos);
  EXPECT_GE(withVideos, 3u);
  EXPECT_EQ(empty, 1u);
  EXPECT_EQ(withVideos + empty, modules.size()) << "every module has 2-4 lessons or none";

  // The guest sees the same course, with its own offline state.
  const Reply forGuest = api.get("/api/v1/app/drm/curriculum", guest);
  // Comparing the complete list shows that no title or address in it depends on who asks.
  EXPECT_EQ(forGuest.json["modules"], modules);
  EXPECT_EQ(forGuest.json["hasOfflineDrmAccess"], false);
  EXPECT_EQ(forGuest.json["offlineLicenseReason"], "no_active_plan");
}

// A request without videoId renames the module, and one with it renames a single lesson. Titles
// are stored as given: markup comes back unescaped, and an empty title is a valid value that isn't
// replaced by the old one.
TEST_F(Course, AdminRetitlesModulesAndLessonsWithAnyText) {
  const std::string markup = R"(<img src="http://127.0.0.1:9/x.png"> & "quotes")";
  ASSERT_EQ(api.adminPost("/admin/title", {{"subject", "basics"}, {"title", markup}}).status, 200);
  ASSERT_EQ(api.adminPost("/admin/title", {{"subject", "risk-management"}, {"videoId", "rm-02"}, {"title", ""}}).status,
            200);
  // Serves as the baseline too: after the refused requests at the end, the course must still equal
  // this copy.
  const nlohmann::json modules = api.get("/api/v1/app/drm/curriculum", student).json["modules"];
  EXPECT_EQ(modules[0]["title"], markup);
  EXPECT_EQ(modules[0]["videos"][0]["title"], "How the Stock Market Works") << "a module's title leaves its lessons";
  EXPECT_EQ(modules[2]["title"], "Risk Management");
  // Lesson "rm-02" is the second of its module. Its neighbour keeps its title, so the change hit
  // one lesson only.
  EXPECT_EQ(modules[2]["videos"][1]["title"], "");
  EXPECT_EQ(modules[2]["videos"][0]["title"], "Position Sizing: the 1% Rule");
  EXPECT_EQ(api.get("/api/v1/app/drm/curriculum", guest).json["modules"], modules) << "the course is the same for all";

  // Names that lead to no module or lesson give 404, while a missing or wrongly typed member gives
  // 400.
  const std::vector<std::pair<nlohmann::json, int>> refused = {
      {{{"subject", "nope"}, {"title", "x"}}, 404},
      {{{"subject", "basics"}, {"videoId", "99"}, {"title", "x"}}, 404},
      {{{"subject", "live-sessions"}, {"videoId", "1"}, {"title", "x"}}, 404},
      {{{"subject", "basics"}}, 400},
      {{{"subject", "basics"}, {"title", 3}}, 400},
      {{{"title", "x"}}, 400},
  };
  for (const auto& [body, status] : refused) EXPECT_EQ(api.adminPost("/admin/title", body).status, status) << body;
  EXPECT_EQ(api.get("/api/v1/app/drm/curriculum", student).json["modules"], modules);
}

// Builds one watch position without checking it, so that tests can also make bad ones, such as a
// time of -1.
nlohmann::json progress(const std::string& subject, const std::string& videoId, double at, double duration) {
  return {{"subject", subject}, {"videoId", videoId}, {"currentTime", at}, {"duration", duration}};
}

// Takes the object by value and returns the changed copy, so one valid entry can be bent in one
// member while the rest stays valid. The key is replaced if present and added otherwise.
nlohmann::json with(nlohmann::json object, const char* key, nlohmann::json value) {
  object[key] = std::move(value);
  return object;
}

// Wraps the entries in a report from the same fingerprint the fixture signs in with. The entries
// are passed on as they are, valid or not.
nlohmann::json syncBody(nlohmann::json entries) {
  return {{"deviceFingerprint", "fp-course"}, {"syncedWatchProgress", std::move(entries)}};
}

// A position is kept per account and lesson, and a later report replaces the earlier one. The
// student reports lesson "1" of basics at 10 and then at 20, which must leave two positions, not
// three.
TEST_F(Course, SyncStatusKeepsTheLatestPositionPerLesson) {
  Reply reply = api.post("/api/v1/app/drm/sync-status",
                         syncBody({progress("basics", "1", 10, 32), progress("technical-analysis", "ta-02", 4.5, 34)}),
                         student);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json, nlohmann::json({{"success", true}, {"synced", 2}}));
  reply = api.post("/api/v1/app/drm/sync-status", syncBody({progress("basics", "1", 20, 32)}), student);
  // The answer counts the entries of this report, not the positions stored so far, which are two
  // by now.
  EXPECT_EQ(reply.json["synced"], 1);
  ASSERT_EQ(api.post("/api/v1/app/drm/sync-status", syncBody({progress("basics", "2", 7, 28)}), guest).status, 200);

  // The '@' is sent as "%40", so this also relies on the service decoding its query.
  const Reply stored = api.adminGet("/admin/sync-status?email=student%40lumivesta.dev");
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.json["email"], kStudentEmail);
  const nlohmann::json& positions = stored.json["positions"];
  // The size is asserted first because the lines below index into the list. The replaced entry
  // still comes before "ta-02".
  ASSERT_EQ(positions.size(), 2u) << stored.body;
  EXPECT_EQ(positions[0]["subject"], "basics");
  EXPECT_EQ(positions[0]["videoId"], "1");
  EXPECT_EQ(positions[0]["currentTime"], 20.0);
  EXPECT_EQ(positions[0]["duration"], 32.0);
  EXPECT_EQ(positions[0]["deviceFingerprint"], "fp-course");
  EXPECT_EQ(positions[1]["videoId"], "ta-02");
  EXPECT_EQ(positions[1]["currentTime"], 4.5);

  // The guest's single report is stored under the guest alone, though it carries the same
  // fingerprint.
  EXPECT_EQ(api.adminGet("/admin/sync-status?email=guest%40lumivesta.dev").json["positions"].size(), 1u);
  EXPECT_EQ(api.adminGet("/admin/sync-status?email=nobody%40lumivesta.dev").status, 404);
}

// A report is taken whole or not at all. Most cases put a valid entry before the bad one, so a
// service that stored entries while still checking the rest would leave lesson "3" behind and fail
// the final check.
TEST_F(Course, SyncStatusRefusesMalformedReportsWhole) {
  const nlohmann::json good = progress("basics", "3", 1, 36);
  const std::vector<std::pair<const char*, nlohmann::json>> cases = {
      {"no fingerprint", {{"syncedWatchProgress", {good}}}},
      {"no list", {{"deviceFingerprint", "fp"}}},
      {"list not an array", {{"deviceFingerprint", "fp"}, {"syncedWatchProgress", good}}},
      {"entry not an object", syncBody({good, "basics"})},
      {"subject a number", syncBody({good, with(progress("basics", "1", 1, 2), "subject", 7)})},
      {"videoId missing", syncBody({good, nlohmann::json{{"subject", "basics"}, {"currentTime", 1}, {"duration", 2}}})},
      {"currentTime text", syncBody({good, with(progress("basics", "1", 1, 2), "currentTime", "12")})},
      {"negative time", syncBody({good, progress("basics", "1", -1, 32)})},
      {"unknown lesson", syncBody({good, progress("basics", "99", 1, 2)})},
      {"unknown module", syncBody({good, progress("live-sessions", "1", 1, 2)})},
  };
  for (const auto& [name, body] : cases) {
    const Reply reply = api.post("/api/v1/app/drm/sync-status", body, student);
    EXPECT_EQ(reply.status, 400) << name << ": " << reply.body;
    EXPECT_EQ(reply.json["success"], false) << name;
  }
  EXPECT_TRUE(api.adminGet("/admin/sync-status?email=student%40lumivesta.dev").json["positions"].empty())
      << "the valid entries of refused reports were stored";
}

// The admin's text is served byte for byte under the same address. The second text isn't JSON,
// which shows that the service doesn't check what it is given, so the comparison uses the body and
// not the parsed JSON.
TEST_F(Course, VersionFileDefaultsAndIsReplaced) {
  Reply reply = api.get("/downloads/version.json");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json, nlohmann::json({{"version", "1.0.10"}, {"build", 1}, {"changelog", "Initial release"}}));
  // The type must match exactly, without a charset added to it.
  EXPECT_EQ(reply.headers.find("Content-Type")->second, "application/json");

  for (const char* contents : {R"({"latest_version":"1.0.12","build_number":"7"})", "not json"}) {
    ASSERT_EQ(api.adminPut("/admin/version", contents).status, 200);
    reply = api.get("/downloads/version.json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, contents);
  }
}

}  // namespace
}  // namespace devservice::testing
