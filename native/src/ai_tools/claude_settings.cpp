/*
 * Reads and edits the user's Claude Code settings file. The three setters only supply a small edit
 * function; edit_settings does the rest in a fixed order: load and validate, back up, edit in
 * memory, serialise, write. An error before the last step leaves the settings file as it was. Each
 * call starts from the file's current contents, as nothing is cached between calls.
 */
#include "ai_tools/claude_settings.h"

#include <filesystem>
#include <functional>
#include <system_error>

#include "ai_tools/ai_json.h"
#include "common/private_files.h"
#include "common/text_file.h"
#include "common/time_text.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path settings_path(const fs::path& home) { return home / ".claude" / "settings.json"; }

// Keeps the file as it was before the day's first change; failures are ignored.
void take_daily_backup(const fs::path& home, const fs::path& settings, int64_t now_seconds) {
  // Shared by both calls and never looked at: a failed backup does not stop the edit.
  std::error_code ignored;
  const fs::path folder = home / ".claude" / "backups";
  create_private_directories(folder, ignored);
  // The first ten characters are the date, so all changes of one day map to the same backup name.
  const std::string day = iso8601_from_unix_seconds(now_seconds).substr(0, 10);
  // copy_options::none refuses an existing target: a day's backup is never replaced.
  fs::copy_file(settings, folder / ("settings." + day + ".json"), fs::copy_options::none, ignored);
}

// The shared load, backup, edit and write of the three writers.
Status edit_settings(const AiContext& context, const std::function<void(json&)>& edit) {
  if (!context.home) return Error{"no home dir"};
  const fs::path home = *context.home;
  std::error_code error;
  // Done first so that a setting can be stored even when the tool has not created its folder yet.
  create_private_directories(home / ".claude", error);
  if (error) return Error{error.message()};

  const fs::path path = settings_path(home);
  json settings = json::object();
  const bool existed = path_exists(path);
  if (existed) {
    auto text = read_utf8_file(path);
    if (!text.ok()) return Error{text.error()};
    // A file with nothing but white space is treated like a missing one and starts from {}.
    if (!trim_white_space(text.value()).empty()) {
      auto parsed = parse_json_text(text.value());
      if (!parsed.ok()) {
        return Error{"refusing to write: ~/.claude/settings.json is not valid JSON (" + parsed.error() +
                     "). Fix or remove the file first."};
      }
      if (!parsed.value().is_object()) return Error{"~/.claude/settings.json is not a JSON object"};
      settings = std::move(parsed.value());
    }
  }
  // Placed after validation, so a file that does not parse never takes the day's backup slot, and
  // before the write, while the old contents are still on disk.
  if (existed) take_daily_backup(home, path, context.now_seconds());

  edit(settings);

  std::string serialised;
  // dump throws on text that is not valid UTF-8, which a caller's key or value could bring in.
  // Serialising fully before the write keeps such a failure away from the file.
  try {
    serialised = settings.dump(2) + "\n";
  } catch (const std::exception& failure) {
    return Error{json_error_message(failure)};
  }
  return write_file_in_place(path, serialised);
}

}  // namespace

Result<json> claude_read_settings(const AiContext& context) {
  if (!context.home) return Error{"no home dir"};
  const fs::path path = settings_path(*context.home);
  if (!path_exists(path)) return json::object();
  auto text = read_utf8_file(path);
  if (!text.ok()) return Error{text.error()};
  // Returns whatever JSON value the file holds; the demand for an object applies only to edits.
  return parse_json_text(text.value());
}

Status claude_set_top_string(const AiContext& context, const std::string& key, const std::optional<std::string>& value) {
  if (key.empty()) return Error{"empty key"};
  return edit_settings(context, [&](json& settings) {
    if (value) {
      settings[key] = *value;
    } else {
      settings.erase(key);
    }
  });
}

Status claude_set_attribution(const AiContext& context, bool hide) {
  return edit_settings(context, [&](json& settings) {
    if (hide) {
      settings["attribution"] = json{{"commit", ""}, {"pr", ""}};
    } else {
      settings.erase("attribution");
    }
  });
}

Status claude_set_env(const AiContext& context, const std::string& key, const std::optional<std::string>& value) {
  if (key.empty()) return Error{"empty env key"};
  return edit_settings(context, [&](json& settings) {
    // operator[] creates a null member when "env" is absent, and the next line turns null or any
    // other non-object into {}. Removing a variable from an absent block therefore creates {},
    // erases nothing and drops the block again at the end.
    json& env = settings["env"];
    if (!env.is_object()) env = json::object();
    if (value) {
      env[key] = *value;
    } else {
      env.erase(key);
    }
    if (env.empty()) settings.erase("env");
  });
}

}  // namespace orvex
