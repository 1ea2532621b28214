/*
 * Reads single members of a parsed JSON request body, refusing an unusable one with a BadRequest
 * that names the field. The optional readers share one lookup that treats null as absent, and they
 * check the type before converting, so the JSON library's own type errors do not come up. The
 * require readers build on them and refuse absence too; the text ones add trimming or a length
 * limit. No state is kept between calls.
 */
#include "json_fields.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace devservice {

namespace {

// The pointer leads into object, so it is valid only while object lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] void wrongType(const char* key, const char* expected) {
  throw BadRequest(std::string("Field '") + key + "' must be " + expected);
}

// Being noreturn, it lets the require functions dereference their optional right after calling it.
[[noreturn]] void missing(const char* key) { throw BadRequest(std::string("Missing field '") + key + "'"); }

}  // namespace

std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongType(key, "a string");
  return value->get<std::string>();
}

std::optional<bool> optionalBool(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) wrongType(key, "true or false");
  return value->get<bool>();
}

std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const char* key, std::int64_t min,
                                            std::int64_t max) {
  const nlohmann::json* value = member(object, key);
  if (!value) return std::nullopt;
  // A value such as 5.0 is refused here, because it parses as a floating-point number.
  if (!value->is_number_integer()) wrongType(key, "an integer");
  const auto number = value->get<std::int64_t>();
  // Integers above the signed 64-bit maximum are stored unsigned and wrap when converted:
  // 18446744073709551615 becomes -1, which a range with a negative min could accept. An unsigned
  // value that reads as negative is therefore refused as well. Both bounds are inclusive.
  if (number < min || number > max || (value->is_number_unsigned() && number < 0))
    throw BadRequest(std::string("Field '") + key + "' must be between " + std::to_string(min) + " and " +
                     std::to_string(max));
  return number;
}

std::optional<double> optionalNumber(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) wrongType(key, "a number");
  return value->get<double>();
}

std::string requireString(const nlohmann::json& object, const char* key) {
  auto value = optionalString(object, key);
  if (!value) missing(key);
  return *value;
}

std::string requireText(const nlohmann::json& object, const char* key) {
  std::string value = trim(requireString(object, key));
  if (value.empty()) missing(key);
  return value;
}

double requireNumber(const nlohmann::json& object, const char* key) {
  auto value = optionalNumber(object, key);
  if (!value) missing(key);
  return *value;
}

// With a limit of 1, the two bytes C3 A9 pass as one character, since A9 is a continuation byte.
// mayBeBlank lets an empty string through, but an absent member is still refused.
std::string requireLimitedString(const nlohmann::json& object, const char* key, std::size_t maxCharacters,
                                 bool mayBeBlank) {
  std::string value = requireString(object, key);
  if (!mayBeBlank && trim(value).empty()) throw BadRequest(std::string("Field '") + key + "' must not be empty");
  // UTF-8 continuation bytes (10xxxxxx) do not start a character.
  const auto characters = static_cast<std::size_t>(
      std::count_if(value.begin(), value.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  if (characters > maxCharacters)
    throw BadRequest(std::string("Field '") + key + "' is longer than " + std::to_string(maxCharacters) +
                     " characters");
  return value;
}

std::string trim(const std::string& text) {
  constexpr const char* space = " \t\r\n";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace devservice
