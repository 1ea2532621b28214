#pragma once

#include <map>
#include <optional>
#include <string>

namespace devservice {

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string percentEncode(const std::string& text);

// An application/x-www-form-urlencoded body (or a query) as name → values; nothing when a
// percent escape is broken. Kept apart from httplib's parsing, which mixes the query of the
// address with the body.
using FormFields = std::multimap<std::string, std::string>;
std::optional<FormFields> parseForm(const std::string& body);

// Text for an HTML element or a quoted attribute.
std::string htmlEscape(const std::string& text);

// http://127.0.0.1:{port} or http://localhost:{port}, optionally followed by a path of
// plain characters: no user info, query, fragment or other host can hide in it.
bool isLoopbackRedirect(const std::string& uri);

}  // namespace devservice
