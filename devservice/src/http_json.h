#pragma once

#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service_context.h"

namespace devservice {

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
// The refusal envelope: {"success": false, "error": ..., "message": ...}.
void sendError(httplib::Response& res, int status, const std::string& error, const std::string& message = {});

// The request body as a JSON object; BadRequest when it is not one.
nlohmann::json parseJsonObject(const httplib::Request& req);

using RouteFunction = void (*)(ServiceContext&, const httplib::Request&, httplib::Response&);
// Binds a route to the shared context. BadRequest thrown by the route becomes 400 with its
// text; anything else a logged 500.
httplib::Server::Handler route(ServiceContext& context, RouteFunction function);

bool hasAdminToken(const ServiceContext& context, const httplib::Request& req);
// A route of the admin API: 403 without the right X-Admin-Token header.
template <RouteFunction Function>
void adminOnly(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!hasAdminToken(context, req)) {
    sendError(res, 403, "Forbidden", "A valid X-Admin-Token header is required");
    return;
  }
  Function(context, req, res);
}

struct Session {
  std::string accountId;
  std::string deviceId;
};
// The caller's session from its bearer token. Without one, answers 401 (no, unknown or
// expired token) or 403 with deviceRevoked (token of an unlinked device) and gives nothing.
std::optional<Session> requireSession(const ServiceContext& context, const httplib::Request& req,
                                      httplib::Response& res);

void registerAccountRoutes(httplib::Server& server, ServiceContext& context);
void registerCourseRoutes(httplib::Server& server, ServiceContext& context);
void registerAdminRoutes(httplib::Server& server, ServiceContext& context);

}  // namespace devservice
