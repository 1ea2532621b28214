#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "timeutil.h"

namespace devservice {

// The merchant's credentials at the payment gateway: the key id the checkout is opened
// with, the secret that signs successful payments, and the webhook secret that signs the
// gateway's server-to-server notifications.
struct GatewaySettings {
  std::string keyId;
  std::string keySecret;
  std::string webhookSecret;
};

// A validity plan the course sells; its price is the only amount an order may have.
struct Plan {
  int years = 0;
  std::int64_t pricePaise = 0;
  bool freeDrm = false;  // the plan includes offline lessons
};
const Plan* planPricedAt(std::int64_t amountPaise);

// What the admin switch makes every checkout page do at once, without a choice.
enum class CheckoutOutcome { Pay, Fail, Cancel, Never };

// A checkout page that was shown and waits for the student's choice.
struct HeldCheckout {
  std::string orderId;
  std::string callbackUrl;
  std::string state;
};

// The service in the payment gateway's role: the pre-chosen outcome, the checkout pages
// waiting for a choice (each answered once, in memory for one run) and the signature of a
// successful payment.
class Gateway {
 public:
  explicit Gateway(GatewaySettings settings) : settings_(std::move(settings)) {}

  const GatewaySettings& settings() const { return settings_; }

  void setPresetOutcome(std::optional<CheckoutOutcome> outcome);
  std::optional<CheckoutOutcome> presetOutcome() const;

  // Held 15 minutes or until answered once.
  std::string hold(const HeldCheckout& checkout);
  std::optional<HeldCheckout> take(const std::string& id);

  // HMAC-SHA-256 hex over "{orderId}|{paymentId}" with the key secret, as the gateway signs.
  std::string signature(const std::string& orderId, const std::string& paymentId) const;
  bool signatureMatches(const std::string& orderId, const std::string& paymentId, const std::string& signature) const;

  // HMAC-SHA-256 hex over a notification's raw body with the webhook secret.
  std::string notificationSignature(const std::string& body) const;
  bool notificationSignatureMatches(const std::string& body, const std::string& signature) const;

 private:
  struct Held {
    HeldCheckout checkout;
    Seconds expiresAt;
  };

  const GatewaySettings settings_;
  mutable std::mutex mutex_;
  std::optional<CheckoutOutcome> preset_;
  std::map<std::string, Held> held_;
};

}  // namespace devservice
