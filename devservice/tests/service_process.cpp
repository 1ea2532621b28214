#include "service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "url_form.h"

namespace devservice::testing {

namespace fs = std::filesystem;

namespace {

// Only a bound on a hung start, never a pass condition.
constexpr auto kStartLimit = std::chrono::seconds(120);

// A file that cannot be opened gives an empty string, so an error message can be built even
// without a log.
std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
  std::string pattern = (fs::temp_directory_path() / "devservice-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code a failed removal is reported there instead of thrown; an exception leaving
  // a destructor would end the test program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

ServiceProcess::ServiceProcess() : ServiceProcess(Options{}) {}

ServiceProcess::ServiceProcess(Options options) {
  if (options.dataDir) {
    dataDir_ = *options.dataDir;
  } else {
    ownDir_.emplace();
    dataDir_ = ownDir_->path();
  }
  std::vector<std::string> args = {DEVSERVICE_BINARY, "--port", "0", "--data", dataDir_.string()};
  if (options.noMedia) args.push_back("--no-media");
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const fs::path stderrLog = dataDir_ / "service-stderr.log";
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The service must not outlive a test
    // program that crashed before it could stop it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int log = open(stderrLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log < 0 || dup2(log, STDERR_FILENO) < 0 || dup2(pipeFds[1], STDOUT_FILENO) < 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid_ < 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }

  // Reads the start-up lines; the read end stays open for the life of the service.
  stdoutFd_ = pipeFds[0];
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::string pending;
  while (lines_.empty() || lines_.back() != "ready") {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    pollfd waitFor{stdoutFd_, POLLIN, 0};
    char chunk[4096];
    const ssize_t got = left.count() > 0 && poll(&waitFor, 1, static_cast<int>(left.count())) > 0
                            ? read(stdoutFd_, chunk, sizeof chunk)
                            : -1;
    if (got <= 0) {
      stop();
      throw std::runtime_error("service did not become ready; stderr:\n" + readAll(stderrLog));
    }
    pending.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
      lines_.push_back(pending.substr(0, end));
  }
  port_ = std::stoi(lines_.at(0));
  constexpr std::string_view tokenPrefix = "admin-token: ";
  if (lines_.size() < 2 || lines_[1].rfind(tokenPrefix, 0) != 0) throw std::runtime_error("no admin-token line");
  adminToken_ = lines_[1].substr(tokenPrefix.size());
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) stop();
}

// Waits without a time limit until the child has ended. A second call finds pid_ at -1, leaves
// status at 0 and so returns 0, not the earlier exit status.
int ServiceProcess::stop() {
  int status = 0;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Forgetting the pid keeps a later call from signalling an unrelated process that was given
    // the same number.
    pid_ = -1;
  }
  if (stdoutFd_ >= 0) close(stdoutFd_);
  stdoutFd_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An empty token gives no header at all, which is how a request without a session is sent.
httplib::Headers Api::bearer(const std::string& token) {
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}

Reply Api::send(const std::string& method, const std::string& path, const std::string& body, httplib::Headers headers,
                const std::string& contentType) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(60));
  httplib::Result result = method == "GET"    ? client.Get(path, headers)
                           : method == "POST" ? client.Post(path, headers, body, contentType.c_str())
                           : method == "PUT"  ? client.Put(path, headers, body, contentType.c_str())
                                              : client.Delete(path, headers);
  Reply reply;
  if (!result) {
    reply.body = "transport error " + httplib::to_string(result.error());
    return reply;
  }
  reply.status = result->status;
  reply.body = result->body;
  reply.headers = result->headers;
  reply.json = nlohmann::json::parse(reply.body, nullptr, false);
  return reply;
}

Reply Api::get(const std::string& path, const std::string& token, httplib::Headers headers) const {
  // Headers is a multimap, so an Authorization header from the caller would stay beside the bearer
  // one.
  headers.merge(bearer(token));
  return send("GET", path, {}, std::move(headers));
}
Reply Api::post(const std::string& path, const nlohmann::json& body, const std::string& token) const {
  return send("POST", path, body.dump(), bearer(token));
}
Reply Api::postRaw(const std::string& path, const std::string& body, const std::string& token) const {
  return send("POST", path, body, bearer(token));
}
Reply Api::postWithHeaders(const std::string& path, const std::string& body, httplib::Headers headers) const {
  return send("POST", path, body, std::move(headers));
}
Reply Api::postForm(const std::string& path, const std::string& body) const {
  return send("POST", path, body, {}, "application/x-www-form-urlencoded");
}
Reply Api::del(const std::string& path, const std::string& token) const {
  return send("DELETE", path, {}, bearer(token));
}

Reply Api::adminGet(const std::string& path) const { return send("GET", path, {}, {{"X-Admin-Token", adminToken_}}); }
Reply Api::adminPost(const std::string& path, const nlohmann::json& body) const {
  return send("POST", path, body.dump(), {{"X-Admin-Token", adminToken_}});
}
Reply Api::adminPut(const std::string& path, const std::string& body) const {
  return send("PUT", path, body, {{"X-Admin-Token", adminToken_}});
}
Reply Api::adminDelete(const std::string& path) const {
  return send("DELETE", path, {}, {{"X-Admin-Token", adminToken_}});
}

Reply Api::signIn(const std::string& email, const std::string& password, const std::string& fingerprint,
                  const std::string& deviceName) const {
  return post("/api/v1/app/auth/email", {{"email", email},
                                         {"password", password},
                                         {"deviceFingerprint", fingerprint},
                                         {"deviceName", deviceName},
                                         {"platform", "windows"}});
}

std::string Api::tokenFor(const std::string& email, const std::string& password, const std::string& fingerprint) const {
  const Reply reply = signIn(email, password, fingerprint);
  // EXPECT is used because ASSERT cannot return from a function with a result. The next line then
  // gives an empty token instead of reading a missing field.
  EXPECT_EQ(reply.status, 200) << reply.body;
  if (reply.status != 200 || !reply.json.contains("token")) return {};
  return reply.json["token"].get<std::string>();
}

std::string query(const Params& params) {
  std::string text;
  for (const auto& [name, value] : params)
    text += (text.empty() ? "" : "&") + percentEncode(name) + "=" + percentEncode(value);
  return text;
}

std::optional<Redirect> redirectOf(const Reply& reply) {
  const auto location = reply.headers.find("Location");
  if (reply.status != 302 || location == reply.headers.end()) return std::nullopt;
  const std::string& target = location->second;
  const std::size_t question = target.find('?');
  // "/payment?event=success" splits into the address "/payment" and the field event. Without a "?"
  // the whole target is the address, since substr accepts npos as a length, and the fields come
  // from an empty string.
  auto fields = parseForm(question == std::string::npos ? std::string() : target.substr(question + 1));
  if (!fields) return std::nullopt;
  return Redirect{target.substr(0, question), *fields};
}

std::string header(const Reply& reply, const std::string& name) {
  const auto it = reply.headers.find(name);
  return it == reply.headers.end() ? std::string() : it->second;
}

}  // namespace devservice::testing
