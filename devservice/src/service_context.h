#pragma once

#include <mutex>
#include <string>

namespace devservice {

class Store;
class Sessions;
class FaultTable;
class CourseTitles;
class GoogleProvider;
class Gateway;
class NotificationOutbox;

// The contents of /downloads/version.json: kept as raw text, because client tests
// need to serve broken files as well as good ones.
class VersionFile {
 public:
  explicit VersionFile(std::string contents) : contents_(std::move(contents)) {}
  std::string contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
  }
  void replace(std::string contents) {
    std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
  }

 private:
  mutable std::mutex mutex_;
  std::string contents_;
};

// What the route handlers share; owned by main() and outliving the server.
struct ServiceContext {
  Store& store;
  Sessions& sessions;
  FaultTable& faults;
  VersionFile& versionFile;
  std::string adminToken;
  CourseTitles& titles;
  GoogleProvider& google;
  Gateway& gateway;
  NotificationOutbox& notifications;
};

}  // namespace devservice
