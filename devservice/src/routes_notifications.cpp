// The gateway tells the shop's server about every captured payment directly, signed with
// the webhook secret. Whichever of that notification and the app's verification arrives
// first applies the payment; the other is told it was already counted.
#include "routes_notifications.h"

#include "auth.h"
#include "gateway.h"
#include "http_json.h"
#include "json_fields.h"
#include "notifications.h"
#include "payments.h"
#include "store.h"

namespace devservice {

namespace {

// A bound on how long an admin call may wait for a notification to settle.
constexpr std::int64_t kMaxWaitMs = 60'000;

// Looks up key in object and uses path only for the error text, so a nested failure names its full
// place, such as payload.payment.entity. The result refers into the caller's JSON, which must
// outlive it.
const nlohmann::json& memberObject(const nlohmann::json& object, const char* key, const char* path) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_object()) throw BadRequest(std::string("Field '") + path + "' must be an object");
  return *it;
}

// Settles a captured payment in a fixed order: signature, event type, fields, stored order, then
// applyPayment. A valid signature alone is not enough, since the payment id, amount and currency
// must also agree with the order on record.
void receiveNotification(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // Nothing in the body is read, let alone believed, before the signature over its raw
  // bytes is known good.
  const std::string signature = req.get_header_value(kNotificationSignatureHeader);
  if (signature.empty())
    return sendError(res, 400, "Missing signature",
                     std::string("The ") + kNotificationSignatureHeader + " header is required.");
  // The signature is checked against req.body as received. Parsing and writing the JSON again
  // could change spacing or key order and so the signed bytes.
  if (!context.gateway.notificationSignatureMatches(req.body, signature))
    return sendError(res, 401, "Invalid signature", "The notification is not signed with the webhook secret.");

  const auto body = parseJsonObject(req);
  const std::string event = requireText(body, "event");
  // Acknowledged, so the gateway does not send it again, but nothing to do here.
  if (event != "payment.captured") return sendJson(res, 200, {{"success", true}, {"event", event}, {"ignored", true}});
  // payload and payment are references into body, so body has to stay alive and unchanged until
  // the last field is read.
  const nlohmann::json& payload = memberObject(body, "payload", "payload");
  const nlohmann::json& payment = memberObject(memberObject(payload, "payment", "payload.payment"), "entity",
                                               "payload.payment.entity");
  const std::string paymentId = requireText(payment, "id");
  const std::string orderId = requireText(payment, "order_id");
  const auto amount = optionalInteger(payment, "amount", 0, INT64_MAX);
  // optionalInteger reports an absent amount as empty, so the missing case has to be refused here
  // before the value is dereferenced below.
  if (!amount) throw BadRequest("Missing field 'amount'");
  const std::string currency = requireText(payment, "currency");

  const auto order = context.store.findGatewayOrder(orderId);
  if (!order) return sendError(res, 404, "Order not found");
  // The order of these tests matters: the stored payment id is dereferenced only after it is known
  // to be present.
  if (order->status != "paid" || !order->paymentId || !constantTimeEquals(paymentId, *order->paymentId))
    return sendError(res, 400, "Payment does not match the order", "The order has no captured payment with this id.");
  // The amount must match to the paisa. For an order of 49900, a notification of 49899 is refused
  // and nothing is applied.
  if (*amount != order->amountPaise || currency != order->currency)
    return sendError(res, 400, "Amount does not match the order");

  // An empty result means the payment was counted before. That is still answered with 200, with
  // applied false and alreadyCounted true, so a repeated notification is not an error.
  const auto applied = applyPayment(context.store, *order, paymentId, kAppliedByNotification);
  sendJson(res, 200,
           {{"success", true}, {"orderId", orderId}, {"applied", applied.has_value()}, {"alreadyCounted", !applied}});
}

// ---- Admin switches --------------------------------------------------------------------

nlohmann::json entryJson(const NotificationOutbox::Entry& entry) {
  // Parsing with exceptions off yields a discarded value for text that is not JSON. Such an answer
  // is shown as a plain string below, and an entry with no status yet shows null for both status
  // and answer.
  nlohmann::json answer = nlohmann::json::parse(entry.lastAnswer, nullptr, false);
  return {{"id", entry.id},
          {"orderId", entry.orderId},
          {"body", entry.body},
          {"state", stateName(entry.state)},
          {"attempts", entry.attempts},
          {"lastStatus", entry.lastStatus ? nlohmann::json(*entry.lastStatus) : nlohmann::json(nullptr)},
          {"answer", entry.lastStatus ? (answer.is_discarded() ? nlohmann::json(entry.lastAnswer) : answer)
                                      : nlohmann::json(nullptr)},
          {"createdAt", entry.createdAt}};
}

// Lists the queue, optionally for one order. With waitMs it first waits for that order's
// notifications, so a caller can see the outcome without polling.
void listNotifications(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  std::optional<std::string> orderId;
  if (req.has_param("orderId")) orderId = req.get_param_value("orderId");
  nlohmann::json answer = {{"success", true}, {"holding", context.notifications.holding()}};
  if (req.has_param("waitMs")) {
    if (!orderId) throw BadRequest("Parameter 'waitMs' goes with 'orderId'");
    // The starting value lies outside the accepted range, so text that std::stoll cannot convert
    // fails the same check as a bad number: for "abc" the exception is swallowed, -1 remains and
    // the request is refused.
    std::int64_t waitMs = -1;
    try {
      waitMs = std::stoll(req.get_param_value("waitMs"));
    } catch (const std::exception&) {
    }
    // The upper bound is repeated as text in the message, so a change to kMaxWaitMs has to be made
    // here as well.
    if (waitMs < 0 || waitMs > kMaxWaitMs) throw BadRequest("Parameter 'waitMs' must be 0 to 60000");
    // The wait comes before the list is read, so the entries below show their state after it. A
    // wait that runs out is no error; settled carries the result.
    answer["settled"] = context.notifications.waitSettled(*orderId, std::chrono::milliseconds(waitMs));
  }
  auto list = nlohmann::json::array();
  for (const auto& entry : context.notifications.list(orderId)) list.push_back(entryJson(entry));
  answer["notifications"] = std::move(list);
  sendJson(res, 200, answer);
}

void holdNotifications(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto hold = optionalBool(parseJsonObject(req), "hold");
  // The switch must be given explicitly, because a default would either stop or release deliveries
  // by accident.
  if (!hold) throw BadRequest("Missing field 'hold'");
  context.notifications.setHolding(*hold);
  std::size_t released = 0;
  // Ending the hold also releases what has piled up, with no id to narrow it. Holding is turned
  // off first, and starting a hold releases nothing.
  if (!*hold) released = context.notifications.release(std::nullopt);
  sendJson(res, 200, {{"success", true}, {"holding", *hold}, {"released", released}});
}

void releaseNotifications(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // An empty body means no id, and it must skip the parser, which expects a JSON object.
  const auto id = req.body.empty() ? std::nullopt : optionalString(parseJsonObject(req), "id");
  const std::size_t released = context.notifications.release(id);
  // Releasing nothing is a 404 only when an id was named. Without one, a count of 0 is an ordinary
  // success.
  if (id && released == 0) return sendError(res, 404, "No held notification with this id");
  sendJson(res, 200, {{"success", true}, {"released", released}});
}

}  // namespace

// Called for a payment that has just been captured. The account is looked up only if the order
// exists, so the single test below covers a missing order and a missing account, and both may be
// dereferenced after it.
void notifyPaymentCaptured(ServiceContext& context, const std::string& orderId, const std::string& paymentId) {
  const auto order = context.store.findGatewayOrder(orderId);
  const auto account = order ? context.store.findAccountById(order->accountId) : std::nullopt;
  if (!account) throw std::runtime_error("captured payment of an order without an account");
  // The same id names the queue entry and goes into the event body, so it is created once and
  // passed to both.
  const std::string eventId = NotificationOutbox::newEventId();
  context.notifications.enqueue(eventId, orderId,
                                paymentCapturedEvent(eventId, *order, paymentId, *account, nowSeconds()));
}

void registerNotificationRoutes(httplib::Server& server, ServiceContext& context) {
  // This address has no admin wrapper because the sender proves itself by the signature. The three
  // switches below go through adminOnly.
  server.Post(kNotificationPath, route(context, receiveNotification));
  server.Get("/admin/gateway/notifications", route(context, adminOnly<listNotifications>));
  server.Post("/admin/gateway/notifications/hold", route(context, adminOnly<holdNotifications>));
  server.Post("/admin/gateway/notifications/release", route(context, adminOnly<releaseNotifications>));
}

}  // namespace devservice
