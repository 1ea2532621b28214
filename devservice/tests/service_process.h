#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace devservice::testing {

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The real lumivesta-devservice program, started on port 0 with its own data folder
// (unless one is given) and stopped with SIGTERM when the object goes.
class ServiceProcess {
 public:
  struct Options {
    std::vector<std::string> arguments;            // added to --port 0 --data DIR
    std::optional<std::filesystem::path> dataDir;  // default: a private temporary folder
    bool noMedia = true;
  };

  ServiceProcess();
  explicit ServiceProcess(Options options);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  const std::string& adminToken() const { return adminToken_; }
  // Every stdout line up to and including "ready".
  const std::vector<std::string>& startupLines() const { return lines_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }

  // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
  int stop();

 private:
  std::optional<TempDir> ownDir_;
  std::filesystem::path dataDir_;
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  int port_ = 0;
  std::string adminToken_;
  std::vector<std::string> lines_;
};

// One answer of the service, with its body read as JSON when it is JSON.
struct Reply {
  int status = 0;
  std::string body;
  nlohmann::json json;  // discarded when the body is not JSON
  httplib::Headers headers;
};

// Talks HTTP to one running service. Each call uses a new connection so that a fault
// that closes one cannot leak into the next request.
class Api {
 public:
  explicit Api(const ServiceProcess& service) : port_(service.port()), adminToken_(service.adminToken()) {}

  Reply get(const std::string& path, const std::string& token = {}, httplib::Headers headers = {}) const;
  Reply post(const std::string& path, const nlohmann::json& body, const std::string& token = {}) const;
  Reply postRaw(const std::string& path, const std::string& body, const std::string& token = {}) const;
  // A JSON body as given, with headers of the caller's (a signature, say).
  Reply postWithHeaders(const std::string& path, const std::string& body, httplib::Headers headers) const;
  // An application/x-www-form-urlencoded body, as a browser's form or an OAuth client sends.
  Reply postForm(const std::string& path, const std::string& body) const;
  Reply del(const std::string& path, const std::string& token = {}) const;

  Reply adminGet(const std::string& path) const;
  Reply adminPost(const std::string& path, const nlohmann::json& body) const;
  Reply adminPut(const std::string& path, const std::string& body) const;
  Reply adminDelete(const std::string& path) const;

  // Signs in with the e-mail form's request; the answer as it came.
  Reply signIn(const std::string& email, const std::string& password, const std::string& fingerprint,
               const std::string& deviceName = "Test PC") const;
  // Signs in and returns the token; fails the test when that does not work.
  std::string tokenFor(const std::string& email, const std::string& password, const std::string& fingerprint) const;

  int port() const { return port_; }

 private:
  Reply send(const std::string& method, const std::string& path, const std::string& body, httplib::Headers headers,
             const std::string& contentType = "application/json") const;
  static httplib::Headers bearer(const std::string& token);

  int port_;
  std::string adminToken_;
};

// Query parameters in order, and their percent-encoded text.
using Params = std::vector<std::pair<std::string, std::string>>;
std::string query(const Params& params);

// Where a 302 sends the browser: the address before "?" and the parameters after it.
struct Redirect {
  std::string address;
  std::multimap<std::string, std::string> fields;
  std::string get(const std::string& name) const {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string("(none)") : it->second;
  }
};
// Nothing unless the reply is a 302 with a readable Location.
std::optional<Redirect> redirectOf(const Reply& reply);

// A header's value, empty when absent.
std::string header(const Reply& reply, const std::string& name);

inline constexpr const char* kStudentEmail = "student@lumivesta.dev";
inline constexpr const char* kStudentPassword = "learn-trading-2026";
inline constexpr const char* kGuestEmail = "guest@lumivesta.dev";
inline constexpr const char* kGuestPassword = "just-looking-2026";

}  // namespace devservice::testing
