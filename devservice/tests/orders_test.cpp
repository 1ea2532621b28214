// Validity plans paid through the service's gateway stand-in: creating the order, the hosted
// checkout page and its report to the app's loopback address, the app's verification that
// extends the account, and the orders list.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include "shop_fixture.h"
#include "url_form.h"

namespace devservice::testing {
namespace {

// The app's verification, as the first to count a payment: the gateway's notifications are
// held back here (notifications_test.cpp has them arrive first, and at the same time).
class Orders : public ShopFixture {
 protected:
  Orders() { holdNotifications(true); }
};

// ---- The whole purchase ----------------------------------------------------------------

TEST_F(Orders, PaidPlanVerifiesOnceExtendsValidityByItsYearsAndIsListed) {
  struct Case {
    const char* email;
    const char* password;
    double amount;
    int years;
    bool offline;  // the plan brings offline lessons
    bool lifetime;
  };
  const Case cases[] = {
      {kStudentEmail, kStudentPassword, 2450, 5, true, false},  // extends from the running plan's end
      {kGuestEmail, kGuestPassword, 999, 1, false, false},      // starts today; online only
      {kGuestEmail, kGuestPassword, 6500, 30, true, true},      // then from the end of that one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.email) + " " + std::to_string(c.years));
    const std::string token = api.tokenFor(c.email, c.password, "fp-happy");
    const nlohmann::json had = entitlements(token);
    const nlohmann::json before = had["validity"];
    const std::string start = before["daysRemaining"].get<int>() > 0 ? before["expiryDate"].get<std::string>()
                                                                     : todayText();

    const Reply created = create(token, c.amount);
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string orderId = created.json["orderId"];
    EXPECT_TRUE(std::regex_match(orderId, std::regex("order_[0-9a-f]{14}"))) << orderId;
    EXPECT_EQ(created.json["amount"], static_cast<std::int64_t>(c.amount * 100));
    const nlohmann::json stored = gatewayOrder(c.email, orderId);
    EXPECT_EQ(stored["status"], "created");
    EXPECT_EQ(stored["yearsExtended"], c.years);

    preset("pay");
    const auto report = redirectOf(checkout(checkoutParams(orderId)));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->address, kCallback);
    EXPECT_EQ(report->get("event"), "success");
    EXPECT_EQ(report->get("razorpay_order_id"), orderId);
    EXPECT_TRUE(std::regex_match(report->get("razorpay_payment_id"), std::regex("pay_[0-9a-f]{14}")));
    EXPECT_EQ(report->get("razorpay_signature"), signatureOf(orderId, report->get("razorpay_payment_id")));
    EXPECT_EQ(report->get("state"), kState);

    const Payment payment{orderId, report->get("razorpay_payment_id"), report->get("razorpay_signature")};
    const Reply verified = api.post(kVerify, verifyBody(payment, c.amount, c.years), token);
    ASSERT_EQ(verified.status, 200) << verified.body;
    EXPECT_EQ(verified.json["success"], true);
    EXPECT_EQ(verified.json["validity"]["expiryDate"], plusYears(start, c.years));

    const nlohmann::json after = entitlements(token);
    EXPECT_EQ(after["hasCourseAccess"], true);
    EXPECT_EQ(after["hasOfflineDrmAccess"], c.offline || had["hasOfflineDrmAccess"] == true);
    EXPECT_EQ(after["validity"]["expiryDate"], plusYears(start, c.years));
    EXPECT_EQ(after["validity"]["status"], "active");
    EXPECT_EQ(after["validity"]["isLifetime"], c.lifetime);
    EXPECT_EQ(after["validity"]["totalYears"], before["totalYears"].get<int>() + c.years);

    const nlohmann::json listed = orders(token);
    ASSERT_FALSE(listed.empty());
    const nlohmann::json& newest = listed[0];
    EXPECT_EQ(newest["orderId"], orderId);
    EXPECT_EQ(newest["orderStatus"], "completed");
    EXPECT_EQ(newest["productId"], 2);
    EXPECT_EQ(newest["product"]["name"], "Extend Masterclass Validity - " + std::to_string(c.years) + " Years");
    EXPECT_EQ(newest["product"]["price"], c.amount);
    EXPECT_EQ(newest["product"]["yearsExtended"], c.years);
    EXPECT_TRUE(newest["createdAt"].is_string());
    EXPECT_TRUE(newest["address"]["mobile"].is_string());
    EXPECT_FALSE(gatewayOrder(c.email, orderId)["verifiedAt"].is_null());
  }
}

TEST_F(Orders, APurchaseLeavesItsSecretsOutOfTheRequestLog) {
  const std::string token = studentToken();
  const Payment payment = pay(orderFor(token, 2450));
  ASSERT_EQ(api.post(kVerify, verifyBody(payment, 2450, 5), token).status, 200);
  service.stop();
  std::ifstream file(service.dataDir() / "service-stderr.log");
  const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const std::string line : {"POST /api/orders/create-razorpay-order 200\n", "GET /dev-gateway/checkout 302\n",
                                 "POST /api/v1/app/orders/verify 200\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing from:\n" << log;
  for (const std::string& secret : {payment.signature, payment.paymentId, std::string(kState), std::string(kKeySecret),
                                    std::string(kWebhookSecret), std::string("53682"), token})
    EXPECT_EQ(log.find(secret), std::string::npos) << "logged: " << secret;
}

// ---- Verification refusals --------------------------------------------------------------

TEST_F(Orders, VerificationRefusesWhatItCannotProveAndLeavesValidityAlone) {
  const std::string student = studentToken();
  const std::string guest = guestToken();
  struct Case {
    const char* name;
    int status;
    const char* error;
    // Makes the order (for the student unless said otherwise) and the request to verify it.
    std::function<std::pair<std::string, nlohmann::json>()> make;
  };
  const Case cases[] = {
      {"bad signature", 400, "Payment could not be verified",
       [&] {
         Payment p = pay(orderFor(student, 2450));
         p.signature.back() = p.signature.back() == '0' ? '1' : '0';
         return std::pair{student, verifyBody(p, 2450, 5)};
       }},
      {"signature of another payment id", 400, "Payment could not be verified",
       [&] {
         Payment p = pay(orderFor(student, 2450));
         p.paymentId = "pay_00000000000000";
         p.signature = signatureOf(p.orderId, p.paymentId);  // right secret, but no such payment
         return std::pair{student, verifyBody(p, 2450, 5)};
       }},
      {"signature with another secret", 400, "Payment could not be verified",
       [&] {
         Payment p = pay(orderFor(student, 2450));
         p.signature = hmacHex("not-the-secret", p.orderId + "|" + p.paymentId);
         return std::pair{student, verifyBody(p, 2450, 5)};
       }},
      {"another account's order", 404, "Order not found",
       [&] {
         return std::pair{student, verifyBody(pay(orderFor(guest, 2450)), 2450, 5)};
       }},
      {"amount not the order's", 400, "Amount does not match the order",
       [&] {
         return std::pair{student, verifyBody(pay(orderFor(student, 999)), 2450, 1)};
       }},
      {"years not the order's", 400, "Plan does not match the order",
       [&] {
         return std::pair{student, verifyBody(pay(orderFor(student, 999)), 999, 5)};
       }},
      {"unpaid order, signed with the right secret", 400, "Payment not completed",
       [&] {
         const std::string orderId = orderFor(student, 2450);
         return std::pair{
             student, verifyBody({orderId, "pay_11111111111111", signatureOf(orderId, "pay_11111111111111")}, 2450, 5)};
       }},
      {"failed payment", 400, "Payment not completed",
       [&] {
         const std::string orderId = orderFor(student, 2450);
         preset("fail");
         EXPECT_EQ(redirectOf(checkout(checkoutParams(orderId))).value().get("event"), "error");
         return std::pair{
             student, verifyBody({orderId, "pay_11111111111111", signatureOf(orderId, "pay_11111111111111")}, 2450, 5)};
       }},
      {"unknown order", 404, "Order not found",
       [&] {
         return std::pair{
             student,
             verifyBody({"order_ffffffffffffff", "pay_1", signatureOf("order_ffffffffffffff", "pay_1")}, 2450, 5)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [token, body] = c.make();
    const nlohmann::json studentBefore = entitlements(student)["validity"];
    const nlohmann::json guestBefore = entitlements(guest)["validity"];
    const std::size_t studentOrders = orders(student).size();

    const Reply reply = api.post(kVerify, body, token);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.json["success"], false);
    EXPECT_EQ(reply.json["error"], c.error);

    EXPECT_EQ(entitlements(student)["validity"], studentBefore);
    EXPECT_EQ(entitlements(guest)["validity"], guestBefore);
    EXPECT_EQ(orders(student).size(), studentOrders);
    EXPECT_TRUE(orders(guest).empty());
  }
}

TEST_F(Orders, AnOrderVerifiesOnceEvenWhenReplayedAtTheSameTime) {
  const std::string token = studentToken();
  const std::string start = entitlements(token)["validity"]["expiryDate"];
  const Payment payment = pay(orderFor(token, 1800));
  const nlohmann::json body = verifyBody(payment, 1800, 2);

  std::vector<int> statuses(8);
  std::vector<std::thread> callers;
  for (int& status : statuses) callers.emplace_back([&] { status = api.post(kVerify, body, token).status; });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 7);

  // And once more afterwards.
  const Reply again = api.post(kVerify, body, token);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json["error"], "Order already verified");
  EXPECT_EQ(entitlements(token)["validity"]["expiryDate"], plusYears(start, 2));
  EXPECT_EQ(orders(token).size(), 1u);
}

TEST_F(Orders, VerificationWantsASessionAndItsFields) {
  const std::string token = studentToken();
  const Payment payment = pay(orderFor(token, 2450));
  EXPECT_EQ(api.post(kVerify, verifyBody(payment, 2450, 5)).status, 401);
  for (const char* member : {"razorpay_order_id", "razorpay_payment_id", "razorpay_signature", "amount"}) {
    nlohmann::json body = verifyBody(payment, 2450, 5);
    body.erase(member);
    const Reply reply = api.post(kVerify, body, token);
    EXPECT_EQ(reply.status, 400) << member;
    EXPECT_NE(reply.json.value("error", std::string()).find(member), std::string::npos) << reply.body;
  }
  // Still verifiable after the refusals.
  EXPECT_EQ(api.post(kVerify, verifyBody(payment, 2450, 5), token).status, 200);
}

// ---- Creating the order ------------------------------------------------------------------

TEST_F(Orders, OrdersAreMadeOnlyForAPlansPrice) {
  const std::string token = studentToken();
  const std::pair<double, int> plans[] = {{999, 1}, {1800, 2}, {2450, 5}, {4500, 10}, {6500, 30}};
  for (const auto& [amount, years] : plans) {
    const Reply reply = create(token, amount);
    ASSERT_EQ(reply.status, 200) << amount;
    EXPECT_EQ(gatewayOrder(kStudentEmail, reply.json["orderId"])["yearsExtended"], years) << amount;
  }

  struct Case {
    const char* name;
    nlohmann::json body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"no plan costs 1000",
       {{"productId", 2}, {"amount", 1000}, {"currency", "INR"}},
       400,
       "Amount is not the price of a plan"},
      {"half a rupee more",
       {{"productId", 2}, {"amount", 2450.5}, {"currency", "INR"}},
       400,
       "Amount is not the price of a plan"},
      {"a plan's price in paise",
       {{"productId", 2}, {"amount", 245000}, {"currency", "INR"}},
       400,
       "Amount is not the price of a plan"},
      {"negative",
       {{"productId", 2}, {"amount", -2450}, {"currency", "INR"}},
       400,
       "Amount is not the price of a plan"},
      {"amount as text",
       {{"productId", 2}, {"amount", "2450"}, {"currency", "INR"}},
       400,
       "Field 'amount' must be a number"},
      {"no amount", {{"productId", 2}, {"currency", "INR"}}, 400, "Missing field 'amount'"},
      {"another product", {{"productId", 3}, {"amount", 2450}, {"currency", "INR"}}, 400, "Unknown product"},
      {"another currency", {{"productId", 2}, {"amount", 2450}, {"currency", "USD"}}, 400, "Unsupported currency"},
  };
  for (const Case& c : cases) {
    const Reply reply = api.post(kCreate, c.body, token);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.json["error"], c.error) << c.name;
  }
  EXPECT_EQ(api.post(kCreate, {{"productId", 2}, {"amount", 2450}, {"currency", "INR"}}).status, 401);
  // Only the five good orders were made.
  EXPECT_EQ(api.adminGet("/admin/gateway/orders?email=student%40lumivesta.dev").json["orders"].size(), 5u);
}

// ---- The checkout page --------------------------------------------------------------------

TEST_F(Orders, CheckoutPageShowsTheStoredOrderAndReportsTheChoiceOnce) {
  const std::string token = studentToken();
  struct Case {
    const char* choice;
    const char* event;
    const char* code;
    const char* status;  // the order's afterwards
  };
  const Case cases[] = {
      {"pay", "success", "(none)", "paid"},
      {"fail", "error", "100", "attempted"},
      {"cancel", "cancel", "2", "created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const std::string orderId = orderFor(token, 4500);
    const Reply page = checkout(checkoutParams(orderId));
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(header(page, "Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(header(page, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    EXPECT_NE(page.body.find("4500.00"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("10 years"), std::string::npos) << page.body;
    for (const char* button : {R"(id="pay")", R"(id="fail")", R"(id="cancel")"})
      EXPECT_NE(page.body.find(button), std::string::npos) << button;
    std::smatch held;
    ASSERT_TRUE(std::regex_search(page.body, held, std::regex(R"re(name="checkout" value="([0-9a-f]{32})")re")));

    const std::string form = "checkout=" + held[1].str() + "&choice=" + c.choice;
    const auto report = redirectOf(api.postForm("/dev-gateway/checkout", form));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->address, kCallback);
    EXPECT_EQ(report->get("event"), c.event);
    EXPECT_EQ(report->get("code"), c.code);
    EXPECT_EQ(report->get("state"), kState);
    if (std::string(c.event) != "success") {
      EXPECT_NE(report->get("description"), "(none)");
      EXPECT_EQ(report->get("razorpay_signature"), "(none)");
    }
    EXPECT_EQ(gatewayOrder(kStudentEmail, orderId)["status"], c.status);

    // One choice, one report.
    const Reply again = api.postForm("/dev-gateway/checkout", form);
    EXPECT_EQ(again.status, 400);
    EXPECT_FALSE(redirectOf(again));
  }
}

TEST_F(Orders, CheckoutReportsOnlyToTheAppsLoopbackAddress) {
  const std::string orderId = orderFor(studentToken(), 2450);
  preset("pay");
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt,
      "https://pay.example/done",
      "http://127.0.0.1.pay.example:8080/done",
      "http://127.0.0.1:53682@pay.example/done",
      "http://localhost:53682/done?next=https://pay.example",
      "http://127.0.0.1:53682/done#x",
      "http://127.0.0.1:0/done",
      "http://127.0.0.1:70000/done",
      "http://[::1]:53682/done",
      "javascript:alert(1)",
      "http://127.0.0.1:53682/<script>",
  };
  for (const auto& address : refused) {
    Params params = checkoutParams(orderId);
    std::erase_if(params, [](const auto& p) { return p.first == "callback_url"; });
    if (address) params.emplace_back("callback_url", *address);
    const Reply reply = checkout(params);
    EXPECT_EQ(reply.status, 400) << address.value_or("(none)");
    EXPECT_FALSE(redirectOf(reply)) << address.value_or("(none)");
    EXPECT_EQ(header(reply, "Location"), "");
    EXPECT_EQ(reply.body.find("<script>"), std::string::npos) << reply.body;
  }
  // Given twice, or without a state: refused on the page as well.
  Params twice = checkoutParams(orderId);
  twice.emplace_back("callback_url", "http://127.0.0.1:1/x");
  EXPECT_FALSE(redirectOf(checkout(twice)));
  Params stateless = checkoutParams(orderId);
  std::erase_if(stateless, [](const auto& p) { return p.first == "state"; });
  EXPECT_FALSE(redirectOf(checkout(stateless)));

  // Nothing was paid by any of it; localhost is the app's too.
  EXPECT_EQ(gatewayOrder(kStudentEmail, orderId)["status"], "created");
  Params localhost = checkoutParams(orderId);
  std::erase_if(localhost, [](const auto& p) { return p.first == "callback_url"; });
  localhost.emplace_back("callback_url", "http://localhost:53682");
  const auto report = redirectOf(checkout(localhost));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->address, "http://localhost:53682");
  EXPECT_EQ(report->get("event"), "success");
}

TEST_F(Orders, BadCheckoutOptionsAreReportedAsErrors) {
  const std::string token = studentToken();
  const std::string orderId = orderFor(token, 2450);
  const std::string paidId = orderFor(token, 999);
  pay(paidId);
  preset("pay");
  struct Case {
    const char* name;
    const char* member;
    std::string value;
  };
  const Case cases[] = {
      {"unknown order", "order_id", "order_ffffffffffffff"},
      {"another key", "key", "rzp_test_SomeoneElse000"},
      {"another amount", "amount", "99900"},
      {"order already paid", "order_id", paidId},
  };
  for (const Case& c : cases) {
    Params params = checkoutParams(orderId);
    std::erase_if(params, [&](const auto& p) { return p.first == c.member; });
    params.emplace_back(c.member, c.value);
    const auto report = redirectOf(checkout(params));
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(report->get("event"), "error") << c.name;
    EXPECT_EQ(report->get("code"), "1") << c.name;
    EXPECT_EQ(report->get("state"), kState) << c.name;
  }
  EXPECT_EQ(gatewayOrder(kStudentEmail, orderId)["status"], "created");
  // The options the app sends, amount in paise included, are accepted.
  Params full = checkoutParams(orderId);
  full.emplace_back("amount", "245000");
  EXPECT_EQ(redirectOf(checkout(full)).value().get("event"), "success");
}

TEST_F(Orders, PresetOutcomesAnswerAtOnceAndNeverHoldsThePage) {
  const std::string token = studentToken();
  for (const char* outcome : {"fail", "cancel"}) {
    preset(outcome);
    const auto report = redirectOf(checkout(checkoutParams(orderFor(token, 999))));
    ASSERT_TRUE(report) << outcome;
    EXPECT_EQ(report->get("event"), outcome == std::string("fail") ? "error" : "cancel");
  }
  preset("never");
  const Reply held = checkout(checkoutParams(orderFor(token, 999)));
  EXPECT_EQ(held.status, 200);
  EXPECT_FALSE(redirectOf(held));
  EXPECT_EQ(held.body.find("<form"), std::string::npos);
  EXPECT_EQ(api.adminGet("/admin/gateway/outcome").json["outcome"], "never");

  EXPECT_EQ(api.adminDelete("/admin/gateway/outcome").status, 200);
  EXPECT_TRUE(api.adminGet("/admin/gateway/outcome").json["outcome"].is_null());
  EXPECT_EQ(checkout(checkoutParams(orderFor(token, 999))).status, 200);
  EXPECT_EQ(api.adminPost("/admin/gateway/outcome", {{"outcome", "maybe"}}).status, 400);
  EXPECT_EQ(api.post("/admin/gateway/outcome", {{"outcome", "pay"}}).status, 403);
}

// ---- The orders list ---------------------------------------------------------------------

TEST_F(Orders, AdminOrdersOfAnyShapeAreListedForTheirAccountOnly) {
  const std::string student = studentToken();
  const std::string guest = guestToken();
  EXPECT_TRUE(orders(student).empty());

  const nlohmann::json book = {
      {"orderId", "BK-1001"},
      {"orderStatus", "Shipped"},
      {"createdAt", "2024-03-07T23:30:00Z"},
      {"product", {{"name", "Lumivesta Stock Market Book"}, {"discounted_price", 499}, {"price", 999}}},
      {"address",
       {{"phone", "+919800000001"},
        {"street", "12 MG Road"},
        {"city", "Pune"},
        {"state", "MH"},
        {"pincode", "411001"}}},
      {"shipment", {{"courier", "DTDC"}, {"awb", "D1234567"}, {"expected_delivery", "12 Mar 2024"}}}};
  const nlohmann::json malformed = {{"orderId", 7}, {"address", {{"pincode", 411001}}}};
  ASSERT_EQ(api.adminPost("/admin/orders", {{"email", kStudentEmail}, {"orders", {book, malformed}}}).status, 200);
  EXPECT_EQ(orders(student), nlohmann::json({book, malformed}));
  EXPECT_TRUE(orders(guest).empty());

  // Added later, listed first; a paid plan too.
  const nlohmann::json later = {{"orderId", "BK-1002"}};
  ASSERT_EQ(api.adminPost("/admin/orders", {{"email", kStudentEmail}, {"orders", {later}}}).status, 200);
  const Payment payment = pay(orderFor(student, 999));
  ASSERT_EQ(api.post(kVerify, verifyBody(payment, 999, 1), student).status, 200);
  const nlohmann::json listed = orders(student);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["orderId"], payment.orderId);
  EXPECT_EQ(listed[1], later);
  EXPECT_EQ(listed[2], book);

  EXPECT_EQ(api.adminPost("/admin/orders", {{"email", kStudentEmail}, {"orders", book}}).status, 400);
  EXPECT_EQ(
      api.adminPost("/admin/orders", {{"email", "nobody@lumivesta.dev"}, {"orders", nlohmann::json::array()}}).status,
      404);
  EXPECT_EQ(api.post("/admin/orders", {{"email", kStudentEmail}, {"orders", {book}}}).status, 403);
  EXPECT_EQ(api.adminDelete("/admin/orders?email=student%40lumivesta.dev").status, 200);
  EXPECT_TRUE(orders(student).empty());
  EXPECT_EQ(api.get("/api/v1/app/orders").status, 401);
}

}  // namespace
}  // namespace devservice::testing
