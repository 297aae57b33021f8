#pragma once

#include <cstdint>
#include <string>

namespace orvex {

// 100-nanosecond ticks from 1601-01-01 to the Unix epoch.
inline constexpr int64_t kTicksAtUnixEpoch = 116444736000000000;

// Time text: "YYYY-MM-DDTHH:MM:SSZ" in UTC. Times before 1970 give the epoch.
std::string iso8601_from_unix_seconds(int64_t seconds);
// The same from 100-nanosecond ticks since 1601-01-01; the fraction is dropped.
std::string iso8601_from_ticks(int64_t ticks);
// The wall clock now: Unix time in whole seconds (never before the epoch), and as time text.
int64_t system_now_seconds();
std::string now_iso8601();

}  // namespace orvex
