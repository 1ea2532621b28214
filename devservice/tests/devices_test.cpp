// Sessions and registered computers: listing, unlinking, revoking, expiry.
#include <gtest/gtest.h>

#include "service_process.h"

namespace devservice::testing {
namespace {

// Every endpoint that needs a session, with a request it accepts.
struct Guarded {
  const char* method;
  const char* path;
  // Null for the GET entries, where call() doesn't use it.
  nlohmann::json body;
};
const Guarded kGuarded[] = {
    {"GET", "/api/v1/app/entitlements", nullptr},
    {"GET", "/api/v1/app/devices", nullptr},
    {"GET", "/api/v1/app/drm/curriculum", nullptr},
    {"POST",
     "/api/v1/app/drm/sync-status",
     {{"deviceFingerprint", "fp"},
      {"syncedWatchProgress", {{{"subject", "basics"}, {"videoId", "1"}, {"currentTime", 5}, {"duration", 32}}}}}},
};

// The method is turned into a std::string so that its text is compared and not the pointer.
// Whatever isn't "GET" is sent as a POST.
Reply call(const Api& api, const Guarded& endpoint, const std::string& token) {
  return std::string(endpoint.method) == "GET" ? api.get(endpoint.path, token)
                                               : api.post(endpoint.path, endpoint.body, token);
}

class Devices : public ::testing::Test {
 protected:
  ServiceProcess service;
  Api api{service};
};

// The control for the refusals below: with a valid session these same requests succeed, so a 401
// or 403 there is due to the token.
TEST_F(Devices, GuardedEndpointsAcceptAValidToken) {
  const std::string token = api.tokenFor(kStudentEmail, kStudentPassword, "fp");
  for (const Guarded& endpoint : kGuarded) {
    const Reply reply = call(api, endpoint, token);
    EXPECT_EQ(reply.status, 200) << endpoint.path << ": " << reply.body;
    EXPECT_EQ(reply.json["success"], true) << endpoint.path;
  }
}

TEST_F(Devices, MissingOrUnknownTokensAreUnauthorized) {
  const std::string token = api.tokenFor(kStudentEmail, kStudentPassword, "fp");
  // From no header to near misses: an empty token, an unknown one, the real one with a character
  // added, the real one without "Bearer", and the real one under another scheme. The last three
  // show that the whole header has to match.
  const std::vector<httplib::Headers> headers = {
      {},
      {{"Authorization", "Bearer "}},
      {{"Authorization", "Bearer 00112233"}},
      {{"Authorization", "Bearer " + token + "0"}},
      {{"Authorization", token}},
      {{"Authorization", "Basic " + token}},
  };
  for (const Guarded& endpoint : kGuarded) {
    // The header variants are sent with api.get, so the POST endpoint is left out here and checked
    // once, without a token, after the loop.
    if (std::string(endpoint.method) != "GET") continue;
    for (const auto& header : headers) {
      const Reply reply = api.get(endpoint.path, {}, header);
      EXPECT_EQ(reply.status, 401) << endpoint.path << " with " << (header.empty() ? "none" : header.begin()->second);
      EXPECT_EQ(reply.json, nlohmann::json({{"success", false}, {"error", "Unauthorized"}}));
    }
  }
  EXPECT_EQ(api.post("/api/v1/app/drm/sync-status", kGuarded[3].body).status, 401);
}

TEST_F(Devices, ListShowsOnlyTheCallersAccount) {
  const std::string student = api.tokenFor(kStudentEmail, kStudentPassword, "fp-student");
  // Without a second account that has a computer of its own, a list of all computers would pass
  // this test too.
  api.tokenFor(kGuestEmail, kGuestPassword, "fp-guest");
  const Reply reply = api.get("/api/v1/app/devices", student);
  ASSERT_EQ(reply.status, 200);
  ASSERT_EQ(reply.json["devices"].size(), 1u) << reply.body;
  const nlohmann::json& device = reply.json["devices"][0];
  EXPECT_EQ(device["deviceFingerprint"], "fp-student");
  EXPECT_EQ(device["deviceName"], "Test PC");
  EXPECT_EQ(device["platform"], "windows");
  // The test reaches the service over loopback, so that is the address it records.
  EXPECT_EQ(device["lastIp"], "127.0.0.1");
  for (const char* stamp : {"lastActiveAt", "createdAt"})
    EXPECT_TRUE(device[stamp].is_string() && device[stamp].get<std::string>().ends_with("Z")) << device;
}

// Unlinking works without a session, so an unknown id is answered with 404 and not 401. When a
// session is given, it narrows the choice to that account's computers, and somebody else's id
// looks the same as an unknown one.
TEST_F(Devices, UnlinkRefusesUnknownIdsAndOtherAccountsDevices) {
  const std::string student = api.tokenFor(kStudentEmail, kStudentPassword, "fp-student");
  const std::string guest = api.tokenFor(kGuestEmail, kGuestPassword, "fp-guest");
  const std::string guestDevice = api.get("/api/v1/app/devices", guest).json["devices"][0]["id"];

  for (const std::string& id : {std::string("00000000000000000000000000000000"), std::string("")}) {
    const Reply reply = api.del("/api/v1/app/devices/" + id);
    EXPECT_EQ(reply.status, 404) << "'" << id << "'";
    EXPECT_EQ(reply.json, nlohmann::json({{"success", false}, {"error", "Device not found"}}));
  }
  // With a session, the id must be one of that account's computers.
  EXPECT_EQ(api.del("/api/v1/app/devices/" + guestDevice, student).status, 404);
  // The refused request must have left the guest's computer in the list and its session working.
  EXPECT_EQ(api.get("/api/v1/app/devices", guest).json["devices"].size(), 1u);
  EXPECT_EQ(api.get("/api/v1/app/entitlements", guest).status, 200);

  EXPECT_EQ(api.del("/api/v1/app/devices/" + guestDevice, guest).status, 200);
  // The record is gone after the first request, so repeating it finds nothing.
  EXPECT_EQ(api.del("/api/v1/app/devices/" + guestDevice, guest).status, 404);
}

TEST_F(Devices, UnlinkWithAStaleTokenWorksLikeNoToken) {
  // The login screen may still hold the token of a session that has ended.
  const std::string old = api.tokenFor(kStudentEmail, kStudentPassword, "fp-old");
  // Ends the sessions that exist now. The sign-in that follows gets a working one, which is needed
  // to look up an id.
  ASSERT_EQ(api.adminPost("/admin/expire-tokens", {{"email", kStudentEmail}}).status, 200);
  const std::string other = api.tokenFor(kStudentEmail, kStudentPassword, "fp-other");
  // Either of the student's computers will do, as the test only needs an id that belongs to the
  // account.
  const std::string id = api.get("/api/v1/app/devices", other).json["devices"][0]["id"];
  EXPECT_EQ(api.del("/api/v1/app/devices/" + id, old).status, 200);
}

TEST_F(Devices, RevokedDeviceTokensAreToldSo) {
  const std::string revoked = api.tokenFor(kStudentEmail, kStudentPassword, "fp-revoked");
  const std::string kept = api.tokenFor(kStudentEmail, kStudentPassword, "fp-kept");
  const Reply done = api.adminPost("/admin/revoke-device",
                                   {{"email", kStudentEmail}, {"deviceFingerprint", "fp-revoked"}});
  ASSERT_EQ(done.status, 200) << done.body;

  for (const Guarded& endpoint : kGuarded) {
    const Reply reply = call(api, endpoint, revoked);
    EXPECT_EQ(reply.status, 403) << endpoint.path;
    EXPECT_EQ(reply.json,
              nlohmann::json({{"success", false}, {"error", "This device has been revoked."}, {"deviceRevoked", true}}))
        << endpoint.path;
    EXPECT_EQ(call(api, endpoint, kept).status, 200) << endpoint.path;
  }
  const Reply listed = api.get("/api/v1/app/devices", kept);
  ASSERT_EQ(listed.json["devices"].size(), 1u);
  EXPECT_EQ(listed.json["devices"][0]["deviceFingerprint"], "fp-kept");

  // The computer may sign in again: it gets a new record and a working session.
  const Reply again = api.signIn(kStudentEmail, kStudentPassword, "fp-revoked");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(api.get("/api/v1/app/entitlements", again.json["token"]).status, 200);
  EXPECT_EQ(api.get("/api/v1/app/entitlements", revoked).status, 403);

  EXPECT_EQ(api.adminPost("/admin/revoke-device", {{"email", kStudentEmail}, {"deviceFingerprint", "fp-none"}}).status,
            404);
}

TEST_F(Devices, ExpiredTokensAreUnauthorized) {
  const std::string student = api.tokenFor(kStudentEmail, kStudentPassword, "fp");
  // Same fingerprint as the student's, so the guest's 200 below shows that sessions are ended by
  // account and not by computer.
  const std::string guest = api.tokenFor(kGuestEmail, kGuestPassword, "fp");
  ASSERT_EQ(api.adminPost("/admin/expire-tokens", {{"email", kStudentEmail}}).status, 200);
  for (const Guarded& endpoint : kGuarded) {
    const Reply reply = call(api, endpoint, student);
    EXPECT_EQ(reply.status, 401) << endpoint.path;
    // The text differs from the "Unauthorized" given for unknown tokens, so an ended session is
    // still recognized.
    EXPECT_EQ(reply.json, nlohmann::json({{"success", false}, {"error", "Session expired"}}));
    EXPECT_EQ(call(api, endpoint, guest).status, 200) << "other accounts keep their sessions";
  }
  // Signing in again starts a fresh session on the same device record.
  EXPECT_EQ(api.get("/api/v1/app/devices", api.tokenFor(kStudentEmail, kStudentPassword, "fp")).json["devices"].size(),
            1u);
  EXPECT_EQ(api.adminPost("/admin/expire-tokens", {{"email", "nobody@lumivesta.dev"}}).status, 404);
}

// Signing in still succeeds and hands out a token, but the first request with it finds it expired.
// The token is asserted to be non-empty, because a failed sign-in would otherwise show up as a
// puzzling error text.
TEST(TokenLifetime, ZeroMakesEveryTokenExpireAtOnce) {
  ServiceProcess service({.arguments = {"--token-ttl", "0"}});
  Api api(service);
  const std::string token = api.tokenFor(kStudentEmail, kStudentPassword, "fp");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(api.get("/api/v1/app/entitlements", token).json["error"], "Session expired");
}

}  // namespace
}  // namespace devservice::testing
