// The admin API: switches that client tests use to put the service into a given state.
// Every call needs the X-Admin-Token header printed at start-up.
#include "auth.h"
#include "curriculum.h"
#include "faults.h"
#include "http_json.h"
#include "json_fields.h"
#include "store.h"

namespace devservice {

namespace {

// Looks up the account that the body's `email` names. An empty result means the 404 has already
// been written to `res`, so a caller must return at once and send nothing more.
std::optional<Account> accountNamed(ServiceContext& context, const nlohmann::json& body, httplib::Response& res) {
  auto account = context.store.findAccountByEmail(requireText(body, "email"));
  if (!account) sendError(res, 404, "Account not found");
  return account;
}

void sendDone(httplib::Response& res) { sendJson(res, 200, {{"success", true}}); }

void addFault(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // The fault goes into the list before it has its id. Writing the id that `add` returns into this
  // local copy lets the reply show the client the complete fault.
  Fault fault = parseFault(parseJsonObject(req));
  fault.id = context.faults.add(fault);
  sendJson(res, 200, {{"success", true}, {"fault", faultJson(fault)}});
}

void listFaults(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  sendJson(res, 200, {{"success", true}, {"faults", context.faults.list()}});
}

void clearFaults(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  context.faults.clear();
  sendDone(res);
}

// Takes two steps: the fingerprint is resolved to a device id within the account, then that id is
// unlinked from the same account. A fingerprint the account does not have and an unlink that fails
// give the same 404.
void revokeDevice(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto body = parseJsonObject(req);
  const auto account = accountNamed(context, body, res);
  if (!account) return;
  const auto deviceId = context.store.deviceIdByFingerprint(account->id, requireText(body, "deviceFingerprint"));
  // The order matters: `!deviceId` stops the test before the empty optional would be dereferenced.
  if (!deviceId || !context.store.unlinkDevice(*deviceId, account->id)) {
    sendError(res, 404, "Device not found");
    return;
  }
  sendJson(res, 200, {{"success", true}, {"deviceId", *deviceId}});
}

void expireTokens(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto account = accountNamed(context, parseJsonObject(req), res);
  if (!account) return;
  context.store.expireTokens(account->id, nowSeconds());
  sendDone(res);
}

// A partial update. It starts from a copy of the stored entitlements and overwrites just the
// fields the body gives, so `{"email": ..., "isLifetime": true}` changes one flag and writes the
// others back as they were.
void changeEntitlements(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto body = parseJsonObject(req);
  const auto account = accountNamed(context, body, res);
  if (!account) return;
  Entitlements e = account->entitlements;
  e.hasCourseAccess = optionalBool(body, "hasCourseAccess").value_or(e.hasCourseAccess);
  e.hasOfflineDrmAccess = optionalBool(body, "hasOfflineDrmAccess").value_or(e.hasOfflineDrmAccess);
  e.offlineLicenseReason = optionalString(body, "offlineLicenseReason").value_or(e.offlineLicenseReason);
  // The request's name for this field differs from the record's: `status` in the body sets
  // `validityStatus`.
  e.validityStatus = optionalString(body, "status").value_or(e.validityStatus);
  e.isLifetime = optionalBool(body, "isLifetime").value_or(e.isLifetime);
  // Counted from today: 30 puts the expiry 30 days ahead, -1 makes it yesterday. The test is on
  // the optional and not on the number, so 0 counts as given and sets today, while a missing field
  // keeps the stored date.
  if (auto days = optionalInteger(body, "daysRemaining", -36500, 36500))
    e.expiryDate = today() + std::chrono::days{*days};
  // The upper bound of 100 passed here is what lets the 64-bit value be narrowed to `int` without
  // loss.
  if (auto years = optionalInteger(body, "totalYears", 0, 100)) e.totalYears = static_cast<int>(*years);
  context.store.updateEntitlements(account->id, e);
  sendDone(res);
}

void renameAccount(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto body = parseJsonObject(req);
  const auto account = accountNamed(context, body, res);
  if (!account) return;
  // Any text, markup included: tests show how a client presents what a student typed.
  context.store.updateName(account->id, requireString(body, "name"));
  sendDone(res);
}

// With `videoId` the new title is for one lesson, without it for the whole module. The same
// distinction picks the 404 text when `set` finds no match.
void retitle(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto body = parseJsonObject(req);
  const std::optional<std::string> videoId = optionalString(body, "videoId");
  if (!context.titles.set(requireString(body, "subject"), videoId, requireString(body, "title"))) {
    sendError(res, 404, videoId ? "Lesson not found" : "Module not found");
    return;
  }
  sendDone(res);
}

void replaceVersionFile(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // The raw body is handed over without `parseJsonObject`, unlike in the other handlers that take
  // a body. The course route `/downloads/version.json` serves the contents of this same
  // `versionFile`.
  context.versionFile.replace(req.body);
  sendDone(res);
}

void syncedPositions(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // A GET has no JSON body, so the query parameter is wrapped in a small object to reuse
  // `accountNamed` and its 404.
  const auto account = accountNamed(context, {{"email", req.get_param_value("email")}}, res);
  if (!account) return;
  auto positions = nlohmann::json::array();
  for (const WatchPosition& p : context.store.watchPositions(account->id))
    positions.push_back({{"subject", p.subject},
                         {"videoId", p.videoId},
                         {"currentTime", p.currentTime},
                         {"duration", p.duration},
                         {"deviceFingerprint", p.deviceFingerprint},
                         {"updatedAt", p.updatedAt}});
  sendJson(res, 200, {{"success", true}, {"email", account->email}, {"positions", std::move(positions)}});
}

// The instructor's answer to a question; without `author` the answer names nobody.
void answerQuestion(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto body = parseJsonObject(req);
  const auto questionId = optionalInteger(body, "questionId", 1, INT64_MAX);
  // `optionalInteger` reports a missing field as an empty optional, and this line turns that into
  // a refusal. Ids start at 1.
  if (!questionId) throw BadRequest("Missing field 'questionId'");
  QaAnswerRecord answer;
  // Stays empty when the body has no author. `questionJson` in the notes routes then leaves the
  // `author` key out of the answer.
  answer.author = optionalString(body, "author");
  answer.content = requireLimitedString(body, "content", 5000, false);
  answer.createdAt = isoTimestamp(nowSeconds());
  if (!context.store.addAnswer(*questionId, answer)) {
    sendError(res, 404, "Question not found");
    return;
  }
  sendDone(res);
}

}  // namespace

// `adminOnly` takes the handler as a template argument and wraps it in the token check. The
// handlers do not look at the header themselves, so a new admin route has to be registered through
// the wrapper too.
void registerAdminRoutes(httplib::Server& server, ServiceContext& context) {
  server.Post("/admin/faults", route(context, adminOnly<addFault>));
  server.Get("/admin/faults", route(context, adminOnly<listFaults>));
  server.Delete("/admin/faults", route(context, adminOnly<clearFaults>));
  server.Post("/admin/revoke-device", route(context, adminOnly<revokeDevice>));
  server.Post("/admin/expire-tokens", route(context, adminOnly<expireTokens>));
  server.Post("/admin/entitlements", route(context, adminOnly<changeEntitlements>));
  server.Post("/admin/account", route(context, adminOnly<renameAccount>));
  server.Post("/admin/title", route(context, adminOnly<retitle>));
  server.Put("/admin/version", route(context, adminOnly<replaceVersionFile>));
  server.Get("/admin/sync-status", route(context, adminOnly<syncedPositions>));
  server.Post("/admin/qa/answer", route(context, adminOnly<answerQuestion>));
}

}  // namespace devservice
