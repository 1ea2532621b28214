// Sign-in, entitlements and the account's registered computers.
#include "auth.h"
#include "http_json.h"
#include "json_fields.h"
#include "sign_in.h"
#include "store.h"

namespace devservice {

namespace {

// An account without a mobile number gets null rather than an empty string.
nlohmann::json userJson(const Account& account) {
  return {{"id", account.id},
          {"name", account.name},
          {"email", account.email},
          {"image", nullptr},
          {"mobile", account.mobile.empty() ? nlohmann::json(nullptr) : nlohmann::json(account.mobile)}};
}

// The full form for a signed-in student. The list sent when the device limit is reached is built
// separately and leaves out the fingerprint and the last IP address.
nlohmann::json deviceJson(const Device& device) {
  return {{"id", device.id},
          {"deviceName", device.name},
          {"platform", device.platform},
          {"deviceFingerprint", device.fingerprint},
          {"lastIp", device.lastIp},
          {"lastActiveAt", device.lastActiveAt},
          {"createdAt", device.createdAt}};
}

// The whole body is read and checked before the account is looked up, so a malformed request is
// rejected whether or not the email is known.
void signInWithEmail(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto body = parseJsonObject(req);
  const std::string email = requireText(body, "email");
  // Taken as typed: the client trims it, the service never alters a password.
  const std::string password = requireString(body, "password");
  // Only the test uses the trimmed copy: a password of blanks is refused, while one with spaces
  // around it is verified with them.
  if (trim(password).empty()) throw BadRequest("Missing field 'password'");
  const DeviceSignIn device = deviceSignInFrom(body, req);

  const auto account = context.store.findAccountByEmail(email);
  if (!account) verifyAgainstNothing(password);
  // An unknown email and a wrong password get the same answer, so the reply does not tell which it
  // was. The account test has to come first, as the password is read through it.
  if (!account || !verifyPassword(password, account->password)) {
    sendError(res, 401, "Invalid email or password");
    return;
  }
  completeSignIn(context, *account, device, res);
}

}  // namespace

// The address comes from the connection, not from the body, so the client cannot choose it there.
DeviceSignIn deviceSignInFrom(const nlohmann::json& body, const httplib::Request& req) {
  return {requireText(body, "deviceFingerprint"), trim(requireString(body, "deviceName")),
          trim(requireString(body, "platform")), req.remote_addr};
}

void completeSignIn(ServiceContext& context, const Account& account, const DeviceSignIn& device,
                    httplib::Response& res) {
  const DeviceRegistration registration = context.store.registerDevice(account.id, device, nowSeconds());
  if (registration.limitReached) {
    // The ids let the login screen unlink an older computer; see README "Unlinking".
    auto devices = nlohmann::json::array();
    for (const Device& d : registration.currentDevices)
      devices.push_back({{"id", d.id},
                         {"deviceName", d.name},
                         {"platform", d.platform},
                         {"lastActiveAt", d.lastActiveAt},
                         {"createdAt", d.createdAt}});
    sendJson(res, 403,
             {{"success", false},
              {"error", "Device limit reached"},
              {"message",
               "Maximum " + std::to_string(Store::kMaxDevicesPerAccount) + " active devices allowed per student."},
              {"deviceLimitReached", true},
              {"currentDevices", std::move(devices)}});
    return;
  }

  const std::string token = context.sessions.issue(account.id, registration.deviceId);
  sendJson(res, 200, {{"success", true}, {"token", token}, {"user", userJson(account)}});
}

namespace {

// Reads the account afresh on each call, so a payment applied after sign-in shows up without
// signing in again.
void entitlements(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto session = requireSession(context, req, res);
  // requireSession was given the response to answer with, so the handler just stops here.
  if (!session) return;
  const auto account = context.store.findAccountById(session->accountId);
  // The student cannot correct a session whose account is gone, so this is raised as a server
  // error and not answered as a failed sign-in.
  if (!account) throw std::runtime_error("session of a missing account");
  // A reference into the local account, which must stay alive until the response is built. The
  // validity object below has the same fields as validityJson in payments.cpp, so a change to one
  // belongs in the other.
  const Entitlements& e = account->entitlements;
  sendJson(res, 200,
           {{"success", true},
            {"hasCourseAccess", e.hasCourseAccess},
            {"hasOfflineDrmAccess", e.hasOfflineDrmAccess},
            {"offlineLicenseReason", e.offlineLicenseReason},
            {"watermarkText", account->email},
            {"validity",
             {{"status", e.validityStatus},
              {"isLifetime", e.isLifetime},
              {"daysRemaining", e.expiryDate ? daysRemaining(today(), *e.expiryDate) : 0},
              {"expiryDate", e.expiryDate ? isoDate(*e.expiryDate) : std::string()},
              {"totalYears", e.totalYears}}}});
}

// The account id is taken from the session and not from the request, so students list their own
// computers only.
void listDevices(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto session = requireSession(context, req, res);
  if (!session) return;
  auto devices = nlohmann::json::array();
  for (const Device& device : context.store.devices(session->accountId)) devices.push_back(deviceJson(device));
  sendJson(res, 200, {{"success", true}, {"devices", std::move(devices)}});
}

void unlinkDevice(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const std::string deviceId = req.matches[1];
  // A live session limits the call to its own account. Without one (the login screen has
  // none, or only a stale token) knowing the random id is what authorises the unlink.
  std::optional<std::string> account;
  // Uses check rather than requireSession because a missing or expired token is allowed here and
  // must not end the request with an error.
  const auto check = context.sessions.check(req.get_header_value("Authorization"));
  if (check.verdict == Sessions::Verdict::Valid) account = check.accountId;

  // An empty account means no restriction by owner; a filled one is passed along so that the store
  // can apply it.
  if (!context.store.unlinkDevice(deviceId, account)) {
    sendError(res, 404, "Device not found");
    return;
  }
  sendJson(res, 200, {{"success", true}, {"message", "Device unlinked"}});
}

}  // namespace

void registerAccountRoutes(httplib::Server& server, ServiceContext& context) {
  server.Post("/api/v1/app/auth/email", route(context, signInWithEmail));
  server.Get("/api/v1/app/entitlements", route(context, entitlements));
  server.Get("/api/v1/app/devices", route(context, listDevices));
  // The group in the pattern is what unlinkDevice reads as matches[1]. It stops at a slash, so a
  // longer path does not match this route.
  server.Delete(R"(/api/v1/app/devices/([^/]*))", route(context, unlinkDevice));
}

}  // namespace devservice
