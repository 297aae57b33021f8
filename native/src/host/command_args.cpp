/*
 * Reads typed arguments from one page call and keeps the first failure. Getters for required
 * values go through present, while optional_text uses lookup directly because absence is allowed
 * there. A failed getter returns an empty, false or zero value that looks like a real one, so a
 * command must check failed() before acting on what it read.
 */
#include "host/command_args.h"

#include <limits>

namespace orvex {

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` of command `" + std::string(command) + "`: " +
         std::string(reason);
}

const nlohmann::json* CallArgs::lookup(std::string_view key) const {
  // A payload that is not an object (or raw bytes) has no keys at all.
  if (call_.raw_body || !call_.args.is_object()) return nullptr;
  auto found = call_.args.find(key);
  if (found == call_.args.end()) return nullptr;
  // Points into the call's own JSON, so it is valid only while the PageCall lives and is
  // unchanged.
  return &*found;
}

void CallArgs::fail_with(std::string_view key, std::string_view reason) {
  // A later failure never replaces the stored one.
  if (!error_) error_ = argument_error_text(call_.command, key, reason);
}

const nlohmann::json* CallArgs::present(std::string_view key) {
  if (failed()) return nullptr;
  const nlohmann::json* value = lookup(key);
  if (!value) {
    fail_with(key, "missing required key");
    return nullptr;
  }
  if (value->is_null()) {
    fail_with(key, "null where a value is required");
    return nullptr;
  }
  return value;
}

std::string CallArgs::text(std::string_view key) {
  const nlohmann::json* value = present(key);
  if (!value) return {};
  if (!value->is_string()) {
    fail_with(key, "expected a string");
    return {};
  }
  return value->get<std::string>();
}

std::optional<std::string> CallArgs::optional_text(std::string_view key) {
  if (failed()) return std::nullopt;
  const nlohmann::json* value = lookup(key);
  if (!value || value->is_null()) return std::nullopt;
  // Absent and null both mean no value, but a wrong type such as a number is still an error.
  if (!value->is_string()) {
    fail_with(key, "expected a string or null");
    return std::nullopt;
  }
  return value->get<std::string>();
}

bool CallArgs::boolean(std::string_view key) {
  const nlohmann::json* value = present(key);
  if (!value) return false;
  if (!value->is_boolean()) {
    fail_with(key, "expected true or false");
    return false;
  }
  return value->get<bool>();
}

uint16_t CallArgs::u16(std::string_view key) {
  const nlohmann::json* value = present(key);
  if (!value) return 0;
  // The unsigned test comes first because is_number_integer is true for unsigned values too.
  // Reading at 64 bits before the range check keeps 70000 from wrapping to 4464; it drops through
  // to the shared error below. A float such as 3030.0 matches neither branch and is refused.
  if (value->is_number_unsigned()) {
    auto number = value->get<uint64_t>();
    if (number <= std::numeric_limits<uint16_t>::max()) return static_cast<uint16_t>(number);
  } else if (value->is_number_integer()) {
    auto number = value->get<int64_t>();
    if (number >= 0 && number <= std::numeric_limits<uint16_t>::max()) return static_cast<uint16_t>(number);
  }
  fail_with(key, "expected an integer from 0 to 65535");
  return 0;
}

std::vector<std::string> CallArgs::texts(std::string_view key) {
  const nlohmann::json* value = present(key);
  if (!value) return {};
  std::vector<std::string> items;
  if (value->is_array()) {
    for (const auto& element : *value) {
      if (!element.is_string()) {
        // One bad element discards the whole list. An empty array also returns an empty list, but
        // without recording an error.
        fail_with(key, "expected an array of strings");
        return {};
      }
      items.push_back(element.get<std::string>());
    }
    return items;
  }
  fail_with(key, "expected an array of strings");
  return {};
}

}  // namespace orvex
