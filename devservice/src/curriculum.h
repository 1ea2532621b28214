#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace devservice {

struct Lesson {
  std::string id;
  std::string title;
  int durationSeconds = 0;
};

struct Module {
  std::string key;
  std::string title;
  std::vector<Lesson> lessons;
};

// The course as this service teaches it. Fixed in code: the demo needs a known course,
// and the lesson videos are generated from this same table.
const std::vector<Module>& curriculum();

std::string lessonFilename(const Module& module, const Lesson& lesson);
bool lessonExists(std::string_view subject, std::string_view videoId);

// Titles the curriculum answers show instead of the built-in ones, set by a test through the
// admin API (any text, to see how a client shows it). They last until the service stops;
// the lesson videos keep the built-in titles.
class CourseTitles {
 public:
  // A module's title without a lesson id, a lesson's with one. False when the course has no
  // such module or lesson.
  bool set(const std::string& subject, const std::optional<std::string>& videoId, std::string title);
  std::string of(const Module& module) const;
  std::string of(const Module& module, const Lesson& lesson) const;

 private:
  std::string lookup(const std::string& key, const std::string& builtIn) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> titles_;  // "key" or "key/id"
};

// The curriculum answer's `modules` array (lesson URLs relative to the service).
nlohmann::json modulesJson(const CourseTitles& titles);
std::size_t totalLessons();

}  // namespace devservice
