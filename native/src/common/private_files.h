#pragma once
// Files and folders that may hold what other users of the machine must not
// read (settings with keys, tokens, the instance lock, logs): folders the
// program creates are 0700, files it creates 0600, and a symbolic link in a
// file's place is refused (a shared folder such as /tmp is anyone's to plant
// one in).

#include <filesystem>
#include <string>
#include <system_error>

namespace orvex {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates the folder and every missing ancestor, each new one 0700; folders
// that exist keep their mode. `error` is set when the folder does not exist
// afterwards.
void create_private_directories(const std::filesystem::path& folder, std::error_code& error);

// `bytes` random bytes from the kernel as lower-case hex digits.
std::string random_hex(size_t bytes);

}  // namespace orvex
