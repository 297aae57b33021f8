/*
 * Reduces what the two tools already hold to the few account fields shown with their usage. The
 * Codex path sends a full usage fetch and picks top-level texts out of the answer, so it fails
 * whenever that fetch fails. The Claude path reads the credentials file and makes no request.
 * Absent fields stay empty instead of becoming errors, and the two _json functions turn them into
 * null.
 */
#include "ai_tools/ai_accounts.h"

#include "ai_tools/ai_json.h"
#include "ai_tools/ai_usage.h"
#include "common/text_file.h"

namespace orvex {
namespace {

// Copies the text out, so the account stays valid after the JSON tree it came from is gone.
std::optional<std::string> text_at(const nlohmann::json& value, const char* key) {
  const std::string* text = string_member(value, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

nlohmann::ordered_json codex_account_json(const CodexAccount& account) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["email"] = text_or_null(account.email);
  out["plan_type"] = text_or_null(account.plan_type);
  out["account_id"] = text_or_null(account.account_id);
  return out;
}

nlohmann::ordered_json claude_account_json(const ClaudeAccount& account) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["subscription_type"] = text_or_null(account.subscription_type);
  out["rate_limit_tier"] = text_or_null(account.rate_limit_tier);
  out["scopes"] = account.scopes;
  out["from_file"] = account.from_file;
  return out;
}

CodexAccount codex_account_from_usage(const nlohmann::json& raw) {
  return CodexAccount{text_at(raw, "email"), text_at(raw, "plan_type"), text_at(raw, "account_id")};
}

Result<CodexAccount> codex_get_account(const AiContext& context) {
  auto usage = codex_get_usage(context);
  if (!usage.ok()) return Error{usage.error()};
  return codex_account_from_usage(usage.value().raw);
}

Result<ClaudeAccount> claude_get_account(const AiContext& context) {
  // An unknown home, an unreadable file and a file that does not parse all give this one message.
  const Error not_signed_in{"Claude Code not signed in"};
  if (!context.home) return not_signed_in;
  const auto path = *context.home / ".claude" / ".credentials.json";
  auto text = read_utf8_file(path);
  if (!text.ok()) return not_signed_in;
  auto parsed = parse_json_text(text.value());
  if (!parsed.ok()) return not_signed_in;

  ClaudeAccount account;
  // Set before the contents are examined, so the early return below still reports that a file was
  // there.
  account.from_file = path_exists(path);
  const nlohmann::json& document = parsed.value();
  // Valid JSON without a claudeAiOauth object is a success with empty plan fields, not an error.
  if (!document.is_object() || !document.contains("claudeAiOauth") || !document["claudeAiOauth"].is_object()) {
    return account;
  }
  const nlohmann::json& oauth = document["claudeAiOauth"];
  account.subscription_type = text_at(oauth, "subscriptionType");
  account.rate_limit_tier = text_at(oauth, "rateLimitTier");
  auto scopes = oauth.find("scopes");
  if (scopes != oauth.end() && scopes->is_array()) {
    // Entries that are not strings are dropped: ["a", 1, "b"] gives a and b.
    for (const auto& scope : *scopes) {
      if (scope.is_string()) account.scopes.push_back(scope.get<std::string>());
    }
  }
  return account;
}

}  // namespace orvex
