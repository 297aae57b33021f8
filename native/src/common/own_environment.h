#pragma once
// Variables the program puts in its own environment only for the processes
// the web engine starts from it, which inherit that environment whole. The
// programs it starts for the user (the companion server and the shells it
// runs, terminals, opened files) get the environment without them, so a
// tuning meant for our engine never reaches the user's own programs.

#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// Sets `name` to `value` unless the user's environment already has it; a
// value of the user's is left as it is and passed on like any other. Call it
// before any other thread starts: the environment is not guarded.
void set_own_environment_variable(const std::string& name, const std::string& value);

// The names this program set itself.
std::vector<std::string> own_environment_names();

// Whether a "NAME=value" entry is one of `name`.
bool entry_is_named(std::string_view entry, std::string_view name);

// The process environment as "NAME=value" entries, without the variables
// this program set itself.
std::vector<std::string> child_environment();

}  // namespace orvex
