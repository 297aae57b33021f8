#pragma once
// The asynchronous run time of the task commands: worker threads that take
// tasks from one queue. A task that is submitted while every worker is busy
// gets a new worker (up to a cap), so a long download never holds back a usage
// refresh.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvex {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t max_workers = 16);
  // Lets queued and running tasks finish, then joins the workers.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs the task on a worker; returns at once. A task that throws is recorded
  // in the crash log and ends without taking the worker or the process down.
  void spawn(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  std::size_t max_workers_;
  bool stopping_ = false;
};

// The application's one run time; it lives until the process ends.
TaskRuntime& app_task_runtime();

// Runs the task on the application's run time, detached: nothing waits for it.
void spawn_task(std::function<void()> task);

}  // namespace orvex
