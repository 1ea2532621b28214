#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace devservice {

// One switch that makes the service misbehave on a path, for the client's tests.
struct Fault {
  int id = 0;
  std::string path;                   // exact, without the query
  std::optional<std::string> method;  // any method when absent
  std::optional<int> status;          // replaces the answer when set (or when body is set)
  std::optional<std::string> body;    // raw text of the replacement answer
  std::optional<std::string> contentType;
  int delayMs = 0;                            // waits before answering (normal or replaced)
  std::optional<std::size_t> cutAfterBytes;   // full Content-Length, then closes after N body bytes
  bool ignoreRange = false;                   // answers as if no Range header had been sent
  std::optional<std::size_t> bytesPerSecond;  // sends the body no faster than this
  // JSON text of an object whose members are written over those of the normal JSON answer
  // (a real sign-in with a malformed user, say).
  std::optional<std::string> setMembers;
  std::optional<int> timesLeft;  // expires after this many uses; unlimited when absent
  // An absolute http(s) address: the answer becomes `status` (302 unless given) with this
  // Location and an empty body, as when a server hands the request to another one.
  std::optional<std::string> redirect;
  // A Retry-After header on the replaced answer (delay seconds or an HTTP date), as a busy
  // or resting server sends with a 429 or a 503.
  std::optional<std::string> retryAfter;

  bool replacesAnswer() const { return status || body || redirect; }
};

// Builds a Fault from the admin API's JSON; BadRequest on a wrong shape.
Fault parseFault(const nlohmann::json& fields);
nlohmann::json faultJson(const Fault& fault);

class FaultTable {
 public:
  int add(Fault fault);
  void clear();
  nlohmann::json list() const;
  // The first live fault for the request, counting one use of it.
  std::optional<Fault> take(const std::string& method, const std::string& path);

  // Sleeps, but returns early once the service is stopping; false then.
  bool delay(std::chrono::milliseconds duration);
  void stopDelays();

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  int nextId_ = 1;
  std::list<Fault> faults_;
};

}  // namespace devservice
