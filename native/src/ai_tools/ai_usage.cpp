/*
 * Fetches the usage answers of Claude and Codex with the access tokens stored in the tools' own
 * files. Each fetch reads the token, sends one request through get_usage and hands the response to
 * snapshot_from, which checks the status, parses the body and stamps the time. Codex adds a token
 * refresh around this: before the request when the stored refresh date is old, and after a 401,
 * followed by a single retry. The date helpers serve only that age check.
 */
#include "ai_tools/ai_usage.h"

#include <optional>

#include "ai_tools/ai_json.h"
#include "ai_tools/codex_token.h"
#include "ai_tools/http_client.h"
#include "common/text_file.h"
#include "common/time_text.h"

namespace orvex {
namespace {

// The answer once its head arrived; otherwise the client's failure text,
// after `send_failure` when the request could not be sent.
Result<HttpResponse> get_usage(const AiContext& context, const std::string& url, const std::string& token,
                               const std::pair<std::string, std::string>& extra_header,
                               const std::string& send_failure) {
  // A body failure is not an error yet: it travels inside the response, so codex_get_usage can
  // still act on a 401 whose body broke off. snapshot_from reports it later.
  HttpRequest request;
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + token}, extra_header, {"User-Agent", kProviderUserAgent}};
  request.timeout = context.endpoints.request_timeout;
  request.ca_file = context.endpoints.ca_file;
  HttpResponse response = http_fetch(request);
  if (response.failure == HttpFailure::build) return Error{response.error};
  if (response.failure == HttpFailure::send) return Error{send_failure + response.error};
  return response;
}

Result<nlohmann::json> read_codex_auth(const std::filesystem::path& home) {
  auto text = read_utf8_file(home / ".codex" / "auth.json");
  // Any read failure gets this text, whereas a parse failure below keeps its own reason.
  if (!text.ok()) return Error{"Codex not signed in — ~/.codex/auth.json missing"};
  auto parsed = parse_json_text(text.value());
  if (!parsed.ok()) return Error{"parse auth.json: " + parsed.error()};
  return parsed;
}

// Status check, body text and JSON of an answer whose head arrived.
Result<UsageSnapshot> snapshot_from(const AiContext& context, const HttpResponse& response) {
  // Must come before the status check, since a broken body cannot be quoted in the upstream
  // message.
  if (response.failure == HttpFailure::body) return Error{response.error};
  std::string text = decode_body_text(response.body, response.content_type);
  if (response.status < 200 || response.status > 299) {
    return Error{"upstream " + status_with_reason(response.status) + ": " + text};
  }
  auto parsed = parse_json_text(text);
  if (!parsed.ok()) return Error{"parse json: " + parsed.error()};
  return UsageSnapshot{std::move(parsed.value()), iso8601_from_unix_seconds(context.now_seconds())};
}

// A decimal integer with an optional sign; anything else counts as 0.
int64_t date_part(const std::string& text, size_t from, size_t length) {
  // Text that ends before the field gives 0: with "2025-03", the day at position 8 reads as 0.
  if (text.size() < from + length) return 0;
  std::string part = text.substr(from, length);
  size_t at = 0;
  bool negative = false;
  if (part[0] == '+' || part[0] == '-') {
    negative = part[0] == '-';
    at = 1;
  }
  if (at == part.size()) return 0;
  int64_t value = 0;
  for (; at < part.size(); ++at) {
    if (part[at] < '0' || part[at] > '9') return 0;
    value = value * 10 + (part[at] - '0');
  }
  return negative ? -value : value;
}

// C++ division rounds toward zero, but eras before year 0 need rounding down: -1 / 400 is 0, while
// floor_div(-1, 400) is -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0 && ((a < 0) != (b < 0))) ? 1 : 0); }

}  // namespace

nlohmann::ordered_json usage_snapshot_json(const UsageSnapshot& snapshot) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The conversion keeps the sorted key order of the source; only the two outer members are in
  // insertion order.
  out["raw"] = nlohmann::ordered_json(snapshot.raw);
  out["fetched_at"] = snapshot.fetched_at;
  return out;
}

// Counts years from March, so a leap day is the last day of its year and never shifts the months
// after it. For 1970-01-01 the year becomes 1969, month_index 10, era 4, year_of_era 369 and
// day_of_year 306; day_of_era is then 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  if (month < 3) year -= 1;
  int64_t month_index = month < 3 ? month + 9 : month - 3;
  int64_t era = floor_div(year, 400);
  int64_t year_of_era = year - era * 400;
  // The first term is the number of days before the month: 0 for March, 31 for April, 61 for May.
  int64_t day_of_year = floor_div(153 * month_index + 2, 5) + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

bool codex_token_is_stale(const nlohmann::json& auth, int64_t now_seconds) {
  const nlohmann::json* tokens = nullptr;
  if (auth.is_object() && auth.contains("tokens")) tokens = &auth.at("tokens");
  const std::string* last_refresh = tokens ? string_member(*tokens, "last_refresh") : nullptr;
  // A missing or non-text date counts as stale, which leads to a refresh attempt rather than an
  // error.
  if (!last_refresh) return true;
  int64_t year = date_part(*last_refresh, 0, 4);
  int64_t month = date_part(*last_refresh, 5, 2);
  int64_t day = date_part(*last_refresh, 8, 2);
  // Also catches an unreadable year, which date_part turned into 0.
  if (year < 2024) return true;
  // Whole days are compared, without the time of day. A token refreshed on 1 March is still fresh
  // on 9 March (difference 8) and stale on 10 March (9). A date in the future gives a negative
  // difference and counts as fresh.
  int64_t today = now_seconds > 0 ? now_seconds / 86400 : 0;
  return today - days_from_civil(year, month, day) > 8;
}

Result<UsageSnapshot> claude_get_usage(const AiContext& context) {
  const Error not_found{"Claude Code credentials not found at ~/.claude/.credentials.json"};
  if (!context.home) return not_found;
  auto text = read_utf8_file(*context.home / ".claude" / ".credentials.json");
  if (!text.ok()) return not_found;
  auto parsed = parse_json_text(text.value());
  if (!parsed.ok() || !parsed.value().is_object() || !parsed.value().contains("claudeAiOauth")) return not_found;
  // If claudeAiOauth is not an object, string_member returns null and the same not-found error
  // results.
  const std::string* token = string_member(parsed.value()["claudeAiOauth"], "accessToken");
  if (!token) return not_found;

  auto response = get_usage(context, context.endpoints.anthropic_api + "/api/oauth/usage", *token,
                            {"anthropic-beta", "oauth-2025-04-20"}, "request failed: ");
  if (!response.ok()) return Error{response.error()};
  return snapshot_from(context, response.value());
}

Result<UsageSnapshot> codex_get_usage(const AiContext& context) {
  if (!context.home) return Error{"no home dir"};
  auto auth = read_codex_auth(*context.home);
  // An old token is renewed first; that attempt never fails the fetch, and a
  // renewed token is read back from the file.
  if (auth.ok() && codex_token_is_stale(auth.value(), context.now_seconds()) &&
      refresh_codex_token(context).ok()) {
    // Replaces the earlier result entirely, so a file that cannot be read back now fails the
    // fetch.
    auth = read_codex_auth(*context.home);
  }
  if (!auth.ok()) return Error{auth.error()};
  // Points into auth, so it may be taken only after the re-read above; assigning auth again would
  // leave it dangling.
  const std::string* token = nullptr;
  if (auth.value().is_object() && auth.value().contains("tokens")) {
    token = string_member(auth.value().at("tokens"), "access_token");
  }
  if (!token) return Error{"access_token missing from auth.json"};

  const std::string url = context.endpoints.chatgpt_backend + "/backend-api/wham/usage";
  const std::pair<std::string, std::string> accept{"Accept", "application/json"};
  auto response = get_usage(context, url, *token, accept, "request failed: ");
  if (!response.ok()) return Error{response.error()};

  // Happens at most once. When the refresh fails, the original 401 is kept and reported by
  // snapshot_from, and so is a second 401 after the retry.
  if (response.value().status == 401) {
    auto renewed = refresh_codex_token(context);
    if (renewed.ok()) {
      // Uses the token the refresh returned, without another read of auth.json.
      auto retry = get_usage(context, url, renewed.value(), accept, "request failed (post-refresh): ");
      if (!retry.ok()) return Error{retry.error()};
      response = std::move(retry);
    }
  }
  return snapshot_from(context, response.value());
}

}  // namespace orvex
