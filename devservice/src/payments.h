#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store.h"

namespace devservice {

// What a paid order gives its student.
struct Grant {
  int years = 0;         // validity added; 0 for the book alone
  bool offline = false;  // offline lessons
  bool lifetime = false;
  bool book = false;  // a printed book to ship
};

// A product of the web shop, sold on its own checkout page.
struct SiteProduct {
  std::string_view slug;
  std::int64_t productId = 0;
  std::string_view name;
  std::string_view summary;
  std::int64_t pricePaise = 0;
  std::int64_t listPricePaise = 0;  // the crossed-out price
  Grant grant;
};
const SiteProduct* siteProductBySlug(std::string_view slug);

// The app's plans are product 2, sold by the plans screen.
inline constexpr std::int64_t kCourseProductId = 2;
inline constexpr const char* kCourseSlug = "buy-lumivesta-masterclass-a-complete-share-market-video-course";

// The order's grant: the web shop's product, or the app's plan its price names. Nothing
// for an order neither knows (which the service never makes).
std::optional<Grant> grantOf(const GatewayOrder& order);

// "2450.00"
std::string rupeesText(std::int64_t paise);
// Whole rupees as an integer, otherwise a fraction.
nlohmann::json rupees(std::int64_t paise);

Entitlements extendedBy(const Entitlements& current, const Grant& grant);
nlohmann::json validityJson(const Entitlements& e);

// Who applied a payment.
inline constexpr const char* kAppliedByVerify = "verify";
inline constexpr const char* kAppliedByNotification = "notification";

// Applies the paid order's payment to the student who owns it: the order is marked
// applied, the account extended by its grant and the order listed, in one transaction.
// Gives the listed order, or nothing when the payment was applied before (by either way).
std::optional<nlohmann::json> applyPayment(Store& store, const GatewayOrder& order, const std::string& paymentId,
                                           const char* appliedBy);

}  // namespace devservice
