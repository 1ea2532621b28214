/*
 * Prices the plans, stores the pre-chosen outcome, keeps checkout pages until they are answered
 * and signs payments and notifications. A page passes through hold, which files it under a fresh
 * random id, and then take, which gives it back once for that id. One mutex covers the preset and
 * the held pages; signing reads only the constant settings and takes no lock.
 */
#include "gateway.h"

#include <array>

#include "auth.h"

namespace devservice {

namespace {

constexpr std::chrono::seconds kCheckoutLifetime{900};

// The five plans of the plans screen, in rupees times 100.
constexpr std::array<Plan, 5> kPlans = {{
    {1, 99'900, false},
    {2, 180'000, false},
    {5, 245'000, true},
    {10, 450'000, true},
    {30, 650'000, true},
}};

}  // namespace

const Plan* planPricedAt(std::int64_t amountPaise) {
  // The pointer leads into the constant table, so it stays valid for the whole run. The match is
  // exact: 99'900 finds the one-year plan, 99'901 gives nullptr.
  for (const Plan& plan : kPlans)
    if (plan.pricePaise == amountPaise) return &plan;
  return nullptr;
}

void Gateway::setPresetOutcome(std::optional<CheckoutOutcome> outcome) {
  std::lock_guard lock(mutex_);
  preset_ = outcome;
}

std::optional<CheckoutOutcome> Gateway::presetOutcome() const {
  std::lock_guard lock(mutex_);
  return preset_;
}

std::string Gateway::hold(const HeldCheckout& checkout) {
  std::string id = randomHex(16);
  const Seconds now = nowSeconds();
  std::lock_guard lock(mutex_);
  // No timer runs, so pages nobody answered are dropped here, whenever another one is held.
  std::erase_if(held_, [now](const auto& entry) { return now >= entry.second.expiresAt; });
  held_[id] = {checkout, now + kCheckoutLifetime};
  return id;
}

std::optional<HeldCheckout> Gateway::take(const std::string& id) {
  const Seconds now = nowSeconds();
  std::lock_guard lock(mutex_);
  const auto it = held_.find(id);
  if (it == held_.end()) return std::nullopt;
  Held held = std::move(it->second);
  // Erased before the expiry check, so a late answer also uses up the id.
  held_.erase(it);
  if (now >= held.expiresAt) return std::nullopt;
  return held.checkout;
}

std::string Gateway::signature(const std::string& orderId, const std::string& paymentId) const {
  return hmacSha256Hex(settings_.keySecret, orderId + "|" + paymentId);
}

bool Gateway::signatureMatches(const std::string& orderId, const std::string& paymentId,
                               const std::string& signature) const {
  // The parameter hides the method of the same name, hence this->.
  return constantTimeEquals(this->signature(orderId, paymentId), signature);
}

std::string Gateway::notificationSignature(const std::string& body) const {
  return hmacSha256Hex(settings_.webhookSecret, body);
}

bool Gateway::notificationSignatureMatches(const std::string& body, const std::string& signature) const {
  return constantTimeEquals(notificationSignature(body), signature);
}

}  // namespace devservice
