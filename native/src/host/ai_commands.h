#pragma once
// The AI tool commands as the dispatcher runs them: each passes the shipped
// endpoints, the system clock and the home directory looked up now, and turns
// the body's record into the reply value (fields in declared order).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/app_handle.h"
#include "common/result.h"

namespace orvex {

using AiReply = Result<nlohmann::ordered_json>;

AiReply claude_get_usage_command();
AiReply codex_get_usage_command();
AiReply codex_refresh_token_command();
AiReply claude_get_account_command();
AiReply codex_get_account_command();
AiReply orvex_cli_status_command();
AiReply claude_read_settings_command();
AiReply claude_set_env_command(const std::string& key, const std::optional<std::string>& value);
AiReply claude_set_top_string_command(const std::string& key, const std::optional<std::string>& value);
AiReply claude_set_attribution_command(bool hide);
AiReply claude_live_state_command();
AiReply codex_read_config_command();
AiReply ai_get_models_dir_command();
AiReply ai_list_models_command();
AiReply ai_download_model_command(const AppHandle& app, const std::string& url, const std::string& filename);

}  // namespace orvex
