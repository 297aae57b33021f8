#pragma once
// One instance per user: ~/.orvex/orvexline.lock holds the process id of the
// running instance, which keeps an exclusive lock on the file for its whole
// life. A start that cannot take the lock, or that finds the id of another
// live process of this program in the file, ends and says so.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

std::filesystem::path instance_lock_path(const std::optional<std::filesystem::path>& home);

// The stored id: white space trimmed, an optional single sign, ASCII digits,
// within the signed 32-bit range; anything else gives none.
std::optional<int32_t> parse_lock_pid(std::string_view text);

// Whether another process runs under this id: /proc/<pid> exists. Zero,
// negative ids and our own id count as no other process.
bool other_process_running(int32_t pid);

// Whether the id names another live process of this very program (its
// /proc/<pid>/exe is ours). A reused id, pid 1 or another user's process is not.
bool other_instance_running(int32_t pid);

// The lock file this process holds; -1 when it holds none.
struct HeldLock {
  int fd = -1;
  std::filesystem::path path;
};

struct LockAttempt {
  bool other_running = false;
  // The running instance's id when it is known (0 otherwise).
  int32_t other_pid = 0;
  // When no other instance runs: the lock, held until released.
  HeldLock held;
};

// Takes the lock at the path: creates the file (0600, in folders made 0700, a
// symbolic link refused), locks it without waiting and writes our id. Another
// instance runs when the lock is held elsewhere or the file names a process
// that `is_running` confirms. A place that cannot be locked at all does not
// keep the program from starting.
LockAttempt acquire_instance_lock_at(const std::filesystem::path& lock_path,
                                     const std::function<bool(int32_t)>& is_running = other_instance_running);
// Deletes the file while still holding it, then lets go. Safe to call twice.
void release_held_lock(HeldLock& lock);

// What a start that defers to a running instance writes on standard error.
std::string deferral_notice(const LockAttempt& attempt);

// The program's own lock: true when another instance is running (the notice
// is then on standard error); otherwise the lock is held until the exit path.
bool acquire_instance_lock();
// The exit path: deletes the lock file and lets go of it; a failure is ignored.
void release_instance_lock();

}  // namespace orvex
