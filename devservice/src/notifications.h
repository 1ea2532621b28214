#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store.h"

namespace devservice {

class Gateway;

// Where the gateway's notifications are sent, and the header their signature travels in.
inline constexpr const char* kNotificationPath = "/api/v1/gateway/notifications";
inline constexpr const char* kNotificationSignatureHeader = "X-Gateway-Signature";
inline constexpr const char* kNotificationEventHeader = "X-Gateway-Event-Id";

// The body of a `payment.captured` event for a payment of the order, as the gateway sends it.
std::string paymentCapturedEvent(const std::string& eventId, const GatewayOrder& order, const std::string& paymentId,
                                 const Account& account, Seconds capturedAt);

// The gateway's side of its server-to-server notifications: every captured payment is
// queued here and a sender thread posts it, signed, to the shop's notification address,
// retrying a failed delivery with growing pauses, whether or not any app is still waiting.
// Tests can hold notifications back and release them, to put them before or after the
// app's verification, and wait until a notification has settled.
class NotificationOutbox {
 public:
  enum class State { Held, Pending, Delivered, Refused, Failed };

  struct Entry {
    std::string id;  // the event id
    std::string orderId;
    std::string body;
    State state = State::Pending;
    int attempts = 0;
    std::optional<int> lastStatus;  // of the last attempt that got an answer
    std::string lastAnswer;         // its body
    std::string createdAt;
  };

  // Delivery attempts in all, and the pause before the first retry (doubled each time).
  static constexpr int kMaxAttempts = 6;
  static constexpr std::chrono::milliseconds kFirstRetryPause{200};

  explicit NotificationOutbox(const Gateway& gateway) : gateway_(gateway) {}
  ~NotificationOutbox();
  NotificationOutbox(const NotificationOutbox&) = delete;
  NotificationOutbox& operator=(const NotificationOutbox&) = delete;

  // Starts the sender, which posts to 127.0.0.1:port.
  void start(int port);
  // Tells the sender and every wait to end, without waiting for them; what is not
  // delivered by then is dropped. Safe from any thread.
  void stop();

  static std::string newEventId();
  // Queues the event's notification, held while holding is on.
  void enqueue(const std::string& eventId, const std::string& orderId, std::string body);
  void setHolding(bool holding);
  bool holding() const;
  // Sends the held notification with that id, or all held ones; gives how many.
  std::size_t release(const std::optional<std::string>& id);

  // The notifications, oldest first; only the order's when one is named.
  std::vector<Entry> list(const std::optional<std::string>& orderId) const;
  // Waits until the order has a notification and none of its notifications is still held
  // or pending, or until `limit`; true when settled.
  bool waitSettled(const std::string& orderId, std::chrono::milliseconds limit);

 private:
  struct Queued {
    Entry entry;
    std::chrono::steady_clock::time_point dueAt;
  };
  void run(int port);
  bool settledLocked(const std::string& orderId) const;

  const Gateway& gateway_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool stopping_ = false;
  std::list<Queued> queue_;
  std::thread sender_;
};

const char* stateName(NotificationOutbox::State state);

}  // namespace devservice
