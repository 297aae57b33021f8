/*
 * Connects the AI tool functions to the reply type that page calls get back. Each wrapper fetches
 * the shipped context, makes one call and converts the outcome; nothing is kept between calls.
 * reply_with serves results that need a JSON converter of their own, while the other wrappers use
 * reply_value or reply_null, or return what the body gives.
 */
#include "host/ai_commands.h"

#include "ai_tools/ai_accounts.h"
#include "ai_tools/ai_context.h"
#include "ai_tools/ai_usage.h"
#include "ai_tools/claude_settings.h"
#include "ai_tools/cli_status.h"
#include "ai_tools/codex_config.h"
#include "ai_tools/codex_token.h"
#include "host/dispatcher.h"
#include "ai_tools/live_model.h"
#include "ai_tools/local_models.h"

namespace orvex {
namespace {

template <class T, class ToJson>
AiReply reply_with(const Result<T>& result, ToJson to_json) {
  // The error is wrapped anew because Result<T> and AiReply are separate types. to_json runs on
  // success alone, so a converter can count on having a value.
  if (!result.ok()) return Error{result.error()};
  return to_json(result.value());
}

}  // namespace

AiReply claude_get_usage_command() { return reply_with(claude_get_usage(shipped_ai_context()), usage_snapshot_json); }

AiReply codex_get_usage_command() { return reply_with(codex_get_usage(shipped_ai_context()), usage_snapshot_json); }

AiReply codex_refresh_token_command() {
  // The new token itself stays on the native side.
  return reply_with(refresh_codex_token(shipped_ai_context()),
                    [](const std::string&) { return nlohmann::ordered_json(true); });
}

AiReply claude_get_account_command() {
  return reply_with(claude_get_account(shipped_ai_context()), claude_account_json);
}

AiReply codex_get_account_command() { return reply_with(codex_get_account(shipped_ai_context()), codex_account_json); }

AiReply orvex_cli_status_command() { return orvex_cli_status(shipped_ai_context(), shipped_cli_search()); }

AiReply claude_read_settings_command() {
  return reply_value(claude_read_settings(shipped_ai_context()));
}

// An absent value is handed on as nullopt, which stays distinct from an empty string.
AiReply claude_set_env_command(const std::string& key, const std::optional<std::string>& value) {
  return reply_null(claude_set_env(shipped_ai_context(), key, value));
}

AiReply claude_set_top_string_command(const std::string& key, const std::optional<std::string>& value) {
  return reply_null(claude_set_top_string(shipped_ai_context(), key, value));
}

AiReply claude_set_attribution_command(bool hide) {
  return reply_null(claude_set_attribution(shipped_ai_context(), hide));
}

// The state goes straight into its converter without an ok() check, so this wrapper has no error
// branch.
AiReply claude_live_state_command() { return claude_live_state_json(claude_live_state(shipped_ai_context())); }

AiReply codex_read_config_command() {
  return reply_with(codex_read_config(shipped_ai_context()), codex_model_config_json);
}

AiReply ai_get_models_dir_command() {
  return reply_value(ai_get_models_dir(shipped_ai_context()));
}

AiReply ai_list_models_command() {
  return reply_value(ai_list_models(shipped_ai_context()));
}

// url and filename have the same type, so swapping them would still compile. Of the handle, only
// app.emit is passed on.
AiReply ai_download_model_command(const AppHandle& app, const std::string& url, const std::string& filename) {
  return reply_value(ai_download_model(shipped_ai_context(), url, filename, app.emit));
}

}  // namespace orvex
