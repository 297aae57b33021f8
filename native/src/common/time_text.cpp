/*
 * Turns Unix seconds or 1601-based ticks into UTC time text using integer arithmetic alone,
 * without the C library's time zone or calendar functions. Each route ends in the same formatter,
 * which raises negative times to the epoch.
 */
#include "common/time_text.h"

#include <chrono>
#include <cstdio>

namespace orvex {

std::string iso8601_from_unix_seconds(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  int64_t days = seconds / 86400;
  int64_t of_day = seconds % 86400;
  // Civil-from-days: count from 0000-03-01 so the leap day ends each year.
  int64_t z = days + 719468;
  // An era is 400 years, or 146097 days, after which the Gregorian calendar repeats.
  int64_t era = z / 146097;
  int64_t day_of_era = z - era * 146097;
  int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March as 0. For 86400 seconds, day_of_year is 307 and this gives 10, which
  // becomes January 2, and the year goes from 1969 to 1970.
  int64_t shifted_month = (5 * day_of_year + 2) / 153;
  int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(of_day / 3600), static_cast<long long>((of_day / 60) % 60),
                static_cast<long long>(of_day % 60));
  return text;
}

std::string iso8601_from_ticks(int64_t ticks) {
  if (ticks < kTicksAtUnixEpoch) return iso8601_from_unix_seconds(0);
  // 10000000 ticks make one second.
  return iso8601_from_unix_seconds((ticks - kTicksAtUnixEpoch) / 10000000);
}

int64_t system_now_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : seconds;
}

std::string now_iso8601() { return iso8601_from_unix_seconds(system_now_seconds()); }

}  // namespace orvex
