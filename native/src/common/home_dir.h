#pragma once

#include <filesystem>
#include <optional>

namespace orvex {

// The user's home directory, looked up at each use: $HOME when set and not
// empty, otherwise the home of the password-database entry of our user.
std::optional<std::filesystem::path> user_home_dir();

}  // namespace orvex
