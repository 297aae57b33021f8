#pragma once
// Saving a recorded terminal log under ~/.orvexline/sessions. Logs can hold
// what was typed, passwords included, so only the user may read them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvex {

struct SavedSessionLog {
  std::string filename;
  std::string filepath;
  uint64_t size = 0;
};

void to_json(nlohmann::ordered_json& out, const SavedSessionLog& saved);

// Writes "session-<ms>.log" and, when raw content is given, "session-<ms>.raw.log",
// both named after the one time `now`.
Result<SavedSessionLog> save_session_log(const std::optional<std::filesystem::path>& home, std::string_view content,
                                         const std::optional<std::string>& raw_content,
                                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace orvex
