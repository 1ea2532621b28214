/*
 * Holds the course as a constant table and answers questions about it: whether a lesson exists,
 * how many there are, and the JSON listing clients receive. Replacement titles live apart from the
 * table, in a map behind a mutex, and modulesJson asks CourseTitles for each title, getting the
 * built-in one where none was set. Keys, ids and file names come straight from the table, so a
 * replaced title never changes a URL.
 */
#include "curriculum.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace devservice {

const std::vector<Module>& curriculum() {
  // Built on the first call, with initialisation the language makes thread-safe, and const
  // afterwards, so callers may keep references and read without a lock.
  static const std::vector<Module> modules = {
      {"basics",
       "Stock Market Basics",
       {
           {"1", "How the Stock Market Works", 32},
           {"2", "Reading a Trader's Chart: Price & Volume", 28},
           {"3", "Order Types: Market, Limit, Stop", 36},
       }},
      {"technical-analysis",
       "Technical Analysis",
       {
           {"ta-01", "Candlestick Patterns", 30},
           {"ta-02", "Support and Resistance", 34},
           {"ta-03", "Moving Averages (SMA, EMA)", 26},
           {"ta-04", "RSI and Momentum", 38},
       }},
      {"risk-management",
       "Risk Management",
       {
           {"rm-01", "Position Sizing: the 1% Rule", 24},
           {"rm-02", "Placing a Stop-Loss", 30},
       }},
      {"live-sessions", "Live Sessions (coming soon)", {}},
  };
  return modules;
}

std::string lessonFilename(const Module& module, const Lesson& lesson) { return module.key + "_" + lesson.id + ".mp4"; }

// Both parts must match within one module: "basics" with "ta-01" is false, though each exists.
bool lessonExists(std::string_view subject, std::string_view videoId) {
  for (const Module& module : curriculum()) {
    if (module.key != subject) continue;
    for (const Lesson& lesson : module.lessons)
      if (lesson.id == videoId) return true;
  }
  return false;
}

std::size_t totalLessons() {
  std::size_t count = 0;
  // With the table above this gives 3 + 4 + 2 + 0 = 9.
  for (const Module& module : curriculum()) count += module.lessons.size();
  return count;
}

bool CourseTitles::set(const std::string& subject, const std::optional<std::string>& videoId, std::string title) {
  const bool known = videoId ? lessonExists(subject, *videoId)
                             : std::any_of(curriculum().begin(), curriculum().end(),
                                           [&](const Module& module) { return module.key == subject; });
  // Refused before the lock is taken, so the map only holds keys that the table knows.
  if (!known) return false;
  std::lock_guard lock(mutex_);
  // A module is stored as "basics", a lesson as "basics/2"; no module key contains a slash, so the
  // two kinds cannot collide. Setting a title again replaces the earlier one.
  titles_[videoId ? subject + "/" + *videoId : subject] = std::move(title);
  return true;
}

// Returns a copy made under the lock, so a later set cannot change the text a caller holds.
std::string CourseTitles::lookup(const std::string& key, const std::string& builtIn) const {
  std::lock_guard lock(mutex_);
  const auto found = titles_.find(key);
  return found == titles_.end() ? builtIn : found->second;
}

std::string CourseTitles::of(const Module& module) const { return lookup(module.key, module.title); }

std::string CourseTitles::of(const Module& module, const Lesson& lesson) const {
  return lookup(module.key + "/" + lesson.id, lesson.title);
}

nlohmann::json modulesJson(const CourseTitles& titles) {
  auto modules = nlohmann::json::array();
  for (const Module& module : curriculum()) {
    // Starts as an array so that a module without lessons, such as "live-sessions", answers [] and
    // not null.
    auto videos = nlohmann::json::array();
    for (const Lesson& lesson : module.lessons) {
      // Keys and ids are plain [a-z0-9-] text, so they go into the query unescaped.
      const std::string query = "subject=" + module.key + "&videoId=" + lesson.id;
      videos.push_back({
          {"id", lesson.id},
          {"title", titles.of(module, lesson)},
          {"filename", lessonFilename(module, lesson)},
          {"durationSeconds", lesson.durationSeconds},
          {"downloadUrl", "/api/v1/app/drm/download?" + query},
          {"streamUrl", "/api/video/stream?" + query},
      });
    }
    modules.push_back({
        {"key", module.key},
        {"title", titles.of(module)},
        {"totalVideos", module.lessons.size()},
        {"videos", std::move(videos)},
    });
  }
  return modules;
}

}  // namespace devservice
