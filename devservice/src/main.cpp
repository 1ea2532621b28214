// lumivesta-devservice: the course service for development, demos and the client's tests.
// Start-up protocol on stdout: the port alone on the first line, then the admin token,
// the demo accounts and "ready" once requests are served. Request log on stderr.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "auth.h"
#include "curriculum.h"
#include "faults.h"
#include "gateway.h"
#include "google_identity.h"
#include "media.h"
#include "notifications.h"
#include "routes_offline.h"
#include "routes_stream.h"
#include "server.h"
#include "service_context.h"
#include "store.h"

namespace fs = std::filesystem;
using namespace devservice;

namespace {

constexpr const char* kDefaultVersionFile = R"({"version":"1.0.10","build":1,"changelog":"Initial release"})";
constexpr long kThirtyDays = 30L * 24 * 60 * 60;
// Shaped like the identifiers Google issues to a desktop application (72 characters).
constexpr const char* kDefaultGoogleClientId =
    "100000000001-lumivestadevservicedesktopclient.apps.googleusercontent.com";
// Shaped like the gateway's key ids (23 characters), a test-mode one: no money moves here.
constexpr const char* kDefaultGatewayKeyId = "rzp_test_LumivestaDev01";

struct Options {
  int port = 0;
  fs::path dataDir;
  fs::path mediaDir;
  bool noMedia = false;
  fs::path versionJson;
  long tokenTtl = kThirtyDays;
  std::string adminToken;
  std::string googleClientId = kDefaultGoogleClientId;
  std::string googleClientSecret;
  long googleCodeTtl = 60;
  std::string gatewayKeyId = kDefaultGatewayKeyId;
  std::string gatewayKeySecret;
  std::string gatewayWebhookSecret;
  bool holdNotifications = false;
};

void say(const std::string& line) {
  std::cout << line << std::endl;  // flushed: a parent reads these lines as they come
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// SIGINT/SIGTERM are blocked on every thread and taken here, where stopping the server
// is safe. The loop covers a signal that arrives before the server has started to listen.
void awaitStopSignal(Server& server, std::atomic<bool>& stopRequested, const std::atomic<bool>& finished) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  int received = 0;
  sigwait(&signals, &received);
  stopRequested = true;
  while (!finished) {
    if (server.isRunning()) server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int run(const Options& options) {
  fs::create_directories(options.dataDir);
  Store store(options.dataDir / "devservice.sqlite3");
  seedDemoAccounts(store, today());

  Sessions sessions(store, std::chrono::seconds(options.tokenTtl));
  FaultTable faults;
  VersionFile versionFile(options.versionJson.empty() ? kDefaultVersionFile : readFile(options.versionJson));
  const std::string adminToken = options.adminToken.empty() ? randomHex(24) : options.adminToken;
  CourseTitles titles;
  // Random unless given, like the admin token: no secret is built into the program. Shaped
  // like Google's (35 characters).
  const std::string googleClientSecret = options.googleClientSecret.empty() ? "GOCSPX-" + randomHex(14)
                                                                            : options.googleClientSecret;
  GoogleProvider google({options.googleClientId, googleClientSecret, std::chrono::seconds(options.googleCodeTtl)});
  // Random unless given, like the Google secret; shaped like the gateway's (24 characters).
  const std::string gatewayKeySecret = options.gatewayKeySecret.empty() ? randomHex(12) : options.gatewayKeySecret;
  // Random unless given: only this process signs and checks its notifications, so nothing
  // outside needs it unless a test forges or replays one.
  const std::string webhookSecret = options.gatewayWebhookSecret.empty() ? randomHex(24) : options.gatewayWebhookSecret;
  Gateway gateway({options.gatewayKeyId, gatewayKeySecret, webhookSecret});
  NotificationOutbox notifications(gateway);
  ServiceContext context{store, sessions, faults, versionFile, adminToken, titles, google, gateway, notifications};
  configureOfflineLessons(options.dataDir, options.mediaDir.empty() ? options.dataDir / "media" : options.mediaDir);
  configureStreams(options.mediaDir.empty() ? options.dataDir / "media" : options.mediaDir);

  Server server(context);
  const int port = server.bind(options.port);
  google.setIssuer("http://127.0.0.1:" + std::to_string(port));
  notifications.setHolding(options.holdNotifications);
  notifications.start(port);
  say(std::to_string(port));
  say("admin-token: " + adminToken);
  for (const DemoAccount& demo : demoAccounts())
    say("demo-account: " + demo.email + " " + demo.password + " (" + demo.description + ")");
  say("google-client: " + options.googleClientId + " " + googleClientSecret);
  say("gateway-key: " + options.gatewayKeyId + " " + gatewayKeySecret);

  std::atomic<bool> stopRequested = false;
  std::atomic<bool> finished = false;
  std::thread signalWatcher(awaitStopSignal, std::ref(server), std::ref(stopRequested), std::cref(finished));

  if (!options.noMedia) {
    const auto started = std::chrono::steady_clock::now();
    const auto font = findTitleFont();
    if (!font) std::fprintf(stderr, "media: no .ttf font under /usr/share/fonts, videos get no titles\n");
    const fs::path mediaDir = options.mediaDir.empty() ? options.dataDir / "media" : options.mediaDir;
    generateMissingVideos(lessonVideoJobs(mediaDir), font, stopRequested);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::fprintf(stderr, "media: finished in %lld ms\n", static_cast<long long>(took.count()));
  }

  bool served = true;
  if (!stopRequested) {
    say("ready");
    served = server.listen();
  }
  finished = true;
  // Wake the watcher if no signal came (the server stopped on its own).
  pthread_kill(signalWatcher.native_handle(), SIGTERM);
  signalWatcher.join();
  return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Lumivesta development course service (127.0.0.1 only)"};
  Options options;
  app.add_option("--port", options.port, "Port on 127.0.0.1; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--data", options.dataDir, "Folder for devservice.sqlite3 (created and seeded on first start)")
      ->required();
  app.add_option("--media-dir", options.mediaDir, "Folder of the lesson videos (default: DATA/media)");
  app.add_flag("--no-media", options.noMedia, "Do not generate missing lesson videos");
  app.add_option("--version-json", options.versionJson, "File whose contents /downloads/version.json serves")
      ->check(CLI::ExistingFile);
  app.add_option("--token-ttl", options.tokenTtl, "Lifetime of sign-in tokens in seconds (0: expire at once)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--admin-token", options.adminToken, "X-Admin-Token for /admin/ (default: random)");
  app.add_option("--google-client-id", options.googleClientId, "OAuth client id the Google stand-in accepts")
      ->check([](const std::string& id) {
        return id.find_first_of(" \t") == std::string::npos && !id.empty() ? "" : "no spaces";
      })
      ->capture_default_str();
  app.add_option("--google-client-secret", options.googleClientSecret,
                 "OAuth client secret the Google stand-in accepts (default: random)")
      ->check([](const std::string& secret) {
        return secret.find_first_of(" \t") == std::string::npos ? "" : "no spaces";
      });
  app.add_option("--google-code-ttl", options.googleCodeTtl,
                 "Lifetime of Google authorization codes in seconds (0: expire at once)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  const auto noSpaces = [](const std::string& text) {
    return text.find_first_of(" \t") == std::string::npos && !text.empty() ? "" : "no spaces";
  };
  app.add_option("--gateway-key-id", options.gatewayKeyId, "Key id the payment gateway stand-in accepts")
      ->check(noSpaces)
      ->capture_default_str();
  app.add_option("--gateway-key-secret", options.gatewayKeySecret,
                 "Key secret that signs the gateway stand-in's payments (default: random)")
      ->check(noSpaces);
  app.add_option("--gateway-webhook-secret", options.gatewayWebhookSecret,
                 "Secret that signs the gateway stand-in's payment notifications (default: random)")
      ->envname("LUMIVESTA_DEV_GATEWAY_WEBHOOK_SECRET")
      ->check(noSpaces);
  app.add_flag("--hold-gateway-notifications", options.holdNotifications,
               "Start with the gateway's payment notifications held until released through the admin API");
  CLI11_PARSE(app, argc, argv);

  // Blocked before any thread exists, so every thread inherits the mask and only the
  // watcher thread takes these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumivesta-devservice: %s\n", e.what());
    return 1;
  }
}
