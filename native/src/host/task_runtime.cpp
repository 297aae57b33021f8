#include "host/task_runtime.h"

#include "common/thread_start.h"
#include "host/crash_log.h"

namespace orvex {

TaskRuntime::TaskRuntime(std::size_t max_workers) : max_workers_(max_workers < 1 ? 1 : max_workers) {}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && workers_.size() < max_workers_) workers_.push_back(start_thread("orvex-task", [this] { work(); }));
  wake_.notify_one();
}

void TaskRuntime::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left to do
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded("task", task);
    task = nullptr;  // release what the task captured before waiting again
    lock.lock();
  }
}

TaskRuntime& app_task_runtime() {
  // Never destroyed: detached tasks may still run while the process exits.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

void spawn_task(std::function<void()> task) { app_task_runtime().spawn(std::move(task)); }

}  // namespace orvex
