// What a payment buys and how it reaches the student's account. The app's verification and
// the gateway's notification both end here, so the two can never apply one payment twice.
#include "payments.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "auth.h"
#include "gateway.h"

namespace devservice {

namespace {

// The web shop's products. The masterclass sold there is the course (product 2) with two
// years and offline lessons; the combo adds the printed book.
constexpr std::array<SiteProduct, 3> kSiteProducts = {{
    {"buy-lumivesta-marvelon-book-online",
     1,
     "Lumivesta Stock Market Book",
     "The printed trading guide: price action, candlestick formations, support and resistance, risk management. "
     "Free delivery across India.",
     49'900,
     99'900,
     {0, false, false, true}},
    {kCourseSlug,
     kCourseProductId,
     "Complete Stock Market Masterclass",
     "Two years of the masterclass: every module online, and offline lessons in the Lumivesta app.",
     299'900,
     999'900,
     {2, true, false, false}},
    {"buy-lumivesta-book-and-masters-complete-course-all-benefits",
     3,
     "Masterclass + Book Combo",
     "The masterclass (two years, offline lessons included) and the printed book, delivered free.",
     349'900,
     1'099'800,
     {2, true, false, true}},
}};

// Moves by calendar years, not by blocks of 365 days. From 29 February 2024, two years give 28
// February 2026 and four give 29 February 2028.
std::chrono::sys_days addYears(std::chrono::sys_days from, int years) {
  using namespace std::chrono;
  const year_month_day date{from};
  const year_month_day moved{date.year() + std::chrono::years{years}, date.month(), date.day()};
  // 29 February moves to the last day of February in a year without one.
  return moved.ok() ? sys_days{moved} : sys_days{moved.year() / moved.month() / last};
}

nlohmann::json orderRecord(const GatewayOrder& order, const Grant& grant, const Account& account,
                           const std::string& paymentId) {
  const SiteProduct* product = order.productSlug ? siteProductBySlug(*order.productSlug) : nullptr;
  const std::string name = product ? std::string(product->name)
                                   : "Extend Masterclass Validity - " + std::to_string(order.years) + " Years";
  return {{"id", randomHex(12)},
          {"orderId", order.orderId},
          {"productId", order.productId},
          // A book still has to be shipped; a plan is complete once paid.
          {"orderStatus", grant.book ? "processing" : "completed"},
          {"paymentStatus", "paid"},
          {"createdAt", isoTimestamp(nowSeconds())},
          {"product",
           {{"name", name},
            {"price", rupees(order.amountPaise)},
            {"slug", product ? std::string(product->slug) : std::string(kCourseSlug)},
            {"yearsExtended", order.years}}},
          {"address", {{"name", account.name}, {"email", account.email}, {"mobile", account.mobile}}},
          {"payment",
           {{"gateway", "dev-gateway"},
            {"paymentId", paymentId},
            {"amount", order.amountPaise},
            {"currency", order.currency}}}};
}

}  // namespace

// The match is exact. The pointer leads into a constant table, so it stays valid for the whole run
// and must not be freed.
const SiteProduct* siteProductBySlug(std::string_view slug) {
  for (const SiteProduct& product : kSiteProducts)
    if (product.slug == slug) return &product;
  return nullptr;
}

// A slug decides alone: if it is unknown the result is empty, even when the amount equals a plan's
// price.
std::optional<Grant> grantOf(const GatewayOrder& order) {
  if (order.productSlug) {
    const SiteProduct* product = siteProductBySlug(*order.productSlug);
    if (!product) return std::nullopt;
    return product->grant;
  }
  // An app order is recognised by its amount alone, so each plan needs a price of its own.
  const Plan* plan = planPricedAt(order.amountPaise);
  if (!plan) return std::nullopt;
  // Plans of 30 years or more count as lifetime, and no app plan ships a book.
  return Grant{plan->years, plan->freeDrm, plan->years >= 30, false};
}

std::string rupeesText(std::int64_t paise) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(paise / 100),
                static_cast<long long>(paise % 100));
  return text;
}

// 49900 gives the integer 499 and 49950 the fraction 499.5, so clients must accept both kinds of
// number.
nlohmann::json rupees(std::int64_t paise) {
  if (paise % 100 == 0) return paise / 100;
  return static_cast<double>(paise) / 100.0;
}

// Works on a copy and leaves the current entitlements as they were. Access is added but not taken
// away: an online-only or limited grant keeps offline lessons and lifetime status gained earlier.
Entitlements extendedBy(const Entitlements& current, const Grant& grant) {
  if (grant.years == 0) return current;  // the book alone changes no access
  Entitlements e = current;
  // Time still left is kept. On 1 January 2026, two years added to an expiry of 10 March 2027 give
  // 10 March 2029; with an expiry in the past, or none, they give 1 January 2028.
  const Days start = e.expiryDate && *e.expiryDate > today() ? *e.expiryDate : today();
  e.expiryDate = addYears(start, grant.years);
  e.hasCourseAccess = true;
  e.validityStatus = "active";
  e.totalYears += grant.years;
  if (grant.lifetime) e.isLifetime = true;
  if (grant.offline) {
    e.hasOfflineDrmAccess = true;
    e.offlineLicenseReason = "active_subscription";
  } else if (!e.hasOfflineDrmAccess) {
    // Reached only when neither this grant nor an earlier one includes offline lessons, so the
    // reason does not contradict existing access.
    e.offlineLicenseReason = "online_only_plan";
  }
  return e;
}

// Without an expiry date the fields stay present, as 0 days and an empty string, so clients need
// not handle a missing key or null.
nlohmann::json validityJson(const Entitlements& e) {
  return {{"status", e.validityStatus},
          {"isLifetime", e.isLifetime},
          {"daysRemaining", e.expiryDate ? daysRemaining(today(), *e.expiryDate) : 0},
          {"expiryDate", e.expiryDate ? isoDate(*e.expiryDate) : std::string()},
          {"totalYears", e.totalYears}};
}

// An empty result means the payment had been applied before, which callers should treat as a
// normal outcome. The record built for it is then discarded.
std::optional<nlohmann::json> applyPayment(Store& store, const GatewayOrder& order, const std::string& paymentId,
                                           const char* appliedBy) {
  const auto grant = grantOf(order);
  const auto account = store.findAccountById(order.accountId);
  // Thrown before the order is redeemed, so an order that cannot be granted leaves the account
  // unchanged.
  if (!grant || !account) throw std::runtime_error("order without a product or an account");
  nlohmann::json record = orderRecord(order, *grant, *account, paymentId);
  const Grant g = *grant;
  // The extension is passed as a function, not worked out from the account read above, so it
  // applies to the entitlements the store hands over when redeeming. Otherwise a payment applied
  // in between could be overwritten.
  if (!store.redeemGatewayOrder(
          order.orderId, order.accountId, nowSeconds(), [g](const Entitlements& e) { return extendedBy(e, g); },
          record.dump(), appliedBy))
    return std::nullopt;
  return record;
}

}  // namespace devservice
