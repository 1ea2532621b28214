/*
 * Makes chosen HTTP answers go wrong: delayed, replaced, redirected, rewritten, cut short or
 * slowed down. Faults are parsed from JSON and kept in a table under a mutex. The pre-routing hook
 * takes the matching fault, waits, edits the request and writes the work still to do into response
 * headers; the post-routing hook reads those notes back, erases them and changes the body. Cutting
 * and throttling put a gate between the answer's content provider and the real sink. The hooks
 * hold the table by reference, so it must outlive the server.
 */
#include "fault_hooks.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "json_fields.h"

namespace devservice {

namespace {

// Internal notes the pre-routing hook leaves on the answer for the hooks that run later;
// the post-routing hook removes them before anything is sent.
constexpr const char* kInjectedHeader = "X-Devservice-Injected";
constexpr const char* kCutHeader = "X-Devservice-Cut-After";
constexpr const char* kThrottleHeader = "X-Devservice-Bytes-Per-Second";
constexpr const char* kMembersHeader = "X-Devservice-Set-Members";

constexpr std::int64_t kMaxDelayMs = 10 * 60 * 1000;

// httplib hands the hooks a const view of a request it owns as a plain, non-const object,
// and reads `ranges` and Accept-Encoding only after the pre-routing hook: editing them
// there is how a fault makes the rest of the server act as if the client had not sent them.
httplib::Request& editable(const httplib::Request& req) { return const_cast<httplib::Request&>(req); }

bool isAdminPath(const std::string& path) { return path.rfind("/admin/", 0) == 0; }

constexpr int kDefaultRedirectStatus = 302;

// The text goes into a Location header as it is: a scheme, a host, and no byte that could
// end the header or split it.
bool isAbsoluteHttpUrl(const std::string& url) {
  std::size_t hostStart = 0;
  if (url.rfind("http://", 0) == 0)
    hostStart = 7;
  else if (url.rfind("https://", 0) == 0)
    hostStart = 8;
  else
    return false;
  if (url.size() <= hostStart || url[hostStart] == '/') return false;
  // 0x20 and below covers space, CR and LF, and 0x7f is DEL. The unsigned parameter keeps bytes
  // from 0x80 up from turning negative and being counted as controls.
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

// Checks each field as it is read and throws at the first bad one. The order matters: 'redirect'
// looks at the status, body and content type read before it, and 'retryAfter' at the status and
// the redirect. The id stays 0 until FaultTable::add gives one.
Fault parseFault(const nlohmann::json& fields) {
  Fault fault;
  fault.path = requireText(fields, "path");
  if (fault.path.front() != '/' || fault.path.find('?') != std::string::npos)
    throw BadRequest("Field 'path' must be a path starting with '/' and without a query");
  if (isAdminPath(fault.path)) throw BadRequest("The admin API cannot be faulted");
  if (auto method = optionalString(fields, "method")) {
    // take compares methods byte for byte, so "get" has to become "GET" to match.
    std::transform(method->begin(), method->end(), method->begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    fault.method = std::move(method);
  }
  if (auto status = optionalInteger(fields, "status", 100, 599)) fault.status = static_cast<int>(*status);
  fault.body = optionalString(fields, "body");
  fault.contentType = optionalString(fields, "contentType");
  fault.delayMs = static_cast<int>(optionalInteger(fields, "delayMs", 0, kMaxDelayMs).value_or(0));
  if (auto cut = optionalInteger(fields, "cutAfterBytes", 0, INT64_MAX))
    fault.cutAfterBytes = static_cast<std::size_t>(*cut);
  fault.ignoreRange = optionalBool(fields, "ignoreRange").value_or(false);
  if (auto rate = optionalInteger(fields, "bytesPerSecond", 1, INT64_MAX))
    fault.bytesPerSecond = static_cast<std::size_t>(*rate);
  if (auto times = optionalInteger(fields, "times", 1, INT32_MAX)) fault.timesLeft = static_cast<int>(*times);
  if (auto redirect = optionalString(fields, "redirect")) {
    if (!isAbsoluteHttpUrl(*redirect))
      throw BadRequest("Field 'redirect' must be an absolute http:// or https:// address without spaces or controls");
    if (fault.status && (*fault.status < 300 || *fault.status > 399))
      throw BadRequest("Field 'status' must be a redirect status (300 to 399) with 'redirect'");
    if (fault.body || fault.contentType)
      throw BadRequest("A redirect has an empty body: leave out 'body' and 'contentType'");
    fault.redirect = std::move(redirect);
  }
  if (auto retryAfter = optionalString(fields, "retryAfter")) {
    if (retryAfter->empty() ||
        !std::all_of(retryAfter->begin(), retryAfter->end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; }))
      throw BadRequest("Field 'retryAfter' must be printable ASCII text (seconds or an HTTP date)");
    if (!fault.status || fault.redirect) throw BadRequest("Field 'retryAfter' goes with a replaced answer's 'status'");
    fault.retryAfter = std::move(retryAfter);
  }
  if (const auto members = fields.find("setMembers"); members != fields.end() && !members->is_null()) {
    if (!members->is_object() || members->empty())
      throw BadRequest("Field 'setMembers' must be an object with members");
    // ASCII only: the text travels to the post-routing hook in a header.
    fault.setMembers = members->dump(-1, ' ', true);
  }
  return fault;
}

nlohmann::json faultJson(const Fault& fault) {
  nlohmann::json json = {
      {"id", fault.id}, {"path", fault.path}, {"delayMs", fault.delayMs}, {"ignoreRange", fault.ignoreRange}};
  if (fault.method) json["method"] = *fault.method;
  if (fault.status) json["status"] = *fault.status;
  if (fault.body) json["body"] = *fault.body;
  if (fault.contentType) json["contentType"] = *fault.contentType;
  if (fault.cutAfterBytes) json["cutAfterBytes"] = *fault.cutAfterBytes;
  if (fault.bytesPerSecond) json["bytesPerSecond"] = *fault.bytesPerSecond;
  if (fault.setMembers) json["setMembers"] = nlohmann::json::parse(*fault.setMembers);
  if (fault.timesLeft) json["timesLeft"] = *fault.timesLeft;
  if (fault.redirect) json["redirect"] = *fault.redirect;
  if (fault.retryAfter) json["retryAfter"] = *fault.retryAfter;
  return json;
}

// Overwrites whatever id came in. Ids count up from 1 and clear does not reset them, so a later
// fault does not take over the id of a cleared one.
int FaultTable::add(Fault fault) {
  std::lock_guard lock(mutex_);
  fault.id = nextId_++;
  faults_.push_back(std::move(fault));
  return faults_.back().id;
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

nlohmann::json FaultTable::list() const {
  std::lock_guard lock(mutex_);
  auto list = nlohmann::json::array();
  for (const Fault& fault : faults_) list.push_back(faultJson(fault));
  return list;
}

// The earliest added match wins, so of two faults for the same path and method the later one waits
// until the first is used up.
std::optional<Fault> FaultTable::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& fault) {
    return fault.path == path && (!fault.method || *fault.method == method);
  });
  if (it == faults_.end()) return std::nullopt;
  // Copied before the countdown, because the entry may be erased. With timesLeft 2, the first call
  // returns a copy saying 2 and leaves 1; the second returns 1 and removes the entry. Without a
  // count the entry stays.
  Fault taken = *it;
  if (it->timesLeft && --*it->timesLeft == 0) faults_.erase(it);
  return taken;
}

// wait_for gives up the mutex while it sleeps, so other requests can still use the table. It
// returns the predicate's value, true when stopping, which is negated here. Once stopping_ is set,
// later calls return false at once.
bool FaultTable::delay(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

void FaultTable::stopDelays() {
  {
    // Set under the mutex so that a sleeper cannot test the flag, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void installFaultHooks(httplib::Server& server, FaultTable& faults) {
  server.set_pre_routing_handler([&faults](const httplib::Request& req, httplib::Response& res) {
    if (isAdminPath(req.path)) return httplib::Server::HandlerResponse::Unhandled;
    const auto fault = faults.take(req.method, req.path);
    if (!fault) return httplib::Server::HandlerResponse::Unhandled;

    if (fault->delayMs > 0) faults.delay(std::chrono::milliseconds(fault->delayMs));
    httplib::Request& request = editable(req);
    // httplib has parsed the header into ranges by now, so both the parsed form and the raw header
    // have to go.
    if (fault->ignoreRange) {
      request.ranges.clear();
      request.headers.erase("Range");
    }
    // Count (or rewrite) the bytes of the answer itself, not of a gzip rendering of it.
    if (fault->cutAfterBytes || fault->bytesPerSecond || fault->setMembers) request.headers.erase("Accept-Encoding");
    if (fault->cutAfterBytes) res.set_header(kCutHeader, std::to_string(*fault->cutAfterBytes));
    if (fault->bytesPerSecond) res.set_header(kThrottleHeader, std::to_string(*fault->bytesPerSecond));
    if (fault->setMembers) res.set_header(kMembersHeader, *fault->setMembers);
    if (!fault->replacesAnswer()) return httplib::Server::HandlerResponse::Unhandled;

    if (fault->redirect) {
      res.status = fault->status.value_or(kDefaultRedirectStatus);
      res.set_header("Location", *fault->redirect);
      res.set_header(kInjectedHeader, "1");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = fault->status.value_or(200);
    res.set_content(fault->body.value_or(R"({"success":false,"error":"Injected fault"})"),
                    fault->contentType.value_or("application/json"));
    if (fault->retryAfter) res.set_header("Retry-After", *fault->retryAfter);
    res.set_header(kInjectedHeader, "1");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.set_post_routing_handler([&faults](const httplib::Request&, httplib::Response& res) {
    // Copied into strings before the headers are erased. A missing header gives empty text, which
    // means the step was not asked for.
    const std::string cut = res.get_header_value(kCutHeader);
    const std::string rate = res.get_header_value(kThrottleHeader);
    const std::string members = res.get_header_value(kMembersHeader);
    res.headers.erase(kCutHeader);
    res.headers.erase(kThrottleHeader);
    res.headers.erase(kMembersHeader);
    res.headers.erase(kInjectedHeader);
    // The order is fixed: members are merged while the body is still plain text, since the other
    // two steps can turn it into a provider. Throttling comes last so that it wraps the cut and
    // paces the bytes that the cut lets through.
    if (!members.empty()) setAnswerMembers(res, nlohmann::json::parse(members));
    if (!cut.empty()) cutAnswerAfter(res, std::stoull(cut));
    if (!rate.empty()) throttleAnswer(res, std::stoull(rate), faults);
  });
}

bool isInjectedAnswer(const httplib::Response& res) { return res.has_header(kInjectedHeader); }

// Merges at the top level only: {"a":1,"b":{"c":2}} with {"b":{"d":3}} becomes
// {"a":1,"b":{"d":3}}. New keys are added. An answer that is streamed, is not JSON or is not an
// object stays as it was.
void setAnswerMembers(httplib::Response& res, const nlohmann::json& members) {
  if (res.content_provider_) return;
  nlohmann::json answer = nlohmann::json::parse(res.body, nullptr, false);
  if (!answer.is_object()) return;
  for (const auto& [key, value] : members.items()) answer[key] = value;
  const std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  res.set_content(answer.dump(), type.empty() ? "application/json" : type);
  // The old body's length was announced before this hook runs.
  res.headers.erase("Content-Length");
  // set_header adds an entry instead of replacing one, so the old length had to be erased first.
  res.set_header("Content-Length", std::to_string(res.body.size()));
}

// Lets at most limit body bytes through, then makes the provider report failure so that httplib
// ends the answer there. A streamed answer is gated on its way out; a plain one that is too long
// is turned into a provider.
void cutAnswerAfter(httplib::Response& res, std::size_t limit) {
  if (res.content_provider_) {
    auto inner = std::move(res.content_provider_);
    // Shared and on the heap because httplib may call the provider several times for one answer
    // and the count must carry over.
    auto sent = std::make_shared<std::size_t>(0);
    res.content_provider_ = [inner = std::move(inner), limit, sent](std::size_t offset, std::size_t length,
                                                                    httplib::DataSink& sink) {
      bool cut = false;
      httplib::DataSink gate;
      gate.write = [&](const char* data, std::size_t size) {
        // sent never passes limit, so the subtraction cannot wrap. With limit 10, sent 8 and a
        // write of 5, 2 bytes pass and cut is set. A body of exactly 10 bytes passes whole, since
        // cut needs a byte left over.
        const std::size_t allowed = std::min(size, limit - *sent);
        if (allowed > 0 && !sink.write(data, allowed)) return false;
        *sent += allowed;
        cut = allowed < size;
        return !cut;
      };
      gate.is_writable = [&] { return !cut && sink.is_writable(); };
      gate.done = [&] {
        if (sink.done) sink.done();
      };
      const bool ok = inner(offset, length, gate);
      // Reports failure after a cut even if the inner provider ignored the refused write.
      return ok && !cut;
    };
    return;
  }
  if (res.body.size() <= limit) return;
  // The Content-Length header already names the full body. A content provider without a
  // length is written as it comes (no chunking), so the client gets the header, `limit`
  // bytes and a closed connection when the provider reports failure.
  auto full = std::make_shared<const std::string>(std::move(res.body));
  res.body.clear();
  const std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  res.set_content_provider(type, [full, limit](std::size_t, httplib::DataSink& sink) {
    sink.write(full->data(), limit);
    return false;
  });
}

void throttleAnswer(httplib::Response& res, std::size_t bytesPerSecond, FaultTable& faults) {
  if (!res.content_provider_) {
    if (res.body.empty()) return;
    auto full = std::make_shared<const std::string>(std::move(res.body));
    res.body.clear();
    const std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    res.set_content_provider(full->size(), type,
                             [full](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(full->data() + offset, length);
                             });
  }
  // A tenth of the rate every 100 ms: a slow line, not one burst a second.
  constexpr auto kPause = std::chrono::milliseconds(100);
  // 1000 bytes a second gives pieces of 100. Integer division makes 0 of a rate below 10, and with
  // a piece of 0 the loop in the gate would never advance.
  const std::size_t piece = std::max<std::size_t>(1, bytesPerSecond / 10);
  auto inner = std::move(res.content_provider_);
  res.content_provider_ = [inner = std::move(inner), piece, &faults](std::size_t offset, std::size_t length,
                                                                     httplib::DataSink& sink) {
    bool stopped = false;
    httplib::DataSink gate;
    gate.write = [&](const char* data, std::size_t size) {
      // A write of 250 with pieces of 100 goes out as 100, 100 and 50, with a pause after each.
      for (std::size_t sent = 0; sent < size && !stopped;) {
        const std::size_t n = std::min(piece, size - sent);
        // A client that went away, or a service that stops, ends the answer here.
        stopped = !sink.write(data + sent, n) || !faults.delay(kPause);
        sent += n;
      }
      return !stopped;
    };
    gate.is_writable = [&] { return !stopped && sink.is_writable(); };
    gate.done = [&] {
      if (sink.done) sink.done();
    };
    return inner(offset, length, gate) && !stopped;
  };
}

}  // namespace devservice
