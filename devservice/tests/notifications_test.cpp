// The gateway's signed server-to-server notification of a captured payment, and how it and
// the app's verification share the work: whichever comes first applies the payment, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <latch>
#include <thread>

#include "shop_fixture.h"

namespace devservice::testing {
namespace {

constexpr const char* kNotifications = "/api/v1/gateway/notifications";
constexpr const char* kSignatureHeader = "X-Gateway-Signature";

// Many tests follow one pattern: hold the gateway's notifications, pay, read the genuine body from
// the admin list, and then post it or an altered copy by hand. Holding keeps the gateway from
// applying the payment first. Lifting the hold later sends the gateway's own copy, which shows
// whether the order was still open or had been counted. The holdings before and after tell whether
// anything was applied.
class Notifications : public ShopFixture {
 protected:
  // The order's notifications as they are now.
  nlohmann::json current(const std::string& orderId) const {
    // A reply without a list becomes an empty array, so callers can check its size without first
    // checking the status.
    return api.adminGet("/admin/gateway/notifications?orderId=" + orderId)
        .json.value("notifications", nlohmann::json::array());
  }

  // The signature covers the exact bytes of the body, so the body travels as text. Parsing and
  // dumping it again could reorder keys or change spacing and invalidate a genuine signature.
  Reply notify(const std::string& body, const std::string& signature) const {
    return api.postWithHeaders(kNotifications, body, {{kSignatureHeader, signature}});
  }
  Reply notifySigned(const std::string& body) const { return notify(body, hmacHex(kWebhookSecret, body)); }

  // What an account has: its validity and how many orders it lists.
  struct Holdings {
    // Kept as the complete JSON value, so a change in any field of the validity makes two Holdings
    // unequal, not just a new expiry date.
    nlohmann::json validity;
    std::size_t orders = 0;
    bool operator==(const Holdings&) const = default;
  };
  // This takes two separate requests, so the pair is a consistent picture only while nothing is
  // being applied to the account.
  Holdings holdings(const std::string& token) const { return {entitlements(token)["validity"], orders(token).size()}; }
};

// The notification's own body, as the gateway made it (held, so not yet sent).
std::string heldBody(const nlohmann::json& notifications) {
  // ASSERT macros cannot be used in a function that returns a value. The check therefore only
  // records the failure, and the next line keeps index 0 from being read on an empty list.
  EXPECT_EQ(notifications.size(), 1u);
  if (notifications.empty()) return {};
  EXPECT_EQ(notifications[0]["state"], "held");
  return notifications[0]["body"].get<std::string>();
}

TEST_F(Notifications, ACapturedPaymentIsAppliedByTheGatewayAloneAndCountedOnce) {
  struct Case {
    const char* email;
    const char* password;
    double amount;
    int years;
  };
  const Case cases[] = {{kGuestEmail, kGuestPassword, 999, 1}, {kStudentEmail, kStudentPassword, 2450, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    const std::string token = api.tokenFor(c.email, c.password, "fp-notify");
    const nlohmann::json before = entitlements(token)["validity"];
    // A plan that is still running is extended from its expiry date, and otherwise the new term
    // starts today. The expected date is worked out from this start, so the same code serves an
    // account with a plan and one without.
    const std::string start = before["daysRemaining"].get<int>() > 0 ? before["expiryDate"].get<std::string>()
                                                                     : todayText();
    // The account may already list orders, so later checks expect one more than this count and not
    // a fixed number.
    const std::size_t listed = orders(token).size();

    // Paid, and the app never verifies: the gateway's notification alone applies it.
    const Payment payment = pay(orderFor(token, c.amount));
    // The outcome has to be settled before the entitlements are read, because no verification by
    // the app takes place that would apply the payment.
    const nlohmann::json sent = settledNotifications(payment.orderId);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["state"], "delivered");
    EXPECT_EQ(sent[0]["attempts"], 1);
    EXPECT_EQ(sent[0]["lastStatus"], 200);
    EXPECT_EQ(sent[0]["answer"]["applied"], true);
    EXPECT_EQ(sent[0]["answer"]["alreadyCounted"], false);
    // The admin list stores the body as a string, exactly as it was signed, so it needs a parse of
    // its own.
    const nlohmann::json event = nlohmann::json::parse(sent[0]["body"].get<std::string>());
    EXPECT_EQ(event["event"], "payment.captured");
    EXPECT_EQ(event["id"], sent[0]["id"]);
    const nlohmann::json& captured = event["payload"]["payment"]["entity"];
    EXPECT_EQ(captured["id"], payment.paymentId);
    EXPECT_EQ(captured["order_id"], payment.orderId);
    // The shop's amounts are in rupees and the gateway's in paise, so 2450 becomes 245000 and 999
    // becomes 99900.
    EXPECT_EQ(captured["amount"], static_cast<std::int64_t>(c.amount * 100));
    EXPECT_EQ(captured["currency"], "INR");
    EXPECT_EQ(captured["status"], "captured");

    const nlohmann::json after = entitlements(token)["validity"];
    EXPECT_EQ(after["expiryDate"], plusYears(start, c.years));
    EXPECT_EQ(after["totalYears"], before["totalYears"].get<int>() + c.years);
    const nlohmann::json list = orders(token);
    ASSERT_EQ(list.size(), listed + 1);
    // Orders are listed newest first, so the one just paid is at index 0.
    EXPECT_EQ(list[0]["orderId"], payment.orderId);
    EXPECT_EQ(list[0]["paymentStatus"], "paid");
    EXPECT_EQ(gatewayOrder(c.email, payment.orderId)["appliedBy"], "notification");

    // The app's report of it afterwards, and the notification replayed: counted already.
    const Reply verified = api.post(kVerify, verifyBody(payment, c.amount, c.years), token);
    EXPECT_EQ(verified.status, 409) << verified.body;
    EXPECT_EQ(verified.json["error"], "Order already verified");
    // A replay is answered with 200 and not with an error, because to the gateway the delivery has
    // succeeded. The second round shows that the first replay changed nothing about that.
    for (int replay = 0; replay < 2; ++replay) {
      const Reply again = notifySigned(sent[0]["body"].get<std::string>());
      EXPECT_EQ(again.status, 200) << again.body;
      EXPECT_EQ(again.json["applied"], false);
      EXPECT_EQ(again.json["alreadyCounted"], true);
    }
    // Compared after the late report and both replays, so a second count from any of the three
    // would show as a later expiry or a higher total.
    EXPECT_EQ(entitlements(token)["validity"], after);
    EXPECT_EQ(orders(token).size(), listed + 1);
  }
}

TEST_F(Notifications, ForgedOrMismatchedNotificationsApplyNothing) {
  const std::string token = guestToken();
  // The hold must be set before paying. Otherwise the genuine notification would apply the order,
  // and the cases below could no longer show that they apply nothing.
  holdNotifications(true);
  const Payment payment = pay(orderFor(token, 2450));
  const std::string genuine = heldBody(current(payment.orderId));
  const nlohmann::json event = nlohmann::json::parse(genuine);
  // A real order of the same account that was never paid, which separates "not paid" from "does
  // not exist".
  const std::string unpaidOrder = orderFor(token, 999);
  // Works on a copy, so no case sees another's change. The result is new text to which the genuine
  // signature no longer belongs; each case chooses whether to sign it afresh.
  const auto changed = [&](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json copy = event;
    change(copy);
    return copy.dump();
  };
  // The return type is spelled out because a lambda would otherwise return by value, and the
  // assignments in the cases would then change a temporary copy.
  const auto entity = [](nlohmann::json& e) -> nlohmann::json& { return e["payload"]["payment"]["entity"]; };

  // Missing sends no header at all, and AsGiven sends the case's own signature, even an empty one.
  // WithWebhookSecret signs the altered body correctly, so the refusal must come from its
  // contents.
  enum class Sign { Missing, AsGiven, WithWebhookSecret };
  struct Case {
    const char* name;
    std::string body;
    Sign sign;
    std::string signature;  // when given as it is
    int status;
    const char* error;
  };
  // The early cases fail on the signature: 400 when there is none, 401 when it does not match. The
  // later ones are correctly signed and disagree with the order, for example 99900 paise reported
  // for an order of 245000.
  const Case cases[] = {
      {"no signature", genuine, Sign::Missing, {}, 400, "Missing signature"},
      {"empty signature", genuine, Sign::AsGiven, "", 400, "Missing signature"},
      {"signature in capitals", genuine, Sign::AsGiven,
       [&] {
         std::string upper = hmacHex(kWebhookSecret, genuine);
         // The character is taken as unsigned because toupper is undefined for negative values
         // other than EOF.
         std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
         return upper;
       }(),
       401, "Invalid signature"},
      {"signed with another secret", genuine, Sign::AsGiven, hmacHex("not-the-webhook-secret", genuine), 401,
       "Invalid signature"},
      {"signed with the payment key secret", genuine, Sign::AsGiven, hmacHex(kKeySecret, genuine), 401,
       "Invalid signature"},
      {"genuine signature on a changed body", changed([&](auto& e) { entity(e)["amount"] = 99900; }), Sign::AsGiven,
       hmacHex(kWebhookSecret, genuine), 401, "Invalid signature"},
      {"signed, unknown order",
       changed([&](auto& e) { entity(e)["order_id"] = "order_ffffffffffffff"; }),
       Sign::WithWebhookSecret,
       {},
       404,
       "Order not found"},
      {"signed, not the order's payment",
       changed([&](auto& e) { entity(e)["id"] = "pay_00000000000000"; }),
       Sign::WithWebhookSecret,
       {},
       400,
       "Payment does not match the order"},
      {"signed, order not paid",
       changed([&](auto& e) { entity(e)["order_id"] = unpaidOrder; }),
       Sign::WithWebhookSecret,
       {},
       400,
       "Payment does not match the order"},
      {"signed, not the order's amount",
       changed([&](auto& e) { entity(e)["amount"] = 99900; }),
       Sign::WithWebhookSecret,
       {},
       400,
       "Amount does not match the order"},
      {"signed, no payment entity",
       changed([](auto& e) { e.erase("payload"); }),
       Sign::WithWebhookSecret,
       {},
       400,
       "Field 'payload' must be an object"},
  };
  // Taken after the payment but before any case. The payment is still uncounted, so these holdings
  // must stay the same through the whole loop.
  const Holdings before = holdings(token);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = c.sign == Sign::Missing             ? api.postWithHeaders(kNotifications, c.body, {})
                        : c.sign == Sign::WithWebhookSecret ? notifySigned(c.body)
                                                            : notify(c.body, c.signature);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.json["success"], false);
    EXPECT_EQ(reply.json["error"], c.error);
    // Checked inside the loop, so a notification that did apply something is reported under its
    // own case name.
    EXPECT_EQ(holdings(token), before);
    EXPECT_TRUE(gatewayOrder(kGuestEmail, payment.orderId)["verifiedAt"].is_null());
  }
  // Another event is acknowledged and changes nothing.
  const Reply other = notifySigned(changed([](auto& e) { e["event"] = "payment.failed"; }));
  EXPECT_EQ(other.status, 200) << other.body;
  // An unhandled event gets 200 with "ignored", even though its payload describes a payment that
  // could be applied.
  EXPECT_EQ(other.json["ignored"], true);
  EXPECT_EQ(holdings(token), before);

  // The gateway's own notification still applies it.
  holdNotifications(false);
  // This proves that the order was open all along and that none of the refusals had used it up.
  EXPECT_EQ(settledNotifications(payment.orderId)[0]["answer"]["applied"], true);
  EXPECT_EQ(orders(token).size(), before.orders + 1);
}

TEST_F(Notifications, VerificationAndNotificationInEitherOrderApplyOnce) {
  // Both passes use the same service and account, so the second builds on the first. The starting
  // values are read anew each time: the first pass adds two years, and the second must count on
  // from that expiry.
  for (const bool notificationFirst : {true, false}) {
    SCOPED_TRACE(notificationFirst ? "notification first" : "verification first");
    const std::string token = guestToken();
    const Holdings before = holdings(token);
    const std::string start = before.validity["daysRemaining"].get<int>() > 0
                                  ? before.validity["expiryDate"].get<std::string>()
                                  : todayText();
    // When verification is to come first, the notification is held back so that it cannot overtake
    // it. In the other pass it is sent freely.
    holdNotifications(!notificationFirst);
    const Payment payment = pay(orderFor(token, 1800));

    if (notificationFirst) {
      // Waiting for the notification to settle fixes the order of events; without it the
      // verification on the next line might win.
      EXPECT_EQ(settledNotifications(payment.orderId)[0]["answer"]["applied"], true);
      EXPECT_EQ(api.post(kVerify, verifyBody(payment, 1800, 2), token).status, 409);
    } else {
      const Reply verified = api.post(kVerify, verifyBody(payment, 1800, 2), token);
      EXPECT_EQ(verified.status, 200) << verified.body;
      holdNotifications(false);  // sends the held notification
      const nlohmann::json sent = settledNotifications(payment.orderId);
      EXPECT_EQ(sent[0]["state"], "delivered");
      // A late notification is still a successful delivery. It reports the payment as counted and
      // is not treated as a conflict, unlike a late verification, which gets 409.
      EXPECT_EQ(sent[0]["answer"]["alreadyCounted"], true);
      EXPECT_EQ(sent[0]["answer"]["applied"], false);
    }
    EXPECT_EQ(gatewayOrder(kGuestEmail, payment.orderId)["appliedBy"], notificationFirst ? "notification" : "verify");
    const Holdings after = holdings(token);
    EXPECT_EQ(after.validity["expiryDate"], plusYears(start, 2));
    EXPECT_EQ(after.validity["totalYears"], before.validity["totalYears"].get<int>() + 2);
    EXPECT_EQ(after.orders, before.orders + 1);
  }
}

TEST_F(Notifications, RacingNotificationAndVerificationApplyEachOrderExactlyOnce) {
  const std::string token = guestToken();
  const Holdings before = holdings(token);
  const std::string start = todayText();  // the guest has no running plan
  constexpr int kOrders = 8;
  // Holding the gateway's own deliveries leaves exactly two contenders for each order, the threads
  // below.
  holdNotifications(true);
  int verifiedFirst = 0;
  for (int i = 0; i < kOrders; ++i) {
    SCOPED_TRACE(i);
    const Payment payment = pay(orderFor(token, 999));
    const std::string body = heldBody(current(payment.orderId));
    Reply verified, notified;
    // Both threads wait here until the other has arrived, so the requests start as close together
    // as possible. A latch cannot be reset, hence a new one for every order.
    std::latch go(2);
    std::thread verifier([&] {
      go.arrive_and_wait();
      verified = api.post(kVerify, verifyBody(payment, 999, 1), token);
    });
    std::thread gateway([&] {
      go.arrive_and_wait();
      notified = notifySigned(body);
    });
    // Each thread writes only its own reply, and the replies are read only after both joins, so
    // they need no lock.
    verifier.join();
    gateway.join();
    ASSERT_EQ(notified.status, 200) << notified.body;
    const bool verifyApplied = verified.status == 200;
    EXPECT_TRUE(verifyApplied || verified.status == 409) << verified.body;
    // Two booleans that differ mean that exactly one side applied the order. If verification got
    // 200, the notification must say it applied nothing, and if it got 409, the notification must
    // have applied it.
    EXPECT_NE(verifyApplied, notified.json["applied"].get<bool>()) << "applied by both or by neither";
    EXPECT_EQ(notified.json["alreadyCounted"], verifyApplied);
    // Adds 0 or 1. Which side wins is up to timing, so the number is recorded at the end and not
    // checked.
    verifiedFirst += verifyApplied;
  }
  // The gateway's own copies, sent afterwards, count nothing more.
  holdNotifications(false);
  const Holdings after = holdings(token);
  // Eight orders of one year each must move the expiry eight years on from today. A lost update
  // would give fewer and a double count more.
  EXPECT_EQ(after.validity["expiryDate"], plusYears(start, kOrders));
  EXPECT_EQ(after.validity["totalYears"], before.validity["totalYears"].get<int>() + kOrders);
  EXPECT_EQ(after.orders, before.orders + kOrders);
  const Reply stored = api.adminGet("/admin/gateway/orders?email=guest%40lumivesta.dev");
  // Makes sure that the loop below covers every order of the race, as it would pass without
  // checking anything on an empty list.
  ASSERT_EQ(stored.json["orders"].size(), static_cast<std::size_t>(kOrders));
  for (const auto& order : stored.json["orders"]) {
    // Waiting for each notification here also ensures that all the released copies have been
    // handled before the holdings are compared one last time.
    const nlohmann::json sent = settledNotifications(order["orderId"]);
    EXPECT_EQ(sent[0]["answer"]["alreadyCounted"], true);
  }
  EXPECT_EQ(holdings(token), after);
  RecordProperty("verifiedFirst", verifiedFirst);
}

TEST_F(Notifications, AFailedDeliveryIsSentAgainAndARefusalIsFinal) {
  const std::string token = guestToken();
  // Two answers of 503: the third attempt lands.
  ASSERT_EQ(api.adminPost("/admin/faults", {{"path", kNotifications}, {"status", 503}, {"times", 2}}).status, 200);
  const Payment retried = pay(orderFor(token, 999));
  nlohmann::json sent = settledNotifications(retried.orderId);
  EXPECT_EQ(sent[0]["state"], "delivered");
  // The first two attempts use up the two faults and the third reaches the shop itself, so the
  // payment is applied after all.
  EXPECT_EQ(sent[0]["attempts"], 3);
  EXPECT_EQ(sent[0]["answer"]["applied"], true);

  // A 4xx is the shop refusing it: not sent again, and the app's verification still counts.
  ASSERT_EQ(api.adminPost("/admin/faults", {{"path", kNotifications}, {"status", 400}, {"times", 1}}).status, 200);
  // The fault has to be in place before paying, since the notification is sent without any further
  // request from the test.
  const Payment refused = pay(orderFor(token, 999));
  sent = settledNotifications(refused.orderId);
  EXPECT_EQ(sent[0]["state"], "refused");
  EXPECT_EQ(sent[0]["attempts"], 1);
  EXPECT_EQ(sent[0]["lastStatus"], 400);
  // The fault answered in place of the shop, so the order is still uncounted and the verification
  // below can succeed.
  EXPECT_TRUE(gatewayOrder(kGuestEmail, refused.orderId)["verifiedAt"].is_null());
  EXPECT_EQ(api.post(kVerify, verifyBody(refused, 999, 1), token).status, 200);
}

TEST_F(Notifications, HeldNotificationsAreReleasedOneByOne) {
  const std::string token = guestToken();
  holdNotifications(true);
  const Payment first = pay(orderFor(token, 999));
  const Payment second = pay(orderFor(token, 999));
  // A release names the notification by its own id and not by the order's.
  const std::string firstId = current(first.orderId)[0]["id"];
  const Reply released = api.adminPost("/admin/gateway/notifications/release", {{"id", firstId}});
  EXPECT_EQ(released.status, 200) << released.body;
  EXPECT_EQ(released.json["released"], 1);
  EXPECT_EQ(settledNotifications(first.orderId)[0]["state"], "delivered");
  EXPECT_EQ(current(second.orderId)[0]["state"], "held");
  // The notification is no longer held after its release, so a second release finds nothing.
  EXPECT_EQ(api.adminPost("/admin/gateway/notifications/release", {{"id", firstId}}).status, 404);
  // A wait that cannot end says so instead of hanging.
  const Reply waited = api.adminGet("/admin/gateway/notifications?orderId=" + second.orderId + "&waitMs=0");
  // The second notification is still held and cannot settle, so a wait of zero milliseconds must
  // report that at once.
  EXPECT_EQ(waited.json["settled"], false);
  // A release without an id covers everything still held, which by now is only the second
  // notification.
  EXPECT_EQ(api.adminPost("/admin/gateway/notifications/release", nlohmann::json::object()).json["released"], 1);
  EXPECT_EQ(settledNotifications(second.orderId)[0]["answer"]["applied"], true);
  // This request goes without admin credentials, which even reading the list requires.
  EXPECT_EQ(api.get("/admin/gateway/notifications").status, 403);
}

TEST(NotificationsAtStart, CanBeHeldFromTheFirstPayment) {
  ServiceProcess service({.arguments = {"--hold-gateway-notifications"}});
  Api api(service);
  EXPECT_EQ(api.adminGet("/admin/gateway/notifications").json["holding"], true);
}

TEST(NotificationsAtStart, TheWebhookSecretComesFromTheEnvironmentAndIsNeverShown) {
  constexpr const char* kFromEnvironment = "webhook-secret-from-the-environment";
  // The variable must be set before the service starts, because a process receives its environment
  // at launch. It is removed straight afterwards so that services started by later tests do not
  // inherit it.
  setenv("LUMIVESTA_DEV_GATEWAY_WEBHOOK_SECRET", kFromEnvironment, 1);
  ServiceProcess service;
  unsetenv("LUMIVESTA_DEV_GATEWAY_WEBHOOK_SECRET");
  Api api(service);
  for (const std::string& line : service.startupLines())
    EXPECT_EQ(line.find(kFromEnvironment), std::string::npos) << line;
  // A signature under that secret is believed (and the order then looked up), another is not.
  const std::string body = R"({"event":"payment.captured","payload":{"payment":{"entity":{"id":"pay_00000000000000",)"
                           R"("order_id":"order_ffffffffffffff","amount":99900,"currency":"INR"}}}})";
  // A 404 is the proof of success here: only after accepting the signature does the service look
  // for the order, which does not exist. A signature it did not accept would give 401, as the next
  // check shows for the secret the other tests use.
  EXPECT_EQ(api.postWithHeaders(kNotifications, body, {{kSignatureHeader, hmacHex(kFromEnvironment, body)}}).status,
            404);
  EXPECT_EQ(api.postWithHeaders(kNotifications, body, {{kSignatureHeader, hmacHex(kWebhookSecret, body)}}).status, 401);
}

// ---- The app's verification says nothing about counting to a report it cannot prove --------

TEST_F(Notifications, VerificationChecksTheReportBeforeSayingItWasCounted) {
  const std::string token = guestToken();
  const Payment payment = pay(orderFor(token, 2450));
  // Waits until the gateway's notification has been applied. Every report below therefore concerns
  // an order that is already counted, and only the valid one may learn that.
  ASSERT_EQ(settledNotifications(payment.orderId)[0]["answer"]["applied"], true);  // counted by the gateway
  const Holdings counted = holdings(token);

  struct Case {
    const char* name;
    std::function<void(Payment&)> change;
    int status;
    const char* error;
  };
  // Swapping the last digit between 0 and 1 guarantees a signature that differs from the real one.
  // The case with another payment id signs that id too, so id and signature agree with each other
  // but not with the order. The unchanged report comes last and shows that 409 is reached once the
  // proof holds.
  const Case cases[] = {
      {"bad signature", [](Payment& p) { p.signature.back() = p.signature.back() == '0' ? '1' : '0'; }, 400,
       "Payment could not be verified"},
      {"signature of another payment id",
       [](Payment& p) {
         p.paymentId = "pay_00000000000000";
         p.signature = signatureOf(p.orderId, p.paymentId);
       },
       400, "Payment could not be verified"},
      {"signed with another secret", [](Payment& p) { p.signature = hmacHex("guess", p.orderId + "|" + p.paymentId); },
       400, "Payment could not be verified"},
      {"the gateway's report as it came", [](Payment&) {}, 409, "Order already verified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so one alteration does not carry over into the next.
    Payment report = payment;
    c.change(report);
    const Reply reply = api.post(kVerify, verifyBody(report, 2450, 5), token);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.json["error"], c.error);
    EXPECT_EQ(holdings(token), counted);
  }
  // Another account learns nothing about the order either.
  EXPECT_EQ(api.post(kVerify, verifyBody(payment, 2450, 5), studentToken()).status, 404);
}

}  // namespace
}  // namespace devservice::testing
