// Online lesson streams: GET /api/video/stream?subject=&videoId= serves the lesson's plain
// video to a signed-in account with course or offline access. Ranges are answered by the
// server (206 with Content-Range), so a player can seek.
#include "routes_stream.h"

#include <fstream>
#include <memory>

#include "curriculum.h"
#include "http_json.h"
#include "store.h"

namespace devservice {

namespace {

namespace fs = std::filesystem;

fs::path& mediaFolder() {
  static fs::path folder;
  return folder;
}

void streamLesson(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const fs::path& mediaDir = mediaFolder();
  const auto session = requireSession(context, req, res);
  if (!session) return;
  const auto account = context.store.findAccountById(session->accountId);
  if (!account) throw std::runtime_error("session of a missing account");
  if (!account->entitlements.hasCourseAccess && !account->entitlements.hasOfflineDrmAccess) {
    sendError(res, 403, "Enrolment required", "This lesson is for enrolled students");
    return;
  }
  const std::string subject = req.get_param_value("subject");
  const std::string videoId = req.get_param_value("videoId");
  // Only ids the course knows reach the file system, so no request can name another path.
  if (!lessonExists(subject, videoId)) {
    sendError(res, 404, "Lesson not found");
    return;
  }
  const fs::path file = mediaDir / (subject + "_" + videoId + ".mp4");
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error || size == 0) {
    sendError(res, 404, "Lesson video not available");
    return;
  }
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  res.set_content_provider(static_cast<std::size_t>(size), "video/mp4",
                           [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
                             stream->clear();
                             stream->seekg(static_cast<std::streamoff>(offset));
                             stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                             const auto got = stream->gcount();
                             if (got <= 0) return false;
                             return sink.write(buffer.data(), static_cast<std::size_t>(got));
                           });
}

}  // namespace

void configureStreams(const fs::path& mediaDir) { mediaFolder() = mediaDir; }

void registerStreamRoutes(httplib::Server& server, ServiceContext& context) {
  server.Get("/api/video/stream", route(context, streamLesson));
}

}  // namespace devservice
