/*
 * Checks how 100-nanosecond tick counts become UTC text in whole seconds, and the shape of the
 * text for the current time.
 */
#include "common/time_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;

// 100-nanosecond ticks of a UTC time, from its Unix seconds.
constexpr int64_t ticks_at(int64_t unix_seconds) { return kTicksAtUnixEpoch + unix_seconds * kTicksPerSecond; }

TEST(TimeText, TicksBecomeUtcTextWithTheFractionDropped) {
  struct Case {
    int64_t ticks;
    const char* text;
  };
  const int64_t leap_day_2000 = 951782400;        // 2000-02-29T00:00:00Z
  const int64_t march_first_2100 = 4107542400;    // 2100-03-01T00:00:00Z
  // Ticks before the Unix epoch, zero and negatives included, give the epoch's text. 19 * 10000000
  // / 10 is 19000000 ticks, or 1.9 seconds, which must be cut to 01 and not rounded to 02. 2100 is
  // no leap year, so the second before March 1 falls on February 28.
  const std::vector<Case> cases = {
      {kTicksAtUnixEpoch, "1970-01-01T00:00:00Z"},
      {kTicksAtUnixEpoch - 1, "1970-01-01T00:00:00Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {ticks_at(leap_day_2000) + 19 * kTicksPerSecond / 10, "2000-02-29T00:00:01Z"},
      {ticks_at(march_first_2100 - 1), "2100-02-28T23:59:59Z"},
      {ticks_at(march_first_2100), "2100-03-01T00:00:00Z"},
      {ticks_at(1797245890), "2026-12-14T10:58:10Z"},
      {ticks_at(253402300799), "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso8601_from_ticks(c.ticks), c.text) << c.ticks;
}

TEST(TimeText, NowHasTheFixedShape) {
  std::string now = now_iso8601();
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], 'Z');
  // With fields of fixed width, comparing the strings compares the times.
  EXPECT_GE(now, "2024-01-01T00:00:00Z");
}

}  // namespace
}  // namespace orvex
