#pragma once
// The plan lines of the usage popovers: Codex account fields from its usage
// answer, Claude subscription fields from the Claude Code credentials file.
// No token ever leaves the native side.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_tools/ai_context.h"
#include "common/result.h"

namespace orvex {

struct CodexAccount {
  std::optional<std::string> email;
  std::optional<std::string> plan_type;
  std::optional<std::string> account_id;
};

struct ClaudeAccount {
  std::optional<std::string> subscription_type;
  std::optional<std::string> rate_limit_tier;
  std::vector<std::string> scopes;
  bool from_file = false;
};

// Field order as declared; null for none.
nlohmann::ordered_json codex_account_json(const CodexAccount& account);
nlohmann::ordered_json claude_account_json(const ClaudeAccount& account);

// The top-level text fields of a Codex usage answer.
CodexAccount codex_account_from_usage(const nlohmann::json& raw);
// Runs the whole Codex usage fetch (one more request) and keeps the account fields.
Result<CodexAccount> codex_get_account(const AiContext& context);
Result<ClaudeAccount> claude_get_account(const AiContext& context);

}  // namespace orvex
