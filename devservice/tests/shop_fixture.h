#pragma once

#include <gtest/gtest.h>

#include <string>

#include "service_process.h"

namespace devservice::testing {

inline constexpr const char* kKeySecret = "orders-test-gateway-secret";
inline constexpr const char* kWebhookSecret = "orders-test-webhook-secret";
inline constexpr const char* kKeyId = "rzp_test_LumivestaDev01";
inline constexpr const char* kCallback = "http://127.0.0.1:53682/payment";
inline constexpr const char* kState = "9c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f";
inline constexpr const char* kCreate = "/api/orders/create-razorpay-order";
inline constexpr const char* kVerify = "/api/v1/app/orders/verify";

// Worked out here with OpenSSL, not with the service's code.
std::string hmacHex(const std::string& key, const std::string& message);
// The payment signature the gateway reports to the app.
std::string signatureOf(const std::string& orderId, const std::string& paymentId);

// "YYYY-MM-DD" moved by whole years (not across 29 February: the demo dates never are).
std::string plusYears(const std::string& date, int years);
std::string todayText();

// What a successful checkout reported.
struct Payment {
  std::string orderId;
  std::string paymentId;
  std::string signature;
};

// A service with known gateway secrets, and the steps of buying through its gateway stand-in.
class ShopFixture : public ::testing::Test {
 protected:
  ShopFixture();

  std::string studentToken() const;
  std::string guestToken() const;

  Reply create(const std::string& token, const nlohmann::json& amount) const;
  std::string orderFor(const std::string& token, double amount) const;

  void preset(const std::string& outcome) const;
  Params checkoutParams(const std::string& orderId) const;
  Reply checkout(const Params& params) const;
  // Pays the order on the page with "pay" pre-chosen and reads the report.
  Payment pay(const std::string& orderId) const;

  nlohmann::json verifyBody(const Payment& payment, double amount, int years) const;
  nlohmann::json entitlements(const std::string& token) const;
  nlohmann::json orders(const std::string& token) const;
  nlohmann::json gatewayOrder(const std::string& email, const std::string& orderId) const;

  // The gateway's notifications: held back (or sent, with the held ones), and the order's
  // once none is held or pending any more.
  void holdNotifications(bool on) const;
  nlohmann::json settledNotifications(const std::string& orderId) const;

  ServiceProcess service;
  Api api{service};
};

}  // namespace devservice::testing
