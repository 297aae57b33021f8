/*
 * Creates folders with owner-only access and produces random hex text.
 */
#include "common/private_files.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <vector>

namespace orvex {

void create_private_directories(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (folder.empty()) return;
  std::vector<std::filesystem::path> missing;
  for (auto at = folder; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) break;
    missing.push_back(at);
    // The root is its own parent, so without this the walk would never end.
    if (at == at.parent_path()) break;
  }
  // The list was gathered from the deepest folder upwards, so it is created in reverse, parents
  // first. EEXIST is accepted because another process may have made the folder meanwhile.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      error = std::error_code(errno, std::generic_category());
      return;
    }
  }
  // This last check decides the outcome: an existing file at the path got past the steps above and
  // is refused here.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    error = std::error_code(errno, std::generic_category());
  } else if (!S_ISDIR(info.st_mode)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop goes on from what is filled.
  while (filled < raw.size()) {
    ssize_t got = ::getrandom(raw.data() + filled, raw.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    filled += static_cast<size_t>(got);
  }
  if (filled < raw.size()) {
    std::random_device device;
    for (size_t i = filled; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(device());
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  // High half first: the byte 0x3f becomes "3f".
  for (unsigned char b : raw) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

}  // namespace orvex
