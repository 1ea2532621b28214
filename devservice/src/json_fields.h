#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace devservice {

// A request the service refuses as malformed (answered 400 with this text as `error`).
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed members of a JSON request object. An absent member (or null) gives nothing; a
// member of the wrong type is a BadRequest naming it, so a client bug shows up at once
// instead of as a silently ignored value.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);
std::optional<bool> optionalBool(const nlohmann::json& object, const char* key);
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const char* key, std::int64_t min,
                                            std::int64_t max);
std::optional<double> optionalNumber(const nlohmann::json& object, const char* key);

std::string requireString(const nlohmann::json& object, const char* key);
// Required and not empty once trimmed of white space.
std::string requireText(const nlohmann::json& object, const char* key);
double requireNumber(const nlohmann::json& object, const char* key);
// Required text of at most maxCharacters Unicode characters (not bytes), kept exactly as sent;
// unless mayBeBlank, it must hold more than white space.
std::string requireLimitedString(const nlohmann::json& object, const char* key, std::size_t maxCharacters,
                                 bool mayBeBlank);

std::string trim(const std::string& text);

}  // namespace devservice
