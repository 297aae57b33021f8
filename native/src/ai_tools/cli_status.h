#pragma once
// Which AI command-line tools are installed and signed in. Only the file
// system and the search path are looked at; no tool is started.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_tools/ai_context.h"

namespace orvex {

struct CliStatus {
  std::string status;  // "ready", "needs_auth" or "not_installed"
  std::optional<std::string> binary_path;
  std::optional<std::string> auth_hint;
  std::optional<int64_t> expires_at;
};

// {status, binary_path, auth_hint, expires_at} in that order, null for none.
nlohmann::ordered_json cli_status_json(const CliStatus& status);

// Where executables are looked for.
struct CliSearch {
  // The PATH value; none when it is unset or not valid UTF-8.
  std::optional<std::string> path_env;
  // Added after PATH's own entries when not already among them.
  std::vector<std::string> fixed_dirs = {"/opt/homebrew/bin", "/usr/local/bin", "/opt/homebrew/opt/node/bin"};
};

// PATH of this process, and the fixed folders.
CliSearch shipped_cli_search();

// The ":"-separated search list: PATH, then the fixed folders, then the
// folders under the home directory, each added only once.
std::string executable_search_list(const CliSearch& search, const std::optional<std::filesystem::path>& home);
// The first regular file of that name on the search list.
std::optional<std::string> find_executable(const std::string& name, const CliSearch& search,
                                           const std::optional<std::filesystem::path>& home);

// For tools whose sign-in is proved by a marker under the home directory.
CliStatus file_auth_cli_status(const std::string& name, const std::vector<std::string>& markers,
                               const std::string& install_hint, const std::string& sign_in_hint,
                               const CliSearch& search, const std::optional<std::filesystem::path>& home);

// {claude, codex, gemini, opencode, copilot, ollama}, each a CliStatus.
nlohmann::ordered_json orvex_cli_status(const AiContext& context, const CliSearch& search);

}  // namespace orvex
