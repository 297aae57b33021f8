#pragma once
// Threads the program starts, each with a stack of its own for the
// fatal-signal handler.
//
// A thread that overflows its stack faults on the guard page below it; the
// handler cannot run on the stack that is full, and without a stack of its
// own the kernel ends the process before a crash entry is written. The
// alternate stack is per thread, so every thread that the program starts sets
// one up before its body runs.

#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace orvex {

// Runs the body with an alternate signal stack for the calling thread, taken
// down again when the body returns or throws.
void with_alternate_signal_stack(const std::function<void()>& body);

// Names the calling thread; the system keeps the first 15 bytes.
void name_current_thread(const std::string& name);

// Starts a thread named `name` that runs the body with an alternate signal
// stack. Throws std::system_error when the thread cannot be created, as
// std::thread does.
template <class Body>
std::thread start_thread(std::string name, Body body) {
  return std::thread([name = std::move(name), body = std::move(body)]() mutable {
    name_current_thread(name);
    with_alternate_signal_stack([&] { body(); });
  });
}

// The calling thread's name and kernel id, as a crash entry names it.
std::string current_thread_description();

}  // namespace orvex
