#pragma once
// The crash log: every fatal error of any thread appends one entry to
// ~/.orvex/crash.log (or /tmp/orvex-crash.log without a home directory) and
// echoes it to standard error.
//
// Thread bodies of workers and readers run inside `run_guarded` (or are wrapped
// with `guard_thread_body`): an exception that escapes them is recorded and ends
// that thread's work; the process goes on. Anything that escapes elsewhere
// (std::terminate) and fatal signals are recorded and then end the process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace orvex {

struct Fault {
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;
  std::optional<std::string> message;
};

// A broken invariant. Thrown by `panic`; it remembers where it was raised and
// the backtrace at that point.
class Panic : public std::runtime_error {
 public:
  Panic(std::string message, std::source_location where);
  const std::source_location& where() const { return where_; }
  const std::string& backtrace() const { return backtrace_; }

 private:
  std::source_location where_;
  std::string backtrace_;
};

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// The log's place for this home directory.
std::filesystem::path crash_log_path(const std::optional<std::filesystem::path>& home);

// One entry, character for character: an empty line, the time line, the fault,
// an empty line, "backtrace:" and the backtrace.
std::string crash_entry(const Fault& fault, int64_t unix_seconds, std::string_view backtrace);

// The backtrace of the calling thread, one numbered frame per line.
std::string capture_backtrace(int skip_frames = 0);

// Appends the entry to the log at `log_path` (creating its folder) and writes it
// with one further line feed to standard error. Never fails.
void record_fault_at(const std::filesystem::path& log_path, const Fault& fault, int64_t unix_seconds,
                     std::string_view backtrace);

// The handler: resolves the path from the user's home, reads the clock and
// records the fault with the given backtrace (captured here when empty).
void crash_log_hook(const Fault& fault, std::string backtrace = {});

// Installs the process-wide handlers (std::terminate and fatal signals).
// Called first thing at start-up.
void install_crash_handler();

// Runs the body; an exception that escapes it is recorded as a fault. Returns
// whether the body finished normally.
bool run_guarded(std::string_view what, const std::function<void()>& body,
                 std::source_location where = std::source_location::current());

// Wraps a thread body so that a fault in it is recorded and ends only that thread.
template <class Body>
auto guard_thread_body(Body body, std::source_location where = std::source_location::current()) {
  return [body = std::move(body), where]() mutable { run_guarded("thread", [&] { body(); }, where); };
}

}  // namespace orvex
