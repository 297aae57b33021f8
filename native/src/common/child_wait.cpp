/*
 * Collects ended child processes, either while the caller blocks or on a detached thread that
 * drops the status.
 */
#include "common/child_wait.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/thread_start.h"

namespace orvex {

Result<int> wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // EINTR only means a signal interrupted the wait.
    if (errno != EINTR) return Error{std::strerror(errno)};
  }
  return status;
}

void reap_when_it_ends(pid_t pid) {
  start_thread("child-reaper", [pid] { (void)wait_for_child(pid); }).detach();
}

}  // namespace orvex
