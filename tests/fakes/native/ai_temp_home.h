/*
 * Creates a uniquely named directory under /tmp and deletes the whole tree when the object goes
 * out of scope. In between, tests write files and inspect them by paths relative to that
 * directory. Copying is disabled because two owners would each delete the same tree.
 */
#pragma once
// A temporary home directory for the AI tool tests, removed at the end.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace orvex::fakes {

struct TempHome {
  std::filesystem::path path;

  TempHome() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/orvex-home-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::filesystem::path operator/(const std::string& relative) const { return path / relative; }

  // Writes the bytes at the relative path, creating folders; returns the path.
  std::filesystem::path write(const std::string& relative, const std::string& bytes, mode_t mode = 0644) const {
    auto target = path / relative;
    std::filesystem::create_directories(target.parent_path());
    {
      // The inner block closes the file before its mode is set. The separate chmod gives the exact
      // mode, which the umask would otherwise reduce.
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    ::chmod(target.c_str(), mode);
    return target;
  }
  // A missing file reads as an empty string; use exists to tell the two apart.
  std::string read(const std::string& relative) const {
    std::ifstream in(path / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& relative) const {
    std::error_code ignored;
    // The link itself is examined, so a symlink with a missing target still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path / relative, ignored));
  }
  mode_t mode(const std::string& relative) const {
    struct stat info {};
    ::stat((path / relative).c_str(), &info);
    // The mask drops the file type and keeps the permission and special bits: 0100644 becomes
    // 0644.
    return info.st_mode & 07777;
  }
};

}  // namespace orvex::fakes
