#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace devservice {

using Seconds = std::chrono::sys_seconds;
using Days = std::chrono::sys_days;

Seconds nowSeconds();
// The calendar day in UTC: validity is counted in whole days, the same for every caller.
Days today();

// "2026-04-13T09:30:00Z"
std::string isoTimestamp(Seconds t);
// "2026-04-13"
std::string isoDate(Days d);
// Accepts exactly YYYY-MM-DD naming a real day.
std::optional<Days> parseIsoDate(std::string_view text);

// Whole days from `from` until `until`, never below zero.
int daysRemaining(Days from, Days until);

}  // namespace devservice
