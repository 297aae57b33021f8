#include "host/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "common/home_dir.h"
#include "common/private_files.h"
#include "common/text_file.h"

namespace orvex {

namespace fs = std::filesystem;

fs::path instance_lock_path(const std::optional<fs::path>& home) {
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

bool other_instance_running(int32_t pid) {
  if (!other_process_running(pid)) return false;
  // A process we may not look at (another user's, pid 1) is not ours either.
  std::error_code error;
  fs::path theirs = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return false;
  fs::path ours = fs::read_symlink("/proc/self/exe", error);
  return !error && theirs == ours;
}

namespace {

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || text.size() > 4096) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Whether the open file is still the one the path names: a lock taken on a
// file that its holder deleted on the way out locks nothing.
bool still_at_path(int fd, const fs::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

}  // namespace

LockAttempt acquire_instance_lock_at(const fs::path& lock_path, const std::function<bool(int32_t)>& is_running) {
  LockAttempt attempt;
  std::error_code ignored;
  create_private_directories(lock_path.parent_path(), ignored);
  for (int tries = 0; tries < 8; ++tries) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    // Best effort: a place where no lock can be kept does not stop the program.
    if (fd < 0) return attempt;
    struct stat info {};
    // Someone else's file in a shared folder is not our lock.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid() || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return attempt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      bool busy = errno == EWOULDBLOCK;
      std::string text = read_all(fd);
      ::close(fd);
      if (!busy) return attempt;
      attempt.other_running = true;
      auto pid = parse_lock_pid(text);
      attempt.other_pid = pid && *pid > 0 ? *pid : 0;
      return attempt;
    }
    if (!still_at_path(fd, lock_path)) {
      ::close(fd);
      continue;
    }
    // Locked: a live instance of this program that named itself here without
    // the lock (an older build) still counts; any other id is stale.
    auto pid = parse_lock_pid(read_all(fd));
    if (pid && is_running(*pid)) {
      ::close(fd);
      attempt.other_running = true;
      attempt.other_pid = *pid;
      return attempt;
    }
    std::string own = std::to_string(::getpid());
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) (void)write_all(fd, own);
    attempt.held = HeldLock{fd, lock_path};
    return attempt;
  }
  return attempt;
}

void release_held_lock(HeldLock& lock) {
  if (lock.fd < 0) return;
  // Deleted while held, and only while the path still names our file.
  if (still_at_path(lock.fd, lock.path)) {
    std::error_code ignored;
    fs::remove(lock.path, ignored);
  }
  ::close(lock.fd);
  lock.fd = -1;
}

std::string deferral_notice(const LockAttempt& attempt) {
  std::string notice = "OrvexLine is already running";
  if (attempt.other_pid > 0) notice += " (process " + std::to_string(attempt.other_pid) + ")";
  return notice + "; this start ends without opening a window.\n";
}

namespace {
std::mutex g_lock_mutex;
HeldLock g_lock;
}  // namespace

bool acquire_instance_lock() {
  LockAttempt attempt = acquire_instance_lock_at(instance_lock_path(user_home_dir()));
  if (attempt.other_running) {
    std::string notice = deferral_notice(attempt);
    (void)write_all(STDERR_FILENO, notice);
    return true;
  }
  std::lock_guard lock(g_lock_mutex);
  g_lock = attempt.held;
  return false;
}

void release_instance_lock() {
  std::lock_guard lock(g_lock_mutex);
  release_held_lock(g_lock);
}

}  // namespace orvex
