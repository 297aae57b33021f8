#pragma once
// Test support for terminal sessions: an application handle that records the
// events it is given, and counts of what the process holds.

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_handle.h"

namespace orvex::testing_support {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class EventLog {
 public:
  AppHandle app() {
    AppHandle handle;
    handle.emit = [this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload});
      changed_.notify_all();
    };
    handle.state = std::make_shared<StateRegistry>();
    return handle;
  }

  std::vector<RecordedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Output pieces of one session, in order.
  std::vector<std::string> pieces(const std::string& id) {
    std::vector<std::string> found;
    for (const auto& event : events()) {
      if (event.name != "pty-output") continue;
      auto payload = nlohmann::json::parse(event.payload);
      if (payload["sessionId"] == id) found.push_back(payload["data"].get<std::string>());
    }
    return found;
  }

  std::string output(const std::string& id) {
    std::string text;
    for (const auto& piece : pieces(id)) text += piece;
    return text;
  }

  int exits(const std::string& id) {
    int count = 0;
    for (const auto& event : events()) {
      if (event.name == "pty-exit" && nlohmann::json::parse(event.payload)["sessionId"] == id) ++count;
    }
    return count;
  }

  // Waits until the condition holds; false after the time limit.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

  // Waits for a marker in the session's output after `from` bytes of it;
  // returns the text from the marker's start up to its " END".
  std::optional<std::string> wait_for_answer(const std::string& id, const std::string& marker, size_t from = 0) {
    std::optional<std::string> answer;
    wait_until([&] {
      std::string text = output(id);
      size_t at = text.find(marker, from);
      if (at == std::string::npos) return false;
      size_t end = text.find(" END", at);
      if (end == std::string::npos) return false;
      answer = text.substr(at, end - at);
      return true;
    });
    return answer;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

inline size_t count_entries(const char* dir_path) {
  size_t count = 0;
  if (DIR* dir = opendir(dir_path)) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// Open descriptors (the listing's own one included, always the same).
inline size_t open_descriptors() { return count_entries("/proc/self/fd"); }
inline size_t live_threads() { return count_entries("/proc/self/task"); }

// Children of every thread of this process, zombies included.
inline size_t child_processes() {
  size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    std::string pid;
    while (children >> pid) ++count;
  }
  return count;
}

// Polls a condition on the process itself until it holds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The process is gone and reaped (a zombie would still answer).
inline bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Ended: gone, or a zombie left for whoever adopted it to reap.
inline bool process_ended(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(stat_file, stat)) return true;
  size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end + 1, 3, " Z ") == 0;
}

// A private temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-pty-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "temporary folder");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

inline std::string probe_shell_path() { return std::string(ORVEX_BUILD_DIR) + "/test-helpers/pty_probe_shell"; }

}  // namespace orvex::testing_support
