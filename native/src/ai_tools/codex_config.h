#pragma once
// The model and reasoning effort that Codex is configured with, from the
// top-level lines of ~/.codex/config.toml.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai_tools/ai_context.h"
#include "common/result.h"

namespace orvex {

struct CodexModelConfig {
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

// {model, effort} in that order, null when absent.
nlohmann::ordered_json codex_model_config_json(const CodexModelConfig& config);

Result<CodexModelConfig> codex_read_config(const AiContext& context);

// The double-quoted text of `= "value"` after a key, taken literally; a "#"
// anywhere ends the value first, so a quoted value holding one gives nothing.
std::optional<std::string> parse_toml_string_value(std::string_view after_key);

}  // namespace orvex
