/*
 * Reads and updates a small JSON settings file, going back to disk on each call and keeping
 * nothing in memory. Reader and setter both get the path from own_config_path, which also creates
 * the folder. They differ on malformed content: the reader reports it, while the setter starts
 * again from an empty object.
 */
#include "host/own_settings.h"

#include <system_error>

#include "common/json_depth.h"
#include "common/private_files.h"
#include "common/text_file.h"

namespace orvex {
Result<std::filesystem::path> own_config_path(const std::optional<std::filesystem::path>& home) {
  if (!home) return Error{"no home dir"};
  auto folder = *home / ".orvexline";
  std::error_code error;
  create_private_directories(folder, error);
  if (error) return Error{error.message()};
  return folder / "config.json";
}

Result<nlohmann::json> orvex_read_config(const std::optional<std::filesystem::path>& home) {
  auto path = own_config_path(home);
  if (!path.ok()) return Error{path.error()};
  if (!path_exists(path.value())) return nlohmann::json::object();
  auto text = read_utf8_file(path.value());
  if (!text.ok()) return Error{text.error()};
  if (auto too_deep = json_nesting_error(text.value())) return Error{*too_deep};
  try {
    return nlohmann::json::parse(text.value());
  } catch (const nlohmann::json::exception& error) {
    return Error{error.what()};
  }
}

Status orvex_set_config_bool(const std::optional<std::filesystem::path>& home, const std::string& key, bool value) {
  auto path = own_config_path(home);
  if (!path.ok()) return Error{path.error()};
  nlohmann::json settings = nlohmann::json::object();
  if (path_exists(path.value())) {
    auto text = read_utf8_file(path.value());
    // Returning here keeps a file that could not be read from being overwritten with a single key.
    if (!text.ok()) return Error{text.error()};
    // Content that is not a JSON object is dropped: the file holds switches only.
    // A document too deep to write back counts as not JSON.
    if (!json_nesting_error(text.value())) {
      auto parsed = nlohmann::json::parse(text.value(), nullptr, false);
      if (!parsed.is_discarded() && parsed.is_object()) settings = std::move(parsed);
    }
  }
  // Other keys survive: setting b to false in {"a":true} gives {"a":true,"b":false}.
  settings[key] = value;
  std::string serialised;
  // dump throws on invalid UTF-8, for example in the key; serialising before the write leaves the
  // file untouched then.
  try {
    serialised = settings.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return Error{error.what()};
  }
  return write_file_in_place(path.value(), serialised);
}

}  // namespace orvex
