#pragma once
// One instance per user: ~/.orvex/orvexline.lock holds the process id of the
// running instance. A start that finds a live process under that id ends.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace orvex {

std::filesystem::path instance_lock_path(const std::optional<std::filesystem::path>& home);

// The stored id: white space trimmed, an optional single sign, ASCII digits,
// within the signed 32-bit range; anything else gives none.
std::optional<int32_t> parse_lock_pid(std::string_view text);

// Whether another process runs under this id: /proc/<pid> exists. Zero,
// negative ids and our own id count as no other process.
bool other_process_running(int32_t pid);

// True when another instance is running; otherwise the file now holds our id
// (as far as it could be written).
bool acquire_instance_lock_at(const std::filesystem::path& lock_path,
                              const std::function<bool(int32_t)>& is_running = other_process_running);
bool acquire_instance_lock();

// The exit path: deletes the lock file; a failure is ignored.
void release_instance_lock();

}  // namespace orvex
