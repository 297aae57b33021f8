#pragma once
// How much of the user's Claude and Codex limits is used, asked of the
// providers with the tools' own stored sign-in.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ai_tools/ai_context.h"
#include "common/result.h"

namespace orvex {

struct UsageSnapshot {
  nlohmann::json raw;      // the provider's answer, as parsed (keys sorted)
  std::string fetched_at;  // time text of the successful fetch
};

// {raw, fetched_at} in that order.
nlohmann::ordered_json usage_snapshot_json(const UsageSnapshot& snapshot);

Result<UsageSnapshot> claude_get_usage(const AiContext& context);
// Refreshes the Codex token first when its last refresh is old, and once more
// after a 401 answer.
Result<UsageSnapshot> codex_get_usage(const AiContext& context);

// Days from 1970-01-01 to the given proleptic Gregorian date (numbers as read,
// so a month or day of 0 still gives a day).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
// Whether the Codex credentials' "tokens" → "last_refresh" is too old to trust.
bool codex_token_is_stale(const nlohmann::json& auth, int64_t now_seconds);

}  // namespace orvex
