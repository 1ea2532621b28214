/*
 * Turns route functions into HTTP handlers and gives them shared JSON replies, body parsing and
 * access checks. A handler from route() runs the function and converts what it throws into an
 * error reply, so helpers such as parseJsonObject can simply throw. requireSession instead writes
 * the refusal itself and returns nothing; its caller must then return without touching the
 * response.
 */
#include "http_json.h"

#include <cstdio>

#include "auth.h"
#include "json_fields.h"

namespace devservice {

void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& error, const std::string& message) {
  nlohmann::json body = {{"success", false}, {"error", error}};
  if (!message.empty()) body["message"] = message;
  sendJson(res, status, body);
}

nlohmann::json parseJsonObject(const httplib::Request& req) {
  auto body = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) throw BadRequest("Request body must be a JSON object");
  return body;
}

// The handler keeps a reference to the context, which must therefore outlive the server holding
// the handler. BadRequest is caught first because it is itself a std::exception and would
// otherwise end as a 500.
httplib::Server::Handler route(ServiceContext& context, RouteFunction function) {
  return [&context, function](const httplib::Request& req, httplib::Response& res) {
    try {
      function(context, req, res);
    } catch (const BadRequest& e) {
      sendError(res, 400, e.what());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      sendError(res, 500, "Internal error");
    }
  };
}

bool hasAdminToken(const ServiceContext& context, const httplib::Request& req) {
  return constantTimeEquals(req.get_header_value("X-Admin-Token"), context.adminToken);
}

std::optional<Session> requireSession(const ServiceContext& context, const httplib::Request& req,
                                      httplib::Response& res) {
  const auto check = context.sessions.check(req.get_header_value("Authorization"));
  switch (check.verdict) {
    case Sessions::Verdict::Valid:
      return Session{check.accountId, check.deviceId};
    case Sessions::Verdict::Revoked:
      sendJson(res, 403, {{"success", false}, {"error", "This device has been revoked."}, {"deviceRevoked", true}});
      return std::nullopt;
    case Sessions::Verdict::Expired:
      sendError(res, 401, "Session expired");
      return std::nullopt;
    case Sessions::Verdict::Missing:
    // Both share the 401 below, so the reply does not tell an absent token from an unrecognised
    // one.
    case Sessions::Verdict::Unknown:
      break;
  }
  sendError(res, 401, "Unauthorized");
  return std::nullopt;
}

}  // namespace devservice
