// The admin fault switches, seen from a client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "fault_hooks.h"
#include "service_process.h"

namespace devservice::testing {
namespace {

// Served without a token, so the raw requests below can fetch it with no extra headers.
constexpr const char* kVersionFile = "/downloads/version.json";
constexpr const char* kEntitlements = "/api/v1/app/entitlements";

// The blank line between the parts belongs to neither, so head ends without its last line break.
struct RawReply {
  std::string head;
  std::string body;
};

// One request on a plain socket, read until the server closes: unlike an HTTP client,
// it shows a body that ends before its Content-Length.
RawReply rawGet(int port, const std::string& path, const std::string& extraHeaders = {}) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{30, 0};  // a bound on a hang, not a pass condition
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders +
                              "\r\n";
  EXPECT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string received;
  char chunk[4096];
  for (ssize_t got; (got = recv(fd, chunk, sizeof chunk, 0)) > 0;)
    received.append(chunk, static_cast<std::size_t>(got));
  close(fd);
  const auto split = received.find("\r\n\r\n");
  if (split == std::string::npos) return {received, {}};
  return {received.substr(0, split), received.substr(split + 4)};
}

class Faults : public ::testing::Test {
 protected:
  ServiceProcess service;
  Api api{service};
  std::string token = api.tokenFor(kStudentEmail, kStudentPassword, "fp-faults");

  // A failed ASSERT leaves only this helper and not the test that called it. The test is still
  // marked as failed, but its later lines run without the fault in place.
  void addFault(const nlohmann::json& fault) {
    const Reply reply = api.adminPost("/admin/faults", fault);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
};

TEST_F(Faults, ReplacementAnswersApplyUntilCleared) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    int status;
    std::string body;
    std::string contentType;
  };
  const Case cases[] = {
      {"json refusal",
       {{"status", 503}, {"body", R"({"success":false,"error":"Down for maintenance"})"}},
       503,
       R"({"success":false,"error":"Down for maintenance"})",
       "application/json"},
      {"html page",
       {{"status", 502}, {"body", "<html>Bad gateway</html>"}, {"contentType", "text/html"}},
       502,
       "<html>Bad gateway</html>",
       "text/html"},
      {"empty body", {{"status", 401}, {"body", ""}}, 401, "", "application/json"},
      {"status only", {{"status", 500}}, 500, R"({"success":false,"error":"Injected fault"})", "application/json"},
      {"broken success", {{"body", "{\"success\": tru"}}, 200, "{\"success\": tru", "application/json"},
  };
  for (const Case& c : cases) {
    nlohmann::json fault = c.fault;
    fault["path"] = kEntitlements;
    addFault(fault);
    for (int i = 0; i < 2; ++i) {
      const Reply reply = api.get(kEntitlements, token);
      EXPECT_EQ(reply.status, c.status) << c.name;
      EXPECT_EQ(reply.body, c.body) << c.name;
      EXPECT_EQ(reply.headers.find("Content-Type")->second, c.contentType) << c.name;
      EXPECT_EQ(reply.headers.count("X-Devservice-Injected"), 0u) << "internal note leaked";
    }
    EXPECT_EQ(api.get("/api/v1/app/devices", token).status, 200) << "other paths are untouched";
    ASSERT_EQ(api.adminDelete("/admin/faults").status, 200);
    const Reply healed = api.get(kEntitlements, token);
    EXPECT_EQ(healed.status, 200) << c.name;
    EXPECT_EQ(healed.json["hasCourseAccess"], true) << c.name;
  }
}

// Adds one fault that must not match and one that runs out, and reads the list before and after to
// see which of them remains.
TEST_F(Faults, MatchOnMethodAndExpireAfterTheirCount) {
  addFault({{"path", "/api/v1/app/drm/sync-status"}, {"method", "get"}, {"status", 503}});
  // An empty list is a valid report, so a 200 here means that the real route answered.
  const nlohmann::json report = {{"deviceFingerprint", "fp"}, {"syncedWatchProgress", nlohmann::json::array()}};
  EXPECT_EQ(api.post("/api/v1/app/drm/sync-status", report, token).status, 200) << "a GET fault hit a POST";

  // With "times" at 2, the first two requests get 503 and the third gets the real answer.
  addFault({{"path", kEntitlements}, {"status", 503}, {"times", 2}});
  EXPECT_EQ(api.adminGet("/admin/faults").json["faults"].size(), 2u);
  EXPECT_EQ(api.get(kEntitlements, token).status, 503);
  EXPECT_EQ(api.get(kEntitlements, token).status, 503);
  EXPECT_EQ(api.get(kEntitlements, token).status, 200);
  // The fault on GET never matched, so none of its uses were spent and it is the one left.
  EXPECT_EQ(api.adminGet("/admin/faults").json["faults"].size(), 1u) << "the used-up fault is gone";
}

// Faults apply whether or not the service knows the path, so a client can be tested against an
// endpoint before it exists.
TEST_F(Faults, ApplyToPathsWithoutARouteYet) {
  addFault({{"path", "/api/v1/app/drm/license"}, {"status", 503}, {"body", "busy"}});
  const Reply reply = api.postRaw("/api/v1/app/drm/license", "{}", token);
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "busy");
}

TEST_F(Faults, DelayHoldsTheNormalAnswer) {
  // Without a status or body the fault only waits, and the normal answer follows.
  addFault({{"path", kEntitlements}, {"delayMs", 400}});
  const auto started = std::chrono::steady_clock::now();
  const Reply reply = api.get(kEntitlements, token);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json["success"], true);
  // Only a lower bound is checked, on a clock that can't be set back, so a slow machine doesn't
  // fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(400));
}

TEST_F(Faults, CutAfterBytesAnnouncesTheFullLengthAndCloses) {
  const std::string full = api.get(kVersionFile).body;
  // The full answer must be longer than the cut, or there would be nothing left to cut off.
  ASSERT_GT(full.size(), 12u);
  addFault({{"path", kVersionFile}, {"cutAfterBytes", 12}});
  // Asking for gzip must not change what is counted.
  const RawReply cut = rawGet(api.port(), kVersionFile, "Accept-Encoding: gzip\r\n");
  EXPECT_NE(cut.head.find("HTTP/1.1 200"), std::string::npos) << cut.head;
  // The head still announces the full length while the body stops after 12 bytes; that mismatch is
  // what marks the transfer as broken.
  EXPECT_NE(cut.head.find("Content-Length: " + std::to_string(full.size())), std::string::npos) << cut.head;
  EXPECT_EQ(cut.body, full.substr(0, 12));
  EXPECT_EQ(cut.head.find("X-Devservice"), std::string::npos) << cut.head;

  // A client library sees the short body as a failed transfer.
  EXPECT_EQ(api.get(kVersionFile).status, 0);
  ASSERT_EQ(api.adminDelete("/admin/faults").status, 200);
  EXPECT_EQ(rawGet(api.port(), kVersionFile).body, full);
}

TEST_F(Faults, IgnoreRangeAnswersTheWholeBody) {
  const std::string full = api.get(kVersionFile).body;
  // Both ends of a range count, so 0-4 means five bytes.
  const httplib::Headers range = {{"Range", "bytes=0-4"}};
  Reply reply = api.get(kVersionFile, {}, range);
  // Shows first that ranges work normally. Otherwise the 200 after the fault is added would prove
  // nothing.
  ASSERT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, full.substr(0, 5));

  addFault({{"path", kVersionFile}, {"ignoreRange", true}});
  reply = api.get(kVersionFile, {}, range);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, full);
  // A Content-Range header next to a 200 would contradict the whole body.
  EXPECT_EQ(reply.headers.count("Content-Range"), 0u);
}

// Unlike a replacement body, setMembers lets the service do its work and then overwrites the
// members named. The sign-in below therefore creates a real session although "user" has turned
// from an object into text.
TEST_F(Faults, SetMembersChangesTheRealAnswer) {
  addFault({{"path", "/api/v1/app/auth/email"}, {"setMembers", {{"user", "Demo Student"}}}, {"times", 1}});
  const Reply changed = api.signIn(kStudentEmail, kStudentPassword, "fp-members");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json["user"], "Demo Student");
  EXPECT_EQ(changed.json["success"], true) << "the other members are the service's own";
  EXPECT_EQ(api.get(kEntitlements, changed.json["token"].get<std::string>()).status, 200) << "a real token";
  // With "times" at 1, the second sign-in is answered unchanged and "user" is an object again.
  EXPECT_TRUE(api.signIn(kStudentEmail, kStudentPassword, "fp-members").json["user"].is_object()) << "used up";

  // An answer that is not a JSON object is left as it is.
  addFault({{"path", "/no/such/page"}, {"setMembers", {{"error", "changed"}}}, {"body", "[1,2]"}});
  // The fault's own body is an array, so there is no member to set and the text arrives as
  // written. No route is needed for this either.
  const Reply list = api.get("/no/such/page");
  EXPECT_EQ(list.body, "[1,2]");
  for (const auto& [name, value] : list.headers) EXPECT_EQ(name.find("X-Devservice"), std::string::npos) << name;
}

TEST_F(Faults, RedirectHandsTheRequestToAnotherServerForItsCount) {
  struct Case {
    const char* name;
    std::string path;  // with its query
    nlohmann::json fault;
    int status;
  };
  const Case cases[] = {
      {"lesson stream",
       "/api/video/stream?subject=basics&videoId=1",
       {{"path", "/api/video/stream"}, {"redirect", "https://cdn.example/stream/basics_1.mp4?sig=a%20b"}},
       302},
      {"lesson download",
       "/api/v1/app/drm/download?subject=basics&videoId=1",
       {{"path", "/api/v1/app/drm/download"}, {"redirect", "http://127.0.0.2:8080/lesson"}, {"status", 307}},
       307},
      {"api call",
       kEntitlements,
       {{"path", kEntitlements}, {"redirect", "http://127.0.0.2:9/e"}, {"status", 301}},
       301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json fault = c.fault;
    fault["times"] = 2;
    fault["method"] = "GET";
    addFault(fault);
    // Read raw: the HTTP client library decodes percent escapes in the header it hands on.
    const std::string location = "\r\nLocation: " + c.fault["redirect"].get<std::string>() + "\r\n";
    for (int i = 0; i < 2; ++i) {
      const RawReply reply = rawGet(api.port(), c.path, "Authorization: Bearer " + token + "\r\n");
      EXPECT_EQ(reply.head.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << reply.head;
      EXPECT_NE((reply.head + "\r\n").find(location), std::string::npos) << reply.head;
      EXPECT_EQ(reply.body, "");
      EXPECT_EQ(reply.head.find("X-Devservice"), std::string::npos) << reply.head;
    }
    // Used up: the route answers for itself again (403/404 without a lesson file, never a redirect).
    const Reply after = api.get(c.path, token);
    EXPECT_NE(after.status / 100, 3) << after.status;
    EXPECT_EQ(header(after, "Location"), "");
  }
  // Only the method named.
  addFault({{"path", kEntitlements}, {"redirect", "http://127.0.0.2:9/e"}, {"method", "POST"}});
  EXPECT_EQ(api.get(kEntitlements, token).status, 200);
  EXPECT_EQ(api.adminGet("/admin/faults").json["faults"][0]["redirect"], "http://127.0.0.2:9/e");
}

TEST_F(Faults, RetryAfterGoesWithAReplacedAnswer) {
  addFault({{"path", kVersionFile}, {"status", 503}, {"retryAfter", "2"}, {"times", 1}});
  const RawReply busy = rawGet(service.port(), kVersionFile);
  EXPECT_NE(busy.head.find("HTTP/1.1 503"), std::string::npos) << busy.head;
  EXPECT_NE(busy.head.find("\r\nRetry-After: 2"), std::string::npos) << busy.head;
  const RawReply healed = rawGet(service.port(), kVersionFile);
  EXPECT_NE(healed.head.find("HTTP/1.1 200"), std::string::npos) << healed.head;
  EXPECT_EQ(healed.head.find("Retry-After"), std::string::npos) << healed.head;
  // Only with a replaced answer's status, and no text that could split the header.
  for (const nlohmann::json& refused :
       {nlohmann::json{{"path", kVersionFile}, {"retryAfter", "2"}},
        nlohmann::json{{"path", kVersionFile}, {"status", 503}, {"retryAfter", "2\r\nX: y"}},
        nlohmann::json{{"path", kVersionFile}, {"status", 503}, {"retryAfter", ""}}})
    EXPECT_EQ(api.adminPost("/admin/faults", refused).status, 400) << refused.dump();
}

TEST_F(Faults, MalformedFaultsAreRefused) {
  const std::vector<std::pair<const char*, nlohmann::json>> cases = {
      {"no path", {{"status", 503}}},
      {"relative path", {{"path", "api/v1/app/entitlements"}}},
      {"path with query", {{"path", "/api/video/stream?subject=basics"}}},
      {"admin path", {{"path", "/admin/faults"}, {"status", 503}}},
      {"status as text", {{"path", kEntitlements}, {"status", "503"}}},
      {"status out of range", {{"path", kEntitlements}, {"status", 99}}},
      {"negative delay", {{"path", kEntitlements}, {"delayMs", -1}}},
      {"negative cut", {{"path", kEntitlements}, {"cutAfterBytes", -1}}},
      {"zero times", {{"path", kEntitlements}, {"times", 0}}},
      {"ignoreRange as text", {{"path", kEntitlements}, {"ignoreRange", "yes"}}},
      {"zero rate", {{"path", kEntitlements}, {"bytesPerSecond", 0}}},
      {"rate as text", {{"path", kEntitlements}, {"bytesPerSecond", "fast"}}},
      {"body as object", {{"path", kEntitlements}, {"body", {{"success", false}}}}},
      {"setMembers as text", {{"path", kEntitlements}, {"setMembers", "user"}}},
      {"setMembers without members", {{"path", kEntitlements}, {"setMembers", nlohmann::json::object()}}},
      {"relative redirect", {{"path", kEntitlements}, {"redirect", "/elsewhere"}}},
      {"redirect without a host", {{"path", kEntitlements}, {"redirect", "https:///x"}}},
      {"redirect to another scheme", {{"path", kEntitlements}, {"redirect", "file:///etc/passwd"}}},
      {"redirect that splits the header",
       {{"path", kEntitlements}, {"redirect", "http://a.example/\r\nSet-Cookie: x=1"}}},
      {"redirect with a space", {{"path", kEntitlements}, {"redirect", "http://a.example/a b"}}},
      {"redirect with status 200", {{"path", kEntitlements}, {"redirect", "http://a.example/"}, {"status", 200}}},
      {"redirect with a body", {{"path", kEntitlements}, {"redirect", "http://a.example/"}, {"body", "moved"}}},
  };
  for (const auto& [name, fault] : cases) {
    const Reply reply = api.adminPost("/admin/faults", fault);
    EXPECT_EQ(reply.status, 400) << name << ": " << reply.body;
  }
  EXPECT_TRUE(api.adminGet("/admin/faults").json["faults"].empty());
}

TEST_F(Faults, AdminApiNeedsTheAdminToken) {
  const std::vector<httplib::Headers> refused = {
      {},
      {{"X-Admin-Token", ""}},
      {{"X-Admin-Token", "wrong"}},
      {{"X-Admin-Token", service.adminToken() + "x"}},
      {{"X-Admin-Token", service.adminToken().substr(1)}},
      {{"Authorization", "Bearer " + service.adminToken()}},
  };
  const std::vector<std::pair<std::string, std::string>> endpoints = {
      {"POST", "/admin/faults"},        {"GET", "/admin/faults"},
      {"DELETE", "/admin/faults"},      {"POST", "/admin/revoke-device"},
      {"POST", "/admin/expire-tokens"}, {"POST", "/admin/entitlements"},
      {"PUT", "/admin/version"},        {"GET", "/admin/sync-status?email=student%40lumivesta.dev"},
  };
  const std::string fault = nlohmann::json({{"path", kEntitlements}, {"status", 503}}).dump();
  for (const auto& headers : refused) {
    for (const auto& [method, path] : endpoints) {
      httplib::Client client("127.0.0.1", api.port());
      const auto result = method == "GET"    ? client.Get(path, headers)
                          : method == "POST" ? client.Post(path, headers, fault, "application/json")
                          : method == "PUT"  ? client.Put(path, headers, "broken", "text/plain")
                                             : client.Delete(path, headers);
      ASSERT_TRUE(result) << method << " " << path;
      EXPECT_EQ(result->status, 403) << method << " " << path;
      EXPECT_EQ(nlohmann::json::parse(result->body)["error"], "Forbidden");
    }
  }
  // Nothing of it took effect.
  EXPECT_EQ(api.get(kEntitlements, token).status, 200);
  EXPECT_EQ(api.get(kVersionFile).json["version"], "1.0.10");
}

// Runs cutAnswerAfter on a response built by hand, without a server. The limit is counted over the
// whole answer and not per piece, and falls inside a piece in the first case.
TEST(FaultCut, StopsAContentProviderAfterTheLimit) {
  const std::string content(100, 'x');
  struct Case {
    std::size_t limit;
    std::size_t delivered;
    bool completes;
  };
  // A limit of 10 lets through 10 of the first 30 bytes and then reports failure. A limit equal to
  // the length, or above it, changes nothing, so 100 and 500 both deliver 100 bytes and complete.
  for (const Case c : {Case{10, 10, false}, Case{0, 0, false}, Case{100, 100, true}, Case{500, 100, true}}) {
    httplib::Response res;
    res.set_content_provider(content.size(), "video/mp4",
                             [&content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Hands out the rest in 30-byte pieces, like a file read in chunks.
                               for (std::size_t at = offset; at < offset + length; at += 30)
                                 if (!sink.write(content.data() + at, std::min<std::size_t>(30, offset + length - at)))
                                   return false;
                               return true;
                             });
    // Must come after the provider is set, as it works on the one already in the response.
    cutAnswerAfter(res, c.limit);
    std::string received;
    httplib::DataSink sink;
    sink.write = [&](const char* data, std::size_t size) {
      received.append(data, size);
      return true;
    };
    sink.is_writable = [] { return true; };
    // Calls the provider the way the server would. False means the answer ended early.
    EXPECT_EQ(res.content_provider_(0, content.size(), sink), c.completes) << c.limit;
    EXPECT_EQ(received.size(), c.delivered) << c.limit;
  }
}

TEST(FaultThrottle, SendsSmallPiecesUntilTheClientOrTheServiceStops) {
  const std::string content(100, 'x');
  struct Case {
    const char* name;
    bool provider;      // a streamed file, or a plain body turned into one
    bool clientLeaves;  // the client's socket refuses the piece after the first
    bool serviceStops;  // the service is stopping while the answer runs
    std::size_t delivered;
    bool completes;
  };
  const Case cases[] = {
      {"streamed file", true, false, false, 100, true},
      {"plain body", false, false, false, 100, true},
      {"client gone", true, true, false, 30, false},
      {"service stopping", false, false, true, 30, false},
  };
  for (const Case& c : cases) {
    FaultTable faults;
    if (c.serviceStops) faults.stopDelays();
    httplib::Response res;
    if (c.provider)
      res.set_content_provider(content.size(), "video/mp4",
                               [&content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(content.data() + offset, length);
                               });
    else
      res.set_content(content, "application/json");
    throttleAnswer(res, 300, faults);  // 30 bytes every 100 ms
    ASSERT_TRUE(res.content_provider_) << c.name;
    EXPECT_EQ(res.content_length_, content.size()) << c.name << ": the full length is announced";
    std::vector<std::size_t> pieces;
    httplib::DataSink sink;
    sink.write = [&](const char*, std::size_t size) {
      if (c.clientLeaves && pieces.size() == 1) return false;
      pieces.push_back(size);
      return true;
    };
    sink.is_writable = [] { return true; };
    EXPECT_EQ(res.content_provider_(0, content.size(), sink), c.completes) << c.name;
    std::size_t delivered = 0;
    for (const std::size_t piece : pieces) {
      EXPECT_LE(piece, 30u) << c.name;
      delivered += piece;
    }
    EXPECT_EQ(delivered, c.delivered) << c.name;
  }
}

}  // namespace
}  // namespace devservice::testing
