#pragma once
// A command body's outcome: its value, or the text the page shows for what went wrong.

#include <string>
#include <utility>
#include <variant>

namespace orvex {

struct Error {
  std::string text;
};

struct Unit {};

template <class T>
struct Result {
  std::variant<T, Error> outcome;

  Result(T value) : outcome(std::move(value)) {}
  Result(Error error) : outcome(std::move(error)) {}

  bool ok() const { return outcome.index() == 0; }
  const T& value() const { return std::get<0>(outcome); }
  T& value() { return std::get<0>(outcome); }
  const std::string& error() const { return std::get<1>(outcome).text; }
};

using Status = Result<Unit>;

inline Status success() { return Unit{}; }
inline Error fail(std::string text) { return Error{std::move(text)}; }

}  // namespace orvex
