/*
 * Walks through a purchase over HTTP, with each step feeding the next. orderFor() yields an order
 * id, pay() turns it into a Payment, and verifyBody() packs that into the request for
 * verification. The remaining readers fetch what the service then holds: entitlements, orders,
 * gateway records and notifications. The fixture starts the service with the same key secret that
 * signatureOf() uses, so a test can work out a signature independently.
 */
#include "shop_fixture.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdio>

#include "url_form.h"

namespace devservice::testing {

// Each byte becomes two lower-case digits, with a leading zero kept (10 gives "0a"), so the 32
// bytes of SHA-256 give 64 characters.
std::string hmacHex(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", mac[i]);
    hex += digits;
  }
  return hex;
}

std::string signatureOf(const std::string& orderId, const std::string& paymentId) {
  return hmacHex(kKeySecret, orderId + "|" + paymentId);
}

// "2026-03-15" with 2 years: 2026 + 2 = 2028, then "-03-15" is put back unchanged. The date must
// begin with a four-digit year.
std::string plusYears(const std::string& date, int years) {
  return std::to_string(std::stoi(date.substr(0, 4)) + years) + date.substr(4);
}

std::string todayText() {
  // system_clock counts in UTC, so this is the UTC date, which can differ from the local one
  // around midnight.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

// The class declares service before api, so the service is already up when api copies its port and
// token. Options not named here keep their defaults, including the private data folder.
ShopFixture::ShopFixture()
    : service({.arguments = {"--gateway-key-secret", kKeySecret, "--gateway-webhook-secret", kWebhookSecret}}) {}

// Repeated calls share one fingerprint and so do not use up the account's two devices.
std::string ShopFixture::studentToken() const { return api.tokenFor(kStudentEmail, kStudentPassword, "fp-orders"); }
std::string ShopFixture::guestToken() const { return api.tokenFor(kGuestEmail, kGuestPassword, "fp-orders"); }

// The amount is JSON rather than a number, so a test can also send a value of the wrong type.
Reply ShopFixture::create(const std::string& token, const nlohmann::json& amount) const {
  return api.post(kCreate, {{"productId", 2}, {"amount", amount}, {"currency", "INR"}}, token);
}

std::string ShopFixture::orderFor(const std::string& token, double amount) const {
  const Reply reply = create(token, amount);
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.json.value("orderId", std::string());
}

void ShopFixture::preset(const std::string& outcome) const {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(api.adminPost("/admin/gateway/outcome", {{"outcome", outcome}}).status, 200) << outcome;
}

Params ShopFixture::checkoutParams(const std::string& orderId) const {
  return {{"order_id", orderId}, {"key", kKeyId}, {"callback_url", kCallback}, {"state", kState}};
}

Reply ShopFixture::checkout(const Params& params) const { return api.get("/dev-gateway/checkout?" + query(params)); }

// The outcome has to be preset before the checkout request, whose reply is then itself the
// redirect with the report. Without a redirect the Payment is empty; a field missing from the
// report reads as "(none)".
Payment ShopFixture::pay(const std::string& orderId) const {
  preset("pay");
  const auto report = redirectOf(checkout(checkoutParams(orderId)));
  EXPECT_TRUE(report);
  if (!report) return {};
  EXPECT_EQ(report->get("event"), "success");
  return {report->get("razorpay_order_id"), report->get("razorpay_payment_id"), report->get("razorpay_signature")};
}

// years goes in twice, as a number and inside the product name: 5 gives "Extend Masterclass
// Validity - 5 Years". Both come from one argument so that they agree.
nlohmann::json ShopFixture::verifyBody(const Payment& payment, double amount, int years) const {
  return {{"razorpay_order_id", payment.orderId},
          {"razorpay_payment_id", payment.paymentId},
          {"razorpay_signature", payment.signature},
          {"productSlug", "buy-lumivesta-masterclass-a-complete-share-market-video-course"},
          {"productName", "Extend Masterclass Validity - " + std::to_string(years) + " Years"},
          {"productId", 2},
          {"yearsExtended", years},
          {"amount", amount},
          {"customerDetails", {{"name", "Demo Student"}, {"email", kStudentEmail}, {"mobile", "+919800000001"}}}};
}

nlohmann::json ShopFixture::entitlements(const std::string& token) const {
  const Reply reply = api.get("/api/v1/app/entitlements", token);
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.json;
}

nlohmann::json ShopFixture::orders(const std::string& token) const {
  const Reply reply = api.get("/api/v1/app/orders", token);
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.json.value("orders", nlohmann::json::array());
}

// Gives JSON null when the order is not listed under this e-mail. The address is encoded because
// characters such as "+" have a meaning of their own in a query.
nlohmann::json ShopFixture::gatewayOrder(const std::string& email, const std::string& orderId) const {
  const Reply reply = api.adminGet("/admin/gateway/orders?email=" + percentEncode(email));
  for (const auto& order : reply.json.value("orders", nlohmann::json::array()))
    if (order["orderId"] == orderId) return order;
  return nullptr;
}

void ShopFixture::holdNotifications(bool on) const {
  const Reply reply = api.adminPost("/admin/gateway/notifications/hold", {{"hold", on}});
  ASSERT_EQ(reply.status, 200) << reply.body;
}

// The 30-second wait is shorter than the 60-second read timeout in send(), which leaves the
// service time to answer before the client gives up. Held notifications must be released first, or
// "settled" is not reached.
nlohmann::json ShopFixture::settledNotifications(const std::string& orderId) const {
  // waitMs only bounds a wait that should end at once; it is never a pass condition.
  const Reply reply = api.adminGet("/admin/gateway/notifications?orderId=" + orderId + "&waitMs=30000");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["settled"], true) << reply.body;
  return reply.json.value("notifications", nlohmann::json::array());
}

}  // namespace devservice::testing
