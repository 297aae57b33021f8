#pragma once
// Argument decoding for page calls. Each argument is read from the call's JSON
// object by its key and converted to its kind; the first one that fails is
// remembered and later ones are not looked at, so the error names the first
// failing argument in the order a command reads them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_handle.h"
#include "common/result.h"

namespace orvex {

// The text a call is rejected with when an argument cannot be obtained.
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason);

class CallArgs {
 public:
  explicit CallArgs(const PageCall& call) : call_(call) {}

  // Kinds of the command table.
  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  bool boolean(std::string_view key);
  uint16_t u16(std::string_view key);
  std::vector<std::string> texts(std::string_view key);

  // Any other kind: `convert` turns the present JSON value into T, or answers
  // why it cannot (the reason goes into the argument error).
  template <class T>
  T custom(std::string_view key, const std::function<Result<T>(const nlohmann::json&)>& convert) {
    const nlohmann::json* value = present(key);
    if (!value) return T{};
    Result<T> converted = convert(*value);
    if (!converted.ok()) {
      fail_with(key, converted.error());
      return T{};
    }
    return std::move(converted.value());
  }

  // A managed state object, looked up by its type.
  template <class T>
  std::shared_ptr<T> state(const AppHandle& app, std::string_view type_name) {
    if (failed()) return nullptr;
    std::shared_ptr<T> object = app.state ? app.state->get<T>() : nullptr;
    if (!object) fail_with(type_name, "state is not managed");
    return object;
  }

  bool failed() const { return error_.has_value(); }
  explicit operator bool() const { return !failed(); }
  // The first argument error (only meaningful when failed()).
  Error error() const { return Error{error_.value_or("")}; }
  const std::string& command() const { return call_.command; }

 private:
  // The value under key, or null after recording why it cannot be had
  // (an earlier failure, an absent key or a null value).
  const nlohmann::json* present(std::string_view key);
  const nlohmann::json* lookup(std::string_view key) const;
  void fail_with(std::string_view key, std::string_view reason);

  const PageCall& call_;
  std::optional<std::string> error_;
};

}  // namespace orvex
