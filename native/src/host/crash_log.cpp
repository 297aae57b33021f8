#include "host/crash_log.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "common/home_dir.h"
#include "common/private_files.h"
#include "common/text_file.h"
#include "common/thread_start.h"
#include "common/time_text.h"

namespace orvex {
namespace {

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

Fault fault_from(const std::source_location& where, std::optional<std::string> message) {
  return Fault{where.file_name(), where.line(), where.column(), std::move(message)};
}

// The function that a return address of a backtrace lies in. The address
// is that of the next instruction, one past the end of a function that ends
// in a call that does not return; the byte before it is the call itself.
std::string function_of_return_address(void* address) {
  Dl_info info{};
  if (::dladdr(static_cast<char*>(address) - 1, &info) && info.dli_sname) return demangled(info.dli_sname);
  return {};
}

// The function that threw, when the stack still holds it: an exception that
// no handler takes ends the program from inside the throw, before the stack
// is unwound. The library's throw helpers are passed over for their caller.
std::optional<std::string> throwing_function() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  int at = 0;
  while (at < count && function_of_return_address(frames[at]) != "__cxa_throw") ++at;
  for (++at; at < count; ++at) {
    std::string name = function_of_return_address(frames[at]);
    if (name.rfind("std::__throw_", 0) == 0) continue;
    if (!name.empty()) return name;
    // A function of internal linkage has no exported name; its place in the
    // file still leads to the source line.
    Dl_info info{};
    if (!::dladdr(frames[at], &info) || !info.dli_fname) return std::nullopt;
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%zx",
                  static_cast<size_t>(static_cast<char*>(frames[at]) - static_cast<char*>(info.dli_fbase)));
    return std::string(info.dli_fname) + offset;
  }
  return std::nullopt;
}

// The fault and backtrace that an escaped exception stands for. Only a panic
// knows its source position; any other exception is named by its type and
// message, and by the function that threw it where that is still known. The
// entry names the thread too, since most threads run the same few bodies.
std::pair<Fault, std::string> describe_exception(std::exception_ptr error,
                                                 const std::optional<std::source_location>& fallback,
                                                 const std::optional<std::string>& thrower = std::nullopt) {
  const std::string thread = "\n" + current_thread_description();
  const std::string thrown_in = thrower ? "\nthrown in " + *thrower : std::string();
  auto at_fallback = [&](std::string message) {
    if (fallback) return fault_from(*fallback, std::move(message));
    return Fault{"<unknown>", 0, 0, std::move(message)};
  };
  try {
    std::rethrow_exception(error);
  } catch (const Panic& fault) {
    return {fault_from(fault.where(), fault.what() + thread), fault.backtrace()};
  } catch (const std::exception& fault) {
    return {at_fallback(demangled(typeid(fault).name()) + ": " + fault.what() + thrown_in + thread), {}};
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string name = type ? demangled(type->name()) : "unknown exception";
    return {at_fallback("exception of type " + name + thrown_in + thread), {}};
  }
}

std::atomic<bool> g_process_fault_recorded{false};

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Recording allocates; a fault inside the allocator (a corrupted heap) can
// leave it locked, and the handler would wait on it for good. The alarm ends
// the process then, without its entry.
constexpr unsigned kRecordingSeconds = 5;

void on_fatal_signal(int signal_number) {
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(kRecordingSeconds);
  // Best effort: the process is going down anyway; one entry per process.
  if (!g_process_fault_recorded.exchange(true)) {
    std::string message = std::string("fatal signal ") + signal_name(signal_number) + " (" +
                          std::to_string(signal_number) + ")\n" + current_thread_description();
    crash_log_hook(Fault{"<unknown>", 0, 0, message}, capture_backtrace(2));
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

[[noreturn]] void on_terminate() {
  if (!g_process_fault_recorded.exchange(true)) {
    auto error = std::current_exception();
    if (error) {
      auto [fault, trace] = describe_exception(error, std::nullopt, throwing_function());
      crash_log_hook(fault, trace);
    } else {
      crash_log_hook(
          Fault{"<unknown>", 0, 0, "terminate called without an active exception\n" + current_thread_description()});
    }
  }
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

Panic::Panic(std::string message, std::source_location where)
    : std::runtime_error(std::move(message)), where_(where), backtrace_(capture_backtrace(2)) {}

void panic(std::string message, std::source_location where) { throw Panic(std::move(message), where); }

std::filesystem::path crash_log_path(const std::optional<std::filesystem::path>& home) {
  if (!home) return "/tmp/orvex-crash.log";
  return *home / ".orvex" / "crash.log";
}

std::string crash_entry(const Fault& fault, int64_t unix_seconds, std::string_view backtrace) {
  std::string entry = "\n===== " + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + " =====\n";
  entry += "panicked at " + fault.file + ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column);
  if (fault.message) entry += ":\n" + *fault.message;
  entry += "\n\nbacktrace:\n";
  entry += backtrace;
  entry += "\n";
  return entry;
}

std::string capture_backtrace(int skip_frames) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  std::string text;
  int number = 0;
  for (int i = skip_frames + 1; i < count; ++i, ++number) {
    char line[64];
    std::snprintf(line, sizeof line, "%4d: ", number);
    text += line;
    Dl_info info{};
    if (::dladdr(frames[i], &info) && info.dli_sname) {
      text += demangled(info.dli_sname);
    } else {
      text += "<unknown>";
    }
    std::snprintf(line, sizeof line, " [%p]", frames[i]);
    text += line;
    if (info.dli_fname) {
      text += "\n             at ";
      text += info.dli_fname;
      if (info.dli_fbase) {
        std::snprintf(line, sizeof line, "+0x%zx",
                      static_cast<size_t>(static_cast<char*>(frames[i]) - static_cast<char*>(info.dli_fbase)));
        text += line;
      }
    }
    if (i + 1 < count) text += "\n";
  }
  return text;
}

void record_fault_at(const std::filesystem::path& log_path, const Fault& fault, int64_t unix_seconds,
                     std::string_view backtrace) {
  std::string entry = crash_entry(fault, unix_seconds, backtrace);
  std::error_code ignored;
  create_private_directories(log_path.parent_path(), ignored);
  int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd >= 0) {
    // O_APPEND makes the one write land whole at the end, after any other process's entry.
    (void)write_all(fd, entry);
    ::close(fd);
  }
  (void)write_all(STDERR_FILENO, entry + "\n");
}

void crash_log_hook(const Fault& fault, std::string backtrace) {
  if (backtrace.empty()) backtrace = capture_backtrace(1);
  record_fault_at(crash_log_path(user_home_dir()), fault, system_now_seconds(), backtrace);
}

void install_crash_handler() {
  // Load the unwinder now, not first inside a signal handler.
  void* warm_up[2];
  ::backtrace(warm_up, 2);
  std::set_terminate(on_terminate);
  static std::unique_ptr<char[]> alternate_stack(new char[1 << 16]);
  stack_t stack{};
  stack.ss_sp = alternate_stack.get();
  stack.ss_size = 1 << 16;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal_number, &action, nullptr);
}

bool run_guarded(std::string_view, const std::function<void()>& body, std::source_location where) {
  try {
    body();
    return true;
  } catch (...) {
    auto [fault, trace] = describe_exception(std::current_exception(), where);
    crash_log_hook(fault, trace);
    return false;
  }
}

}  // namespace orvex
