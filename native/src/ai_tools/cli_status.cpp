/*
 * Reports for each AI command-line tool whether it is installed and signed in, with a hint for the
 * user when it is not. A tool counts as installed when find_executable meets a regular file of its
 * name in the search list built from PATH, fixed directories and folders under the home directory.
 * Sign-in is then judged from files: for most tools a marker file is enough, while Codex has its
 * token and expiry read. No tool is started and no request is sent. orvex_cli_status gathers the
 * results into one object.
 */
#include "ai_tools/cli_status.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "ai_tools/ai_json.h"
#include "common/text_file.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// Compares whole entries between colons, so "/usr/bin" is not found in "/usr/bin/extra". The loop
// condition includes list.size() so that an empty last entry is examined too.
bool is_entry_of(const std::string& list, const std::string& entry) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, entry) == 0 && end - start == entry.size()) return true;
    start = end + 1;
  }
  return false;
}

// Appending keeps earlier entries ahead in the search. On an empty list this leaves a leading
// colon, an empty entry that find_executable skips.
void add_entry(std::string& list, const std::string& entry) {
  if (!is_entry_of(list, entry)) list += ":" + entry;
}

// stat follows symbolic links, so a link to a regular file counts, while a directory with the
// tool's name or a dangling link does not.
bool names_regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Gives none unless tokens is an object with a number in expires_at. Numbers beyond the int64_t
// range are clamped to its ends, since a plain cast could wrap or be undefined.
std::optional<int64_t> expiry_of(const nlohmann::json& tokens) {
  if (!tokens.is_object()) return std::nullopt;
  auto found = tokens.find("expires_at");
  if (found == tokens.end() || !found->is_number()) return std::nullopt;
  // The library reports unsigned numbers as integers as well, so they are excluded here and get
  // their own range check below.
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<int64_t>();
  if (found->is_number_unsigned()) {
    auto value = found->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
  }
  // Fractions are cut toward zero: 1700000000.9 becomes 1700000000.
  double value = std::trunc(found->get<double>());
  // This literal rounds to 2^63 as a double, one more than int64_t can hold, so equality must be
  // clamped too.
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

CliStatus needs_auth(const std::string& path, const std::string& hint, std::optional<int64_t> expiry = {}) {
  return CliStatus{"needs_auth", path, hint, expiry};
}

// The checks run from the binary to the token's expiry and stop at the first that fails, so each
// hint names the earliest obstacle. The binary's path is reported from the moment it is found,
// even when sign-in is lacking.
CliStatus codex_status(const AiContext& context, const CliSearch& search) {
  auto found = find_executable("codex", search, context.home);
  if (!found) {
    return CliStatus{"not_installed", std::nullopt,
                     "Install Codex from https://github.com/openai/codex or `brew install openai/tap/codex`.",
                     std::nullopt};
  }
  const std::string& path = *found;
  if (!context.home) return needs_auth(path, "Auth file missing. Run `codex login`.");
  const fs::path auth_file = *context.home / ".codex" / "auth.json";
  if (!path_exists(auth_file)) return needs_auth(path, "Please sign in. Run `codex login` in a terminal.");
  auto text = read_utf8_file(auth_file);
  if (!text.ok()) return needs_auth(path, "Couldn't read auth.json. Run `codex logout && codex login`.");
  auto parsed = parse_json_text(text.value());
  if (!parsed.ok()) return needs_auth(path, "auth.json corrupt. Run `codex logout && codex login`.");
  // Stays null when there is no "tokens" member; string_member and expiry_of both accept that and
  // return nothing.
  nlohmann::json tokens;
  if (parsed.value().is_object() && parsed.value().contains("tokens")) tokens = parsed.value()["tokens"];
  const std::string* access = string_member(tokens, "access_token");
  if (!access || access->empty()) return needs_auth(path, "No access token. Run `codex login`.");
  std::optional<int64_t> expiry = expiry_of(tokens);
  // Without a clock the time counts as 0, and a negative time is raised to 0 below.
  int64_t now = context.now_seconds ? context.now_seconds() : 0;
  if (now < 0) now = 0;
  // A token that runs out within the next half minute counts as expired already.
  if (expiry && *expiry > 0 && *expiry < now + 30) {
    // With now at 1000, an expiry of 1029 lands here and 1030 is still ready. Zero, negative or
    // absent expiries are not treated as expired.
    return needs_auth(path, "Codex token expired. Run `codex logout && codex login`.", expiry);
  }
  return CliStatus{"ready", path, std::nullopt, expiry};
}

}  // namespace

nlohmann::ordered_json cli_status_json(const CliStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = status.status;
  out["binary_path"] = text_or_null(status.binary_path);
  out["auth_hint"] = text_or_null(status.auth_hint);
  out["expires_at"] = status.expires_at ? nlohmann::ordered_json(*status.expires_at) : nullptr;
  return out;
}

CliSearch shipped_cli_search() {
  CliSearch search;
  const char* path = std::getenv("PATH");
  // A PATH that is not valid UTF-8 is treated as unset; the fixed and home directories are still
  // searched.
  if (path && is_valid_utf8(path)) search.path_env = std::string(path);
  return search;
}

// The order is the precedence: PATH first, then the fixed directories, then those under home. A
// directory already listed keeps its earlier place.
std::string executable_search_list(const CliSearch& search, const std::optional<fs::path>& home) {
  std::string list = search.path_env.value_or("");
  for (const auto& dir : search.fixed_dirs) add_entry(list, dir);
  if (home && is_valid_utf8(home->string())) {
    for (const char* relative : {".local/bin", ".opencode/bin", ".cargo/bin", ".npm-global/bin"}) {
      add_entry(list, home->string() + "/" + relative);
    }
  }
  return list;
}

// Returns the first match in list order as directory plus name. The list is built anew on each
// call, so a newly installed tool is found the next time.
std::optional<std::string> find_executable(const std::string& name, const CliSearch& search,
                                           const std::optional<fs::path>& home) {
  const std::string list = executable_search_list(search, home);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    // Advanced before the empty-entry check, as the continue would otherwise repeat the same entry
    // forever.
    start = end + 1;
    if (entry.empty()) continue;
    fs::path candidate = fs::path(entry) / name;
    if (names_regular_file(candidate)) return candidate.string();
  }
  return std::nullopt;
}

// One existing marker is enough, and its contents are not read, so ready here says nothing about
// whether the sign-in is still valid and expires_at stays none. With no home directory, an
// installed tool is reported as needs_auth.
CliStatus file_auth_cli_status(const std::string& name, const std::vector<std::string>& markers,
                               const std::string& install_hint, const std::string& sign_in_hint,
                               const CliSearch& search, const std::optional<fs::path>& home) {
  auto found = find_executable(name, search, home);
  if (!found) return CliStatus{"not_installed", std::nullopt, install_hint, std::nullopt};
  if (home) {
    for (const auto& marker : markers) {
      if (path_exists(*home / marker)) return CliStatus{"ready", *found, std::nullopt, std::nullopt};
    }
  }
  return CliStatus{"needs_auth", *found, sign_in_hint, std::nullopt};
}

// Members appear in the order they are assigned here, because ordered_json keeps insertion order.
nlohmann::ordered_json orvex_cli_status(const AiContext& context, const CliSearch& search) {
  const auto& home = context.home;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["claude"] = cli_status_json(file_auth_cli_status(
      "claude", {".claude/.credentials.json"},
      "Install Claude Code from https://docs.anthropic.com/en/docs/claude-code or "
      "`brew install anthropic/tap/claude-code`.",
      "Please sign in. Run `claude /login` in a terminal.", search, home));
  out["codex"] = cli_status_json(codex_status(context, search));
  // Either marker will do, so a Google Cloud SDK configuration folder alone also counts as signed
  // in.
  out["gemini"] = cli_status_json(file_auth_cli_status(
      "gemini", {".gemini/credentials.json", ".config/google-cloud-sdk"},
      "Install Gemini CLI from https://github.com/google-gemini/gemini-cli or `brew install gemini-cli`.",
      "Please sign in. Run `gemini auth login`.", search, home));
  out["opencode"] = cli_status_json(file_auth_cli_status(
      "opencode", {".local/share/opencode/auth.json"},
      "Install OpenCode from https://opencode.ai or `brew install sst/tap/opencode`.",
      "Please sign in. Run `opencode providers login`.", search, home));
  // Looks for the gh binary and its hosts file; whether the Copilot extension is installed is not
  // checked.
  out["copilot"] = cli_status_json(file_auth_cli_status(
      "gh", {".config/gh/hosts.yml"},
      "Install GitHub CLI: `brew install gh`. Then `gh extension install github/gh-copilot`.",
      "Please sign in. Run `gh auth login`.", search, home));
  // Ollama needs no sign-in: found means ready.
  auto ollama = find_executable("ollama", search, home);
  out["ollama"] = cli_status_json(
      ollama ? CliStatus{"ready", *ollama, std::nullopt, std::nullopt}
             : CliStatus{"not_installed", std::nullopt,
                         "Install Ollama from https://ollama.com. No sign-in required — models run locally.",
                         std::nullopt});
  return out;
}

}  // namespace orvex
