// The program as a process: its start-up lines, flags, persistence and stopping.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "media.h"
#include "service_process.h"
#include "store.h"

namespace devservice::testing {
namespace {

TEST(Startup, PrintsPortTokenAccountsGoogleClientGatewayKeyThenReady) {
  ServiceProcess service;
  const auto& lines = service.startupLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("[1-9][0-9]*"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("admin-token: [0-9a-f]{48}"))) << lines[1];
  const std::regex account(R"(demo-account: (\S+) (\S+) \((.+)\))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[2], match, account)) << lines[2];
  EXPECT_EQ(match[1], kStudentEmail);
  EXPECT_EQ(match[2], kStudentPassword);
  ASSERT_TRUE(std::regex_match(lines[3], match, account)) << lines[3];
  EXPECT_EQ(match[1], kGuestEmail);
  EXPECT_EQ(match[2], kGuestPassword);
  // Shaped like Google's: a 72-character client id and a 35-character secret.
  EXPECT_TRUE(std::regex_match(
      lines[4],
      std::regex(R"(google-client: [0-9]{12}-[a-z0-9]{32}\.apps\.googleusercontent\.com GOCSPX-[0-9a-f]{28})")))
      << lines[4];
  // Shaped like the gateway's test-mode key id (23 characters) and a 24-character secret.
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(gateway-key: rzp_test_[A-Za-z0-9]{14} [0-9a-f]{24})")))
      << lines[5];
  EXPECT_EQ(lines[6], "ready");

  // The printed credentials are the working ones.
  Api api(service);
  EXPECT_EQ(api.signIn(kStudentEmail, kStudentPassword, "fp-start").status, 200);
  EXPECT_EQ(api.signIn(kGuestEmail, kGuestPassword, "fp-start").status, 200);
  EXPECT_EQ(api.adminGet("/admin/faults").status, 200);
}

TEST(Startup, GivenAdminTokenIsPrintedAndAccepted) {
  // A chosen token is taken as it is and need not look like a generated one: "let-me-in" is not 48
  // hex digits.
  ServiceProcess service({.arguments = {"--admin-token", "let-me-in"}});
  EXPECT_EQ(service.startupLines().at(1), "admin-token: let-me-in");
  EXPECT_EQ(Api(service).adminGet("/admin/faults").status, 200);
}

TEST(Startup, GivenGoogleClientIsPrinted) {
  ServiceProcess service(
      {.arguments = {"--google-client-id", "my-client.example", "--google-client-secret", "s3cret"}});
  EXPECT_EQ(service.startupLines().at(4), "google-client: my-client.example s3cret");
  // A random secret differs from run to run.
  EXPECT_NE(ServiceProcess().startupLines().at(4), ServiceProcess().startupLines().at(4));
}

TEST(Startup, GivenGatewayKeyIsPrinted) {
  ServiceProcess service({.arguments = {"--gateway-key-id", "rzp_test_Other", "--gateway-key-secret", "shh"}});
  EXPECT_EQ(service.startupLines().at(5), "gateway-key: rzp_test_Other shh");
  // A random secret differs from run to run.
  EXPECT_NE(ServiceProcess().startupLines().at(5), ServiceProcess().startupLines().at(5));
}

TEST(Startup, StopsCleanlyOnSigterm) {
  ServiceProcess service;
  EXPECT_EQ(service.stop(), 0);
}

// The token, device and plan are all taken from the first run and asked for again in the second,
// so the test covers sign-ins as well as account data.
TEST(Startup, StateSurvivesARestartWithoutReseeding) {
  // Declared before both services so that the folder outlives them and is removed last.
  TempDir data;
  std::string token;
  std::string deviceId;
  nlohmann::json validity;
  {
    // The inner block ends this process before the second one starts on the same folder; the
    // token, device id and validity are declared outside it to carry over.
    ServiceProcess first({.dataDir = data.path()});
    Api api(first);
    token = api.tokenFor(kStudentEmail, kStudentPassword, "fp-restart");
    deviceId = api.get("/api/v1/app/devices", token).json["devices"][0]["id"];
    validity = api.get("/api/v1/app/entitlements", token).json["validity"];
  }
  ServiceProcess second({.dataDir = data.path()});
  Api api(second);
  const Reply devices = api.get("/api/v1/app/devices", token);
  // The old token is used without a new sign-in, so a 200 means that the session itself was
  // stored.
  ASSERT_EQ(devices.status, 200) << devices.body;
  // Exactly one device: the restart must neither lose the student's device nor register it a
  // second time.
  ASSERT_EQ(devices.json["devices"].size(), 1u);
  EXPECT_EQ(devices.json["devices"][0]["id"], deviceId);
  // Seeding ran once: the plan still ends on the day set at the first start.
  EXPECT_EQ(api.get("/api/v1/app/entitlements", token).json["validity"], validity);
  // The service is stopped first, so the database is opened here only after the process that wrote
  // it has ended.
  second.stop();
  EXPECT_EQ(Store(data.path() / "devservice.sqlite3").schemaVersion(), Store::kSchemaVersion);
}

TEST(Startup, RefusesADatabaseFromANewerVersion) {
  TempDir data;
  // An otherwise empty database marked one version too high. The Database object is a temporary,
  // so the file is closed again at the end of this statement, before the service opens it.
  SQLite::Database(data.path() / "devservice.sqlite3", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
      .exec("PRAGMA user_version = " + std::to_string(Store::kSchemaVersion + 1));
  // The refusal shows as an exception from the ServiceProcess constructor, whose text must include
  // the program's own message. If construction succeeds, ADD_FAILURE is reached and the test
  // fails.
  try {
    ServiceProcess service({.dataDir = data.path()});
    ADD_FAILURE() << "started on a database it does not understand";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("newer than this program understands"), std::string::npos) << e.what();
  }
}

TEST(Startup, LogsEachRequestWithoutSecrets) {
  ServiceProcess service;
  Api api(service);
  const std::string token = api.tokenFor(kStudentEmail, kStudentPassword, "fp-log");
  const std::string deviceId = api.get("/api/v1/app/devices", token).json["devices"][0]["id"];
  api.get("/api/v1/app/entitlements", token);
  api.del("/api/v1/app/devices/" + deviceId);
  api.adminGet("/admin/faults");
  service.stop();

  std::ifstream in(service.dataDir() / "service-stderr.log");
  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const char* line :
       {"POST /api/v1/app/auth/email 200\n", "GET /api/v1/app/devices 200\n", "GET /api/v1/app/entitlements 200\n",
        "DELETE /api/v1/app/devices/{id} 200\n", "GET /admin/faults 200\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing from:\n" << log;
  for (const std::string& secret : {token, std::string(kStudentPassword), deviceId, service.adminToken()})
    EXPECT_EQ(log.find(secret), std::string::npos) << "logged: " << secret;
}

TEST(Startup, RejectsBadCommandLines) {
  TempDir data;
  const std::string dir = data.path().string();
  const std::vector<std::vector<std::string>> cases = {
      {},                                                   // --data is required
      {"--data", dir, "--port", "70000"},                   // not a port
      {"--data", dir, "--token-ttl", "-5"},                 // negative lifetime
      {"--data", dir, "--version-json", dir + "/missing"},  // unreadable file
      {"--data", dir, "--unknown-flag"},
      {"--data", dir, "--google-code-ttl", "-1"},          // negative lifetime
      {"--data", dir, "--google-client-id", "two words"},  // would break the google-client line
      {"--data", dir, "--google-client-secret", "a b"},
      {"--data", dir, "--gateway-key-id", "two words"},  // would break the gateway-key line
      {"--data", dir, "--gateway-key-secret", "a b"},
      {"--data", dir, "--gateway-key-secret", ""},  // a payment signed with no secret proves nothing
  };
  for (const auto& flags : cases) {
    std::vector<std::string> argv = {DEVSERVICE_BINARY};
    argv.insert(argv.end(), flags.begin(), flags.end());
    EXPECT_FALSE(runProgram(argv)) << "accepted: " << ::testing::PrintToString(flags);
  }
}

TEST(Startup, ServesTheVersionFileGivenOnTheCommandLine) {
  TempDir files;
  const auto path = files.path() / "version.json";
  const std::string contents = R"({"version":"1.0.11","build":4,"changelog":"Faster downloads"})";
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the service starts.
  std::ofstream(path) << contents;
  ServiceProcess service({.arguments = {"--version-json", path.string()}});
  // Compared as raw text and not as JSON: the file must be served byte for byte, without being
  // reformatted.
  EXPECT_EQ(Api(service).get("/downloads/version.json").body, contents);
}

}  // namespace
}  // namespace devservice::testing
