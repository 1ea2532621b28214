// The course: curriculum, watch positions and the version file.
#include "curriculum.h"
#include "http_json.h"
#include "json_fields.h"
#include "store.h"

namespace devservice {

namespace {

void getCurriculum(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto session = requireSession(context, req, res);
  if (!session) return;
  const auto account = context.store.findAccountById(session->accountId);
  if (!account) throw std::runtime_error("session of a missing account");
  // Every signed-in account sees the course; what it may play is decided per lesson.
  sendJson(res, 200,
           {{"success", true},
            {"hasOfflineDrmAccess", account->entitlements.hasOfflineDrmAccess},
            {"offlineLicenseReason", account->entitlements.offlineLicenseReason},
            {"totalModules", curriculum().size()},
            {"totalVideos", totalLessons()},
            {"modules", modulesJson(context.titles)}});
}

std::vector<WatchPosition> readPositions(const nlohmann::json& body) {
  const std::string fingerprint = requireString(body, "deviceFingerprint");
  const auto entries = body.find("syncedWatchProgress");
  if (entries == body.end() || !entries->is_array()) throw BadRequest("Field 'syncedWatchProgress' must be an array");

  const std::string stamp = isoTimestamp(nowSeconds());
  std::vector<WatchPosition> positions;
  for (const auto& entry : *entries) {
    if (!entry.is_object()) throw BadRequest("Each syncedWatchProgress entry must be an object");
    WatchPosition p{requireString(entry, "subject"),
                    requireString(entry, "videoId"),
                    requireNumber(entry, "currentTime"),
                    requireNumber(entry, "duration"),
                    fingerprint,
                    stamp};
    if (p.currentTime < 0 || p.duration < 0) throw BadRequest("currentTime and duration must not be negative");
    // A position for a lesson the course does not have is a client bug worth hearing about.
    if (!lessonExists(p.subject, p.videoId)) throw BadRequest("Unknown lesson '" + p.subject + "/" + p.videoId + "'");
    positions.push_back(std::move(p));
  }
  return positions;
}

void syncStatus(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto session = requireSession(context, req, res);
  if (!session) return;
  // The whole batch is checked before anything is stored: all or nothing.
  const std::vector<WatchPosition> positions = readPositions(parseJsonObject(req));
  context.store.saveWatchPositions(session->accountId, positions);
  sendJson(res, 200, {{"success", true}, {"synced", positions.size()}});
}

void versionFile(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  // A plain file on the site: no token, and the status is left to the Range handling.
  res.set_content(context.versionFile.contents(), "application/json");
}

}  // namespace

void registerCourseRoutes(httplib::Server& server, ServiceContext& context) {
  server.Get("/api/v1/app/drm/curriculum", route(context, getCurriculum));
  server.Post("/api/v1/app/drm/sync-status", route(context, syncStatus));
  server.Get("/downloads/version.json", route(context, versionFile));
  // Elsewhere: licences and lesson files in routes_offline.cpp, lesson streams in
  // routes_stream.cpp, plans, payments and orders in routes_orders.cpp.
}

}  // namespace devservice
