/*
 * Puts the HTTP front of the service together on the loopback address. The constructor sets up the
 * httplib server with its worker pool, body limit, logger, fault hooks, error handler and routes,
 * so all of them are in place before a port is taken. After that bind() claims the port, listen()
 * serves on it, and stop() ends the service's delays and notifications before the server itself.
 */
#include "server.h"

#include <cstdio>
#include <stdexcept>

#include "fault_hooks.h"
#include "http_json.h"
#include "notifications.h"
#include "routes_google.h"
#include "routes_notes.h"
#include "routes_offline.h"
#include "routes_notifications.h"
#include "routes_orders.h"
#include "routes_site.h"
#include "routes_stream.h"

namespace devservice {

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// 1 << 20 is 1048576 bytes, or 1 MiB; httplib refuses a larger body with 413.
constexpr std::size_t kMaxRequestBody = 1 << 20;
// Enough workers for a client's parallel requests while some sit in fault delays.
constexpr std::size_t kWorkers = 16;

// A device id in a path is enough to unlink that device, so it is not written out.
std::string loggablePath(const std::string& path) {
  constexpr std::string_view devices = "/api/v1/app/devices/";
  // Needs at least one character after the prefix: "/api/v1/app/devices/ab12" is logged with {id},
  // while the bare prefix is logged as it stands.
  if (path.size() > devices.size() && path.compare(0, devices.size(), devices) == 0)
    return std::string(devices) + "{id}";
  return path;
}

void logRequest(const httplib::Request& req, const httplib::Response& res) {
  // Path only: queries and headers may carry tokens or addresses.
  std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), loggablePath(req.path).c_str(), res.status);
}

const char* refusalText(int status) {
  switch (status) {
    case 404:
      return "Not found";
    case 413:
      return "Request body too large";
    case 414:
      return "Request line too long";
    case 416:
      return "Range not satisfiable";
    default:
      return "Bad request";
  }
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServiceContext& c) : context(c) {}
  ServiceContext& context;
  httplib::Server http;
};

Server::Server(ServiceContext& context) : impl_(std::make_unique<Impl>(context)) {
  httplib::Server& http = impl_->http;
  http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  http.set_payload_max_length(kMaxRequestBody);
  http.set_logger(logRequest);
  installFaultHooks(http, context.faults);

  // Gives bodiless refusals (no route, a method httplib does not route) the JSON envelope.
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // An answer that streams through a content provider has an empty body too, so the body test
    // alone would overwrite it with the JSON envelope.
    if (!res.body.empty() || res.content_provider_ || isInjectedAnswer(res))
      return httplib::Server::HandlerResponse::Unhandled;
    sendError(res, res.status, refusalText(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));

  registerAccountRoutes(http, context);
  registerCourseRoutes(http, context);
  registerAdminRoutes(http, context);
  registerOfflineRoutes(http, context);
  registerStreamRoutes(http, context);
  registerNotesRoutes(http, context);
  registerGoogleRoutes(http, context);
  registerOrderRoutes(http, context);
  registerNotificationRoutes(http, context);
  registerSiteRoutes(http, context);
}

Server::~Server() = default;

int Server::bind(int port) {
  httplib::Server& http = impl_->http;
  // Both ways of binding are brought to one result, the port or a value not above zero, so a
  // single check covers either failure.
  const int bound = port == 0 ? http.bind_to_any_port(kLoopback) : (http.bind_to_port(kLoopback, port) ? port : -1);
  if (bound <= 0) throw std::runtime_error("cannot listen on " + std::string(kLoopback) + ":" + std::to_string(port));
  return bound;
}

bool Server::listen() { return impl_->http.listen_after_bind(); }

bool Server::isRunning() const { return impl_->http.is_running(); }

void Server::stop() {
  // Delays end first, so workers waiting in one are released before the HTTP server is told to
  // stop.
  impl_->context.faults.stopDelays();
  impl_->context.notifications.stop();
  impl_->http.stop();
}

}  // namespace devservice
