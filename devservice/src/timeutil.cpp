#include "timeutil.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace devservice {

using namespace std::chrono;

Seconds nowSeconds() { return time_point_cast<seconds>(system_clock::now()); }

Days today() { return floor<days>(system_clock::now()); }

std::string isoTimestamp(Seconds t) {
  // Rounding down keeps the remainder between 0 and 24 hours even for times before 1970, so the
  // clock fields are never negative.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return text;
}

std::string isoDate(Days d) {
  const year_month_day ymd{d};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

namespace {
// Takes ASCII digits only, so a sign or a space fails. The caller passes at most four characters,
// which fit an int.
std::optional<int> digits(std::string_view text) {
  int value = 0;
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}
}  // namespace

std::optional<Days> parseIsoDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text.substr(0, 4));
  const auto m = digits(text.substr(5, 2));
  const auto d = digits(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
  // Digits alone don't make a date: 2026-02-30 gets this far and is refused here.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

int daysRemaining(Days from, Days until) { return static_cast<int>(std::max<days::rep>(0, (until - from).count())); }

}  // namespace devservice
