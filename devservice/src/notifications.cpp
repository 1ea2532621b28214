#include "notifications.h"

#include <algorithm>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "auth.h"
#include "gateway.h"

namespace devservice {

namespace {

// Settled notifications kept for the admin list; older ones are forgotten.
constexpr std::size_t kKeptSettled = 1000;

// Settled means no further attempt will follow. Trimming and waiting both rely on this, and a
// state added to the enum would count as settled unless it is excluded here.
bool isSettled(NotificationOutbox::State state) {
  return state != NotificationOutbox::State::Held && state != NotificationOutbox::State::Pending;
}

}  // namespace

const char* stateName(NotificationOutbox::State state) {
  switch (state) {
    case NotificationOutbox::State::Held:
      return "held";
    case NotificationOutbox::State::Pending:
      return "pending";
    case NotificationOutbox::State::Delivered:
      return "delivered";
    case NotificationOutbox::State::Refused:
      return "refused";
    case NotificationOutbox::State::Failed:
      break;
  }
  return "failed";
}

// The payment sits under payload.payment.entity, and its amount stays in paise. run() signs and
// posts the returned text as it stands, so it must not be parsed and written out again on the way.
std::string paymentCapturedEvent(const std::string& eventId, const GatewayOrder& order, const std::string& paymentId,
                                 const Account& account, Seconds capturedAt) {
  const auto created = capturedAt.time_since_epoch().count();
  const nlohmann::json payment = {{"id", paymentId},
                                  {"entity", "payment"},
                                  {"amount", order.amountPaise},
                                  {"currency", order.currency},
                                  {"status", "captured"},
                                  {"order_id", order.orderId},
                                  {"method", "card"},
                                  {"captured", true},
                                  {"email", account.email},
                                  {"contact", account.mobile},
                                  {"created_at", created}};
  return nlohmann::json({{"entity", "event"},
                         {"id", eventId},
                         {"event", "payment.captured"},
                         {"contains", {"payment"}},
                         {"payload", {{"payment", {{"entity", payment}}}}},
                         {"created_at", created}})
      .dump();
}

// The join is needed because destroying a running std::thread ends the process. It can last as
// long as a request in flight; without a start there is nothing to join.
NotificationOutbox::~NotificationOutbox() {
  stop();
  if (sender_.joinable()) sender_.join();
}

// Call it once: assigning to sender_ while it still holds a running thread would end the process.
void NotificationOutbox::start(int port) {
  sender_ = std::thread([this, port] { run(port); });
}

void NotificationOutbox::stop() {
  {
    // Setting the flag under the lock keeps a thread that has just tested it, but is not yet
    // asleep, from missing the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

std::string NotificationOutbox::newEventId() { return "evt_" + randomHex(7); }

void NotificationOutbox::enqueue(const std::string& eventId, const std::string& orderId, std::string body) {
  Queued queued;
  queued.entry.id = eventId;
  queued.entry.orderId = orderId;
  queued.entry.body = std::move(body);
  queued.entry.createdAt = isoTimestamp(nowSeconds());
  queued.dueAt = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    // The flag is read under the same lock as the insertion, so setHolding cannot take effect
    // between the two.
    queued.entry.state = holding_ ? State::Held : State::Pending;
    queue_.push_back(std::move(queued));
    // Trims from the oldest end: with 1003 settled entries the first three are erased. Held and
    // pending ones are skipped however old they are, which run() depends on while it is posting.
    std::size_t settled = 0;
    for (const Queued& q : queue_) settled += isSettled(q.entry.state);
    for (auto it = queue_.begin(); settled > kKeptSettled && it != queue_.end();) {
      if (!isSettled(it->entry.state)) {
        ++it;
        continue;
      }
      it = queue_.erase(it);
      --settled;
    }
  }
  changed_.notify_all();
}

// Affects later entries only. Turning holding off leaves those already held where they are until
// release is called.
void NotificationOutbox::setHolding(bool holding) {
  std::lock_guard lock(mutex_);
  holding_ = holding;
}

bool NotificationOutbox::holding() const {
  std::lock_guard lock(mutex_);
  return holding_;
}

// An unknown id, or one that is no longer held, releases nothing and gives 0.
std::size_t NotificationOutbox::release(const std::optional<std::string>& id) {
  std::size_t released = 0;
  {
    std::lock_guard lock(mutex_);
    for (Queued& q : queue_) {
      if (q.entry.state != State::Held || (id && q.entry.id != *id)) continue;
      q.entry.state = State::Pending;
      q.dueAt = std::chrono::steady_clock::now();
      ++released;
    }
  }
  changed_.notify_all();
  return released;
}

std::vector<NotificationOutbox::Entry> NotificationOutbox::list(const std::optional<std::string>& orderId) const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> result;
  for (const Queued& q : queue_)
    if (!orderId || q.entry.orderId == *orderId) result.push_back(q.entry);
  return result;
}

// The caller must hold mutex_. An order without any notification is not settled, so a wait may
// begin before its event is queued.
bool NotificationOutbox::settledLocked(const std::string& orderId) const {
  bool any = false;
  for (const Queued& q : queue_) {
    if (q.entry.orderId != orderId) continue;
    if (!isSettled(q.entry.state)) return false;
    any = true;
  }
  return any;
}

bool NotificationOutbox::waitSettled(const std::string& orderId, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return stopping_ || settledLocked(orderId); });
  // Checked afresh because the wait also ends on stop, when the order may still be open.
  return settledLocked(orderId);
}

void NotificationOutbox::run(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(30));
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    auto next = queue_.end();
    // Picks the pending entry due soonest; on a tie the strict comparison keeps the one queued
    // first.
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (it->entry.state == State::Pending && (next == queue_.end() || it->dueAt < next->dueAt)) next = it;
    if (next == queue_.end()) {
      changed_.wait(lock);
      continue;
    }
    if (next->dueAt > now) {
      // Waits on the condition rather than sleeping, since a new entry may be due earlier. After
      // any wake-up the loop chooses again.
      changed_.wait_until(lock, next->dueAt);
      continue;
    }

    // The entry stays in the list (entries are only erased once settled), so the iterator
    // holds while the lock is let go for the request.
    const std::string body = next->entry.body;
    const httplib::Headers headers = {{kNotificationSignatureHeader, gateway_.notificationSignature(body)},
                                      {kNotificationEventHeader, next->entry.id}};
    // Holding the lock during the request would block enqueue and list for as long as the answer
    // takes. The entry stays pending meanwhile, so release passes over it.
    lock.unlock();
    const httplib::Result result = client.Post(kNotificationPath, headers, body, "application/json");
    lock.lock();

    Entry& entry = next->entry;
    // Attempts without an answer count too. The pauses after attempts one to five are 200, 400,
    // 800, 1600 and 3200 ms, 6.2 seconds in all; if the sixth also goes wrong, the entry ends as
    // failed. Statuses outside 2xx and 4xx, redirects included, take this retry path.
    ++entry.attempts;
    if (result) {
      entry.lastStatus = result->status;
      entry.lastAnswer = result->body;
    }
    // A refusal (4xx) is final, as at a real gateway; no answer or a 5xx is tried again.
    if (result && result->status >= 200 && result->status < 300)
      entry.state = State::Delivered;
    else if (result && result->status >= 400 && result->status < 500)
      entry.state = State::Refused;
    else if (entry.attempts >= kMaxAttempts)
      entry.state = State::Failed;
    else
      next->dueAt = std::chrono::steady_clock::now() + kFirstRetryPause * (1 << (entry.attempts - 1));
    changed_.notify_all();
  }
}

}  // namespace devservice
