/*
 * Reads the default model and reasoning effort with a small line scanner, not a full TOML parser.
 * codex_read_config walks the lines up to the first table header and hands what follows a matching
 * key to parse_toml_string_value. A value that function cannot take leaves the field as it was.
 */
#include "ai_tools/codex_config.h"

#include "ai_tools/ai_json.h"
#include "common/text_file.h"

namespace orvex {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

nlohmann::ordered_json codex_model_config_json(const CodexModelConfig& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["model"] = text_or_null(config.model);
  out["effort"] = text_or_null(config.effort);
  return out;
}

std::optional<std::string> parse_toml_string_value(std::string_view after_key) {
  after_key = trim_white_space(after_key);
  if (after_key.empty() || after_key.front() != '=') return std::nullopt;
  std::string_view value = trim_white_space(after_key.substr(1));
  auto comment = value.find('#');
  if (comment != std::string_view::npos) value = value.substr(0, comment);
  value = trim_white_space(value);
  // The size check turns away a lone quote, which is both first and last character.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  return std::string(value.substr(1, value.size() - 2));
}

Result<CodexModelConfig> codex_read_config(const AiContext& context) {
  if (!context.home) return Error{"no home dir"};
  const auto path = *context.home / ".codex" / "config.toml";
  CodexModelConfig config;
  // A missing file is a success with both fields empty, unlike a missing home.
  if (!path_exists(path)) return config;
  auto text = read_utf8_file(path);
  if (!text.ok()) return Error{text.error()};

  std::string_view rest = text.value();
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    line = trim_white_space(line);
    if (line.empty()) continue;
    // Only keys before the first table header are the defaults.
    if (line.front() == '[') break;
    // This key also begins with "model", so it is tested first. A key such as model_provider
    // reaches the second branch but leaves "_provider = ...", which has no leading "=" and sets
    // nothing.
    if (starts_with(line, "model_reasoning_effort")) {
      if (auto value = parse_toml_string_value(line.substr(22))) config.effort = *value;
    } else if (starts_with(line, "model")) {
      if (auto value = parse_toml_string_value(line.substr(5))) config.model = *value;
    }
  }
  return config;
}

}  // namespace orvex
