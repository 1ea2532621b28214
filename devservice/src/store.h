#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth.h"
#include "timeutil.h"

namespace SQLite {
class Database;
}

namespace devservice {

struct Entitlements {
  bool hasCourseAccess = false;
  bool hasOfflineDrmAccess = false;
  std::string offlineLicenseReason = "no_active_plan";
  std::string validityStatus = "expired";
  bool isLifetime = false;
  std::optional<Days> expiryDate;  // none: the account never had a plan
  int totalYears = 0;
};

struct Account {
  std::string id;
  std::string email;
  std::string name;
  std::string mobile;
  PasswordHash password;
  Entitlements entitlements;
};

struct Device {
  std::string id;
  std::string fingerprint;
  std::string name;
  std::string platform;
  std::string lastIp;
  std::string lastActiveAt;
  std::string createdAt;
};

struct TokenRecord {
  std::string accountId;
  std::string deviceId;
  Seconds expiresAt;
  bool revoked = false;
};

struct WatchPosition {
  std::string subject;
  std::string videoId;
  double currentTime = 0;
  double duration = 0;
  std::string deviceFingerprint;
  std::string updatedAt;
};

// A student's private note on a lesson.
struct Note {
  std::int64_t id = 0;
  std::string subject;
  std::string videoId;
  double videoTimestamp = 0;
  std::string title;
  std::string content;
  std::string createdAt;
};

// An answer to a question, given through the admin API (the instructor's).
struct QaAnswerRecord {
  std::int64_t id = 0;
  std::optional<std::string> author;  // none: the client shows its own default
  std::string content;
  std::string createdAt;
};

// A question asked about a module; every student of the course sees it.
struct Question {
  std::int64_t id = 0;
  std::string subject;
  std::string videoTitle;
  double videoTimestamp = 0;
  std::string title;
  std::string description;
  std::string askerName;  // the account's name as it is now
  std::string createdAt;
  std::vector<QaAnswerRecord> answers;  // oldest first
};

// An order made at the payment gateway for a validity plan. Price and years are the
// service's own, fixed when the order is made; verification reads them from here.
struct GatewayOrder {
  std::string orderId;
  std::string accountId;
  std::int64_t productId = 0;
  std::int64_t amountPaise = 0;
  std::string currency;
  int years = 0;
  std::string status;  // created, attempted (a payment failed), paid
  std::optional<std::string> paymentId;
  std::string createdAt;
  std::optional<std::string> verifiedAt;
  // The web shop's product the order is for; none for a plan bought in the app.
  std::optional<std::string> productSlug;
  // Who applied the payment to the account first: "verify" (the app) or "notification" (the gateway).
  std::optional<std::string> appliedBy;
};

// A student's request, made on the website with the account's password, to delete the account.
struct DeletionRequest {
  std::string email;
  std::string requestedAt;
};

struct DeviceSignIn {
  std::string fingerprint;
  std::string name;
  std::string platform;
  std::string ip;
};

// Outcome of registering the computer a student signs in from.
struct DeviceRegistration {
  bool limitReached = false;
  std::string deviceId;                // set when registered
  std::vector<Device> currentDevices;  // set when the limit was reached
};

// The service's state in one SQLite file. One connection, shared by the HTTP worker
// threads under a mutex: the load of a development service never needs more.
class Store {
 public:
  static constexpr int kSchemaVersion = 4;
  static constexpr std::size_t kMaxDevicesPerAccount = 2;

  explicit Store(const std::filesystem::path& databaseFile);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int schemaVersion();
  bool hasAccounts();
  void insertAccount(const Account& account);
  std::optional<Account> findAccountByEmail(const std::string& email);
  std::optional<Account> findAccountById(const std::string& id);
  void updateEntitlements(const std::string& accountId, const Entitlements& entitlements);
  void updateName(const std::string& accountId, const std::string& name);

  // Same fingerprint, same record (name, platform, address and activity refreshed);
  // a new fingerprint takes a free place or is refused when the account has no place left.
  DeviceRegistration registerDevice(const std::string& accountId, const DeviceSignIn& device, Seconds now);
  std::vector<Device> devices(const std::string& accountId);
  // Removes the device and revokes its tokens. With an account, only that account's
  // device is touched. False when no such device exists.
  bool unlinkDevice(const std::string& deviceId, const std::optional<std::string>& accountId);
  std::optional<std::string> deviceIdByFingerprint(const std::string& accountId, const std::string& fingerprint);

  void addToken(const std::string& tokenHash, const std::string& accountId, const std::string& deviceId,
                Seconds expiresAt);
  std::optional<TokenRecord> findToken(const std::string& tokenHash);
  void expireTokens(const std::string& accountId, Seconds now);

  // Keeps the latest position per account and lesson.
  void saveWatchPositions(const std::string& accountId, const std::vector<WatchPosition>& positions);
  std::vector<WatchPosition> watchPositions(const std::string& accountId);

  // Notes are the account's own, per lesson, newest first.
  Note addNote(const std::string& accountId, const Note& note);
  std::vector<Note> notes(const std::string& accountId, const std::string& subject, const std::string& videoId);
  // Questions of a module, newest first, with their answers.
  Question addQuestion(const std::string& accountId, const Question& question);
  std::vector<Question> questions(const std::string& subject);
  // False when there is no such question.
  bool addAnswer(std::int64_t questionId, const QaAnswerRecord& answer);

  void addGatewayOrder(const GatewayOrder& order);
  std::optional<GatewayOrder> findGatewayOrder(const std::string& orderId);
  std::vector<GatewayOrder> gatewayOrders(const std::string& accountId);
  // Records a payment attempt's outcome; false when the order is unknown or already paid.
  bool settleGatewayOrder(const std::string& orderId, const std::string& status,
                          const std::optional<std::string>& paymentId);
  // Marks a paid order of the account applied (by `appliedBy`), extends the account's
  // entitlements with `extend` and lists `record` among its orders, all at once; false when
  // the order is not a paid, not yet applied order of that account.
  bool redeemGatewayOrder(const std::string& orderId, const std::string& accountId, Seconds now,
                          const std::function<Entitlements(const Entitlements&)>& extend, const std::string& record,
                          const std::string& appliedBy);

  // The orders list: JSON texts kept as given (tests need malformed ones too), newest first.
  void addOrderRecords(const std::string& accountId, const std::vector<std::string>& records);
  std::vector<std::string> orderRecords(const std::string& accountId);
  void clearOrderRecords(const std::string& accountId);

  void addDeletionRequest(const std::string& accountId, Seconds now);
  std::vector<DeletionRequest> deletionRequests();

 private:
  void migrate();
  std::vector<Device> devicesLocked(const std::string& accountId);
  void updateEntitlementsLocked(const std::string& accountId, const Entitlements& e);
  std::optional<Account> findAccountLocked(const std::string& sql, const std::string& value);

  std::mutex mutex_;
  std::unique_ptr<SQLite::Database> db_;
};

// The demo accounts every fresh data folder starts with.
struct DemoAccount {
  std::string email;
  std::string password;
  std::string description;
};
const std::vector<DemoAccount>& demoAccounts();
// Creates the demo accounts when the store has none; their validity is counted from `firstStart`.
void seedDemoAccounts(Store& store, Days firstStart);

}  // namespace devservice
