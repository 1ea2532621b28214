#pragma once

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

// The curriculum answer's `modules` array (lesson URLs relative to the service).
nlohmann::json modulesJson();
std::size_t totalLessons();

}  // namespace devservice
