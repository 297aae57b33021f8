#pragma once
// The program's own settings file, ~/.orvexline/config.json: a JSON object of
// named boolean switches.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvex {

Result<std::filesystem::path> own_config_path(const std::optional<std::filesystem::path>& home);
Result<nlohmann::json> orvex_read_config(const std::optional<std::filesystem::path>& home);
Status orvex_set_config_bool(const std::optional<std::filesystem::path>& home, const std::string& key, bool value);

}  // namespace orvex
