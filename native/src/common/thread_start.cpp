#include "common/thread_start.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace orvex {
namespace {

// Recording a fault formats text, resolves symbols and demangles names on
// this stack; pages that are never touched cost no memory.
constexpr size_t kSignalStackBytes = 256 * 1024;

struct SignalStack {
  void* mapping = MAP_FAILED;
  size_t size = 0;
  bool installed = false;

  SignalStack() {
    long page = ::sysconf(_SC_PAGESIZE);
    long minimum = ::sysconf(_SC_SIGSTKSZ);
    size_t usable = std::max(kSignalStackBytes, minimum > 0 ? static_cast<size_t>(minimum) * 4 : size_t{0});
    size = usable + static_cast<size_t>(page);
    mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return;
    // A handler that overruns this stack as well faults on the page below it
    // instead of writing over other memory.
    ::mprotect(mapping, static_cast<size_t>(page), PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = usable;
    installed = ::sigaltstack(&stack, nullptr) == 0;
  }
  ~SignalStack() {
    if (installed) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
    if (mapping != MAP_FAILED) ::munmap(mapping, size);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;
};

}  // namespace

void with_alternate_signal_stack(const std::function<void()>& body) {
  SignalStack stack;
  body();
}

void name_current_thread(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_description() {
  char name[64] = "";
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  return std::string("thread \"") + name + "\" (id " + std::to_string(::gettid()) + ")";
}

}  // namespace orvex
