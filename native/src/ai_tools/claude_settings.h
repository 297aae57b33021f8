#pragma once
// Reading and careful editing of Claude Code's user settings,
// ~/.claude/settings.json: a file we cannot understand is never overwritten,
// the file as it was before the day's first change is kept in
// ~/.claude/backups, and only the requested entry changes.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ai_tools/ai_context.h"
#include "common/result.h"

namespace orvex {

// The file's JSON value ({} when there is no file).
Result<nlohmann::json> claude_read_settings(const AiContext& context);
// Sets a top-level text member, or removes it when value is none.
Status claude_set_top_string(const AiContext& context, const std::string& key, const std::optional<std::string>& value);
// hide: "attribution" becomes {"commit": "", "pr": ""}; otherwise it is removed.
Status claude_set_attribution(const AiContext& context, bool hide);
// Sets or removes one variable of the "env" block; an empty block is removed.
Status claude_set_env(const AiContext& context, const std::string& key, const std::optional<std::string>& value);

}  // namespace orvex
