/*
 * Puts two demo accounts into an empty store, one enrolled and one without a plan, and lists the
 * same accounts with their readable passwords. Both paths draw on one table, so the listed
 * credentials match the seeded ones. The table is rebuilt for each use because the plan's expiry
 * depends on the start day passed in.
 */
#include <chrono>

#include "store.h"

namespace devservice {

namespace {

struct SeedAccount {
  DemoAccount demo;
  std::string name;
  std::string mobile;
  Entitlements entitlements;
};

// The enrolled student's plan runs this long from the first start of a data folder.
constexpr std::chrono::days kDemoPlanLength{120};

std::vector<SeedAccount> seedAccounts(Days firstStart) {
  Entitlements enrolled;
  enrolled.hasCourseAccess = true;
  enrolled.hasOfflineDrmAccess = true;
  enrolled.offlineLicenseReason = "active_subscription";
  enrolled.validityStatus = "active";
  enrolled.isLifetime = false;
  // A first start on 2026-04-13 gives an expiry of 2026-08-11.
  enrolled.expiryDate = firstStart + kDemoPlanLength;
  enrolled.totalYears = 1;

  Entitlements visitor;  // the defaults: never bought a plan

  return {
      {{"student@lumivesta.dev", "learn-trading-2026", "enrolled: course and offline access, 1-year plan"},
       "Demo Student",
       "+919800000001",
       enrolled},
      {{"guest@lumivesta.dev", "just-looking-2026", "not enrolled: no plan"}, "Guest Learner", "", visitor},
  };
}

}  // namespace

const std::vector<DemoAccount>& demoAccounts() {
  // Built once, on the first call, so the returned reference stays valid. The zero day doesn't
  // matter here: only the demo part is copied and the expiry dates are dropped.
  static const std::vector<DemoAccount> accounts = [] {
    std::vector<DemoAccount> list;
    for (const SeedAccount& seed : seedAccounts(Days{})) list.push_back(seed.demo);
    return list;
  }();
  return accounts;
}

void seedDemoAccounts(Store& store, Days firstStart) {
  // One existing account is enough to skip seeding, so a restart neither duplicates accounts nor
  // moves the expiry date.
  if (store.hasAccounts()) return;
  for (const SeedAccount& seed : seedAccounts(firstStart)) {
    Account account;
    account.id = randomHex(16);
    account.email = seed.demo.email;
    account.name = seed.name;
    account.mobile = seed.mobile;
    account.password = hashPassword(seed.demo.password);
    account.entitlements = seed.entitlements;
    store.insertAccount(account);
  }
}

}  // namespace devservice
