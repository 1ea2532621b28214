#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devservice {

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string percentEncode(const std::string& text);

// An application/x-www-form-urlencoded body (or a query) as name → values; nothing when a
// percent escape is broken. Kept apart from httplib's parsing, which mixes the query of the
// address with the body.
using FormFields = std::multimap<std::string, std::string>;
std::optional<FormFields> parseForm(const std::string& body);

// One parameter of a form or query: its first value (absent when not given or empty) and
// whether it was given more than once.
struct Field {
  std::optional<std::string> value;
  bool repeated = false;
};
Field field(const FormFields& fields, const std::string& name);

// `address` followed by "?" and the fields, percent-encoded, in the order given.
std::string withQuery(const std::string& address, const std::vector<std::pair<std::string, std::string>>& fields);

// Text for an HTML element or a quoted attribute.
std::string htmlEscape(const std::string& text);

// http://127.0.0.1:{port} or http://localhost:{port}, optionally followed by a path of
// plain characters: no user info, query, fragment or other host can hide in it.
bool isLoopbackRedirect(const std::string& uri);

}  // namespace devservice
