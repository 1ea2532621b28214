#include "url_form.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace devservice {

namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which bytes above
// 0x7f can have as plain char.
bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::optional<std::string> percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Both hex digits must lie inside the text: in "%4" the index i + 2 equals the size, so the
      // escape is broken.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return std::nullopt;
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string percentEncode(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high half of the byte comes first: a space, 0x20, becomes "%20".
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0f]);
    }
  }
  return out;
}

std::optional<FormFields> parseForm(const std::string& body) {
  FormFields fields;
  std::size_t start = 0;
  // Empty pairs are skipped, so "a=1&&b" yields a with "1" and b with an empty value. Without a
  // further '&', end is the body's size and the next start ends the loop.
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      auto name = percentDecode(pair.substr(0, equals));
      auto value = percentDecode(equals == std::string::npos ? std::string() : pair.substr(equals + 1));
      if (!name || !value) return std::nullopt;
      fields.emplace(std::move(*name), std::move(*value));
    }
    start = end + 1;
  }
  return fields;
}

Field field(const FormFields& fields, const std::string& name) {
  const auto [first, last] = fields.equal_range(name);
  if (first == last) return {};
  Field result{first->second, std::next(first) != last};
  // An empty first value counts as absent, but repeated still tells that the name came more than
  // once.
  if (result.value->empty()) result.value.reset();
  return result;
}

std::string withQuery(const std::string& address, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string result = address + "?";
  for (const auto& [name, value] : fields) {
    // A '?' inside a value was encoded as "%3F", so a '?' at the end means that no field has been
    // added yet.
    if (result.back() != '?') result += '&';
    result += name + "=" + percentEncode(value);
  }
  return result;
}

std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool isLoopbackRedirect(const std::string& uri) {
  std::string rest;
  for (const char* prefix : {"http://127.0.0.1:", "http://localhost:"})
    if (uri.rfind(prefix, 0) == 0) rest = uri.substr(std::char_traits<char>::length(prefix));
  const std::size_t digits = rest.find_first_not_of("0123456789");
  const std::string port = rest.substr(0, digits);
  // The length check comes before std::stoi, which would throw on a number too long for an int. An
  // address with neither prefix leaves rest empty and fails here too; so do "080" and "65536".
  if (port.empty() || port.size() > 5 || port[0] == '0' || std::stoi(port) > 65535) return false;
  const std::string path = digits == std::string::npos ? std::string() : rest.substr(digits);
  if (path.empty()) return true;
  return path[0] == '/' && std::all_of(path.begin(), path.end(), [](char ch) {
           const auto c = static_cast<unsigned char>(ch);
           return isUnreserved(c) || c == '/';
         });
}

}  // namespace devservice
