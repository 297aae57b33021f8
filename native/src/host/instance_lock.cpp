#include "host/instance_lock.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "common/home_dir.h"
#include "common/text_file.h"

namespace orvex {

std::filesystem::path instance_lock_path(const std::optional<std::filesystem::path>& home) {
  if (!home) return "/tmp/orvexline.lock";
  return *home / ".orvex" / "orvexline.lock";
}

std::optional<int32_t> parse_lock_pid(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

bool other_process_running(int32_t pid) {
  if (pid <= 0 || pid == static_cast<int32_t>(::getpid())) return false;
  return path_exists("/proc/" + std::to_string(pid));
}

bool acquire_instance_lock_at(const std::filesystem::path& lock_path, const std::function<bool(int32_t)>& is_running) {
  std::error_code ignored;
  std::filesystem::create_directories(lock_path.parent_path(), ignored);
  if (path_exists(lock_path)) {
    auto text = read_utf8_file(lock_path);
    if (text.ok()) {
      auto pid = parse_lock_pid(text.value());
      if (pid && is_running(*pid)) return true;
    }
  }
  // Best effort: a lock that cannot be written does not keep the program from starting.
  (void)write_file_in_place(lock_path, std::to_string(::getpid()));
  return false;
}

bool acquire_instance_lock() { return acquire_instance_lock_at(instance_lock_path(user_home_dir())); }

void release_instance_lock() {
  std::error_code ignored;
  std::filesystem::remove(instance_lock_path(user_home_dir()), ignored);
}

}  // namespace orvex
