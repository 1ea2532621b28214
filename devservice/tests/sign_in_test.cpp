// E-mail sign-in: credentials, answer shape and the two-computer limit.
#include <gtest/gtest.h>

#include <regex>

#include "service_process.h"

namespace devservice::testing {
namespace {

constexpr const char* kSignIn = "/api/v1/app/auth/email";

bool isHexId(const nlohmann::json& value, std::size_t digits) {
  return value.is_string() &&
         std::regex_match(value.get<std::string>(), std::regex("[0-9a-f]{" + std::to_string(digits) + "}"));
}

// GoogleTest builds a new fixture for each test, so every test has its own service and data folder
// and starts with no devices linked. service must stay declared before api, which reads its port
// and token on construction.
class SignIn : public ::testing::Test {
 protected:
  ServiceProcess service;
  Api api{service};
};

TEST_F(SignIn, AnswersTokenAndUser) {
  const Reply reply = api.signIn(kStudentEmail, kStudentPassword, "fp-shape");
  // ASSERT stops the test here, since the lines below index into fields that a refusal would not
  // have.
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["success"], true);
  EXPECT_TRUE(isHexId(reply.json["token"], 64)) << reply.body;
  const nlohmann::json& user = reply.json["user"];
  EXPECT_TRUE(user["id"].is_string() && !user["id"].get<std::string>().empty());
  EXPECT_EQ(user["name"], "Demo Student");
  EXPECT_EQ(user["email"], kStudentEmail);
  // The reply is const, and operator[] on const JSON needs the key to exist, hence contains()
  // first. The image has to be present and null, not left out.
  EXPECT_TRUE(user.contains("image") && user["image"].is_null());
  EXPECT_EQ(user["mobile"], "+919800000001");

  // The guest signs in from the same fingerprint, which shows that one computer can serve two
  // accounts with separate ids and tokens.
  const Reply guest = api.signIn(kGuestEmail, kGuestPassword, "fp-shape");
  ASSERT_EQ(guest.status, 200) << guest.body;
  EXPECT_EQ(guest.json["user"]["name"], "Guest Learner");
  EXPECT_NE(guest.json["user"]["id"], user["id"]);
  EXPECT_NE(guest.json["token"], reply.json["token"]);
}

TEST_F(SignIn, AdminRenamesTheAccountWithAnyText) {
  // Markup and the empty string must both come back exactly as they were set.
  for (const std::string& name : {std::string(R"(<b>Demo</b> <img src="http://127.0.0.1:9/x.png">)"), std::string()}) {
    ASSERT_EQ(api.adminPost("/admin/account", {{"email", kStudentEmail}, {"name", name}}).status, 200);
    // One fingerprint for all these sign-ins keeps the loop clear of the device limit.
    EXPECT_EQ(api.signIn(kStudentEmail, kStudentPassword, "fp-rename").json["user"]["name"], name);
  }
  EXPECT_EQ(api.signIn(kGuestEmail, kGuestPassword, "fp-rename").json["user"]["name"], "Guest Learner");
  // An unknown account gives 404, while a missing or non-text name gives 400. An empty name,
  // accepted above, is therefore not the same as a missing one.
  EXPECT_EQ(api.adminPost("/admin/account", {{"email", "nobody@lumivesta.dev"}, {"name", "x"}}).status, 404);
  EXPECT_EQ(api.adminPost("/admin/account", {{"email", kGuestEmail}}).status, 400);
  EXPECT_EQ(api.adminPost("/admin/account", {{"email", kGuestEmail}, {"name", 7}}).status, 400);
}

// Only the e-mail is treated this leniently; the next test shows that case and spaces count in the
// password.
TEST_F(SignIn, AcceptsTheEmailInAnyCaseWithSurroundingSpace) {
  EXPECT_EQ(api.signIn("  Student@Lumivesta.DEV ", kStudentPassword, "fp-case").status, 200);
}

TEST_F(SignIn, RefusesWrongCredentialsAlike) {
  struct Case {
    const char* email;
    const char* password;
  };
  const Case cases[] = {
      {kStudentEmail, "learn-trading-2025"},       // wrong password
      {kStudentEmail, "LEARN-TRADING-2026"},       // passwords are case-sensitive
      {kStudentEmail, kGuestPassword},             // another account's password
      {kStudentEmail, " learn-trading-2026"},      // a password is never trimmed
      {"nobody@lumivesta.dev", kStudentPassword},  // unknown e-mail: same answer
  };
  for (const Case& c : cases) {
    const Reply reply = api.signIn(c.email, c.password, "fp-wrong");
    EXPECT_EQ(reply.status, 401) << c.email << " / " << c.password;
    EXPECT_EQ(reply.json, nlohmann::json({{"success", false}, {"error", "Invalid email or password"}}));
  }
  // A refused sign-in registers nothing.
  const std::string token = api.tokenFor(kStudentEmail, kStudentPassword, "fp-right");
  EXPECT_EQ(api.get("/api/v1/app/devices", token).json["devices"].size(), 1u);
}

TEST_F(SignIn, RefusesMalformedRequests) {
  const nlohmann::json complete = {{"email", kStudentEmail},
                                   {"password", kStudentPassword},
                                   {"deviceFingerprint", "fp-bad"},
                                   {"deviceName", "PC"},
                                   {"platform", "windows"}};
  std::vector<std::pair<std::string, nlohmann::json>> cases;
  for (const auto& [key, value] : complete.items()) {
    nlohmann::json without = complete;
    without.erase(key);
    cases.emplace_back("without " + key, without);
    nlohmann::json wrongType = complete;
    wrongType[key] = 42;
    cases.emplace_back(key + " as a number", wrongType);
  }
  for (const char* key : {"email", "password", "deviceFingerprint"}) {
    nlohmann::json blank = complete;
    blank[key] = "   ";
    cases.emplace_back(std::string("blank ") + key, blank);
  }
  for (const auto& [name, body] : cases) {
    const Reply reply = api.post(kSignIn, body);
    EXPECT_EQ(reply.status, 400) << name << ": " << reply.body;
    EXPECT_EQ(reply.json["success"], false) << name;
    EXPECT_TRUE(reply.json["error"].is_string()) << name;
  }
  for (const char* raw : {"", "not json", "[1,2]", "\"text\""}) EXPECT_EQ(api.postRaw(kSignIn, raw).status, 400) << raw;
}

// A repeated sign-in from a known computer has to update its record and issue a further token,
// without ending the session that the first token stands for.
TEST_F(SignIn, SameFingerprintKeepsOneDeviceRecord) {
  const std::string first = api.tokenFor(kStudentEmail, kStudentPassword, "fp-same");
  const Reply before = api.get("/api/v1/app/devices", first);
  ASSERT_EQ(before.json["devices"].size(), 1u);

  const Reply again = api.signIn(kStudentEmail, kStudentPassword, "fp-same", "Renamed PC");
  ASSERT_EQ(again.status, 200) << again.body;
  const std::string second = again.json["token"];
  EXPECT_NE(second, first);

  const Reply after = api.get("/api/v1/app/devices", second);
  ASSERT_EQ(after.json["devices"].size(), 1u) << after.body;
  const nlohmann::json& device = after.json["devices"][0];
  // A count of 1 would also result from deleting the record and making a new one. The unchanged id
  // and creation time rule that out, while the new name shows that the record was updated.
  EXPECT_EQ(device["id"], before.json["devices"][0]["id"]);
  EXPECT_EQ(device["createdAt"], before.json["devices"][0]["createdAt"]);
  EXPECT_EQ(device["deviceName"], "Renamed PC");
  // Both sessions of the computer stay valid.
  EXPECT_EQ(api.get("/api/v1/app/entitlements", first).status, 200);
  EXPECT_EQ(api.get("/api/v1/app/entitlements", second).status, 200);
}

// Follows the limit through a full cycle: two computers are linked, a third is refused, one is
// unlinked, and the third gets in.
TEST_F(SignIn, ThirdComputerIsRefusedUntilOneIsUnlinked) {
  const std::string tokenA = api.tokenFor(kStudentEmail, kStudentPassword, "fp-a");
  // The token is not needed, but tokenFor() still checks that the second computer was accepted.
  api.tokenFor(kStudentEmail, kStudentPassword, "fp-b");
  const Reply listed = api.get("/api/v1/app/devices", tokenA);
  ASSERT_EQ(listed.json["devices"].size(), 2u);

  const Reply refused = api.signIn(kStudentEmail, kStudentPassword, "fp-c", "Third PC");
  ASSERT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.json["success"], false);
  EXPECT_EQ(refused.json["error"], "Device limit reached");
  EXPECT_EQ(refused.json["message"], "Maximum 2 active devices allowed per student.");
  EXPECT_EQ(refused.json["deviceLimitReached"], true);
  // A refusal must not hand out a session along with the device list.
  EXPECT_FALSE(refused.json.contains("token"));
  const nlohmann::json& current = refused.json["currentDevices"];
  ASSERT_EQ(current.size(), 2u) << refused.body;
  // Entries are compared by position, so the refusal must list the devices in the same order as
  // the devices request does. Device ids have 32 digits, unlike the 64 of a token.
  for (std::size_t i = 0; i < current.size(); ++i) {
    EXPECT_TRUE(isHexId(current[i]["id"], 32)) << current[i];
    EXPECT_EQ(current[i]["id"], listed.json["devices"][i]["id"]);
    EXPECT_EQ(current[i]["deviceName"], "Test PC");
    EXPECT_EQ(current[i]["platform"], "windows");
    EXPECT_TRUE(current[i]["lastActiveAt"].is_string());
    EXPECT_TRUE(current[i]["createdAt"].is_string());
    // The fingerprints of the other computers are not handed to a computer without a session.
    EXPECT_FALSE(current[i].contains("deviceFingerprint"));
  }

  // The login screen has no session: it unlinks with the id alone.
  const std::string unlinkedId = current[0]["id"];
  const Reply unlinked = api.del("/api/v1/app/devices/" + unlinkedId);
  ASSERT_EQ(unlinked.status, 200) << unlinked.body;
  EXPECT_EQ(unlinked.json, nlohmann::json({{"success", true}, {"message", "Device unlinked"}}));

  // The same request that was refused above now succeeds, because unlinking freed one of the two
  // places.
  const Reply admitted = api.signIn(kStudentEmail, kStudentPassword, "fp-c", "Third PC");
  ASSERT_EQ(admitted.status, 200) << admitted.body;
  const Reply now = api.get("/api/v1/app/devices", admitted.json["token"]);
  ASSERT_EQ(now.json["devices"].size(), 2u);
  // The two devices left are "fp-b" and "fp-c"; the unlinked id must not come back.
  for (const auto& device : now.json["devices"]) EXPECT_NE(device["id"], unlinkedId);

  // The unlinked computer's session is over, and says why.
  const Reply revoked = api.get("/api/v1/app/entitlements", tokenA);
  EXPECT_EQ(revoked.status, 403);
  // The flag tells this 403 apart from the one for the device limit, which carries
  // deviceLimitReached.
  EXPECT_EQ(revoked.json["deviceRevoked"], true);
}

// The student's two devices leave the guest's count at 0, so "fp-3" is admitted for the guest. It
// is then refused for the student: being known under one account gives a computer no place under
// another.
TEST_F(SignIn, DeviceLimitIsCountedPerAccount) {
  api.tokenFor(kStudentEmail, kStudentPassword, "fp-1");
  api.tokenFor(kStudentEmail, kStudentPassword, "fp-2");
  EXPECT_EQ(api.signIn(kGuestEmail, kGuestPassword, "fp-3").status, 200);
  EXPECT_EQ(api.signIn(kStudentEmail, kStudentPassword, "fp-3").status, 403);
}

}  // namespace
}  // namespace devservice::testing
