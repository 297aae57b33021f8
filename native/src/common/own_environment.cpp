/*
 * Remembers which environment variables the program added itself and leaves them out of the
 * environment copied for child programs. The list of names is filled only when a variable was
 * really set, so the user's own values stay in the copy.
 */
#include "common/own_environment.h"

#include <algorithm>
#include <cstdlib>

extern char** environ;

namespace orvex {
namespace {

std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

bool names_own_variable(std::string_view entry) {
  return std::any_of(own_names().begin(), own_names().end(),
                     [&](const std::string& name) { return entry_is_named(entry, name); });
}

}  // namespace

// The '=' check makes the match exact: "PATH=/bin" is named PATH, but "PATHEXT=x" is not.
bool entry_is_named(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

void set_own_environment_variable(const std::string& name, const std::string& value) {
  if (std::getenv(name.c_str())) return;
  if (::setenv(name.c_str(), value.c_str(), 0) == 0) own_names().push_back(name);
}

std::vector<std::string> own_environment_names() { return own_names(); }

std::vector<std::string> child_environment() {
  std::vector<std::string> entries;
  // environ itself can be null, for instance after clearenv().
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!names_own_variable(*entry)) entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace orvex
