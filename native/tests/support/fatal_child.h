#pragma once
// Faults that end a process, run in a child process of the test.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace orvex::testing_support {

// Runs the body in a child process, which must end by a signal: the status,
// or nothing when it ended otherwise or hung.
inline std::optional<int> fatal_signal_of_child(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    body();
    _exit(3);  // the fault did not end the process
  }
  int status = 0;
  pid_t ended = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child hung";
    return std::nullopt;
  }
  if (!WIFSIGNALED(status)) {
    ADD_FAILURE() << "the child ended with status " << status;
    return std::nullopt;
  }
  return WTERMSIG(status);
}

// Quiets the child's copy of each entry on standard error.
inline void silence_standard_error() {
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDERR_FILENO);
}

inline volatile bool g_stop_recursion = false;

// Recurses until the stack runs out.
[[gnu::noinline]] inline int overflow_the_stack(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  if (g_stop_recursion) return frame[0];
  return overflow_the_stack(depth + 1) + frame[depth % 512];
}

}  // namespace orvex::testing_support
