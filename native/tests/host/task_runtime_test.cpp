/*
 * Drives the task pool from outside: tasks go in through spawn and report back through promises,
 * an atomic counter or a guarded vector. Destroying a pool finishes its queued tasks, so two tests
 * read their results only after the runtime's scope has closed. The last test uses the free
 * function spawn_task, which needs no runtime of its own.
 */
#include "host/task_runtime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, TasksRunConcurrentlySoALongOneHoldsNothingBack) {
  TaskRuntime runtime(4);
  std::promise<void> second_ran;
  std::promise<void> first_done;
  auto second_future = second_ran.get_future();
  runtime.spawn([&] {
    // Waits for a task submitted after it.
    EXPECT_EQ(second_future.wait_for(5s), std::future_status::ready);
    first_done.set_value();
  });
  runtime.spawn([&] { second_ran.set_value(); });
  EXPECT_EQ(first_done.get_future().wait_for(5s), std::future_status::ready);
}

// With a single worker, the three increments can run only if that worker outlives the throw. HOME
// points at a fresh directory because the failure is recorded under it, in .orvex/crash.log.
TEST(TaskRuntime, AThrowingTaskIsRecordedAndTheNextOnesRun) {
  char pattern[] = "/tmp/orvex-tasks-XXXXXX";
  std::filesystem::path home = mkdtemp(pattern);
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  std::atomic<int> ran{0};
  {
    TaskRuntime runtime(1);
    testing::internal::CaptureStderr();
    runtime.spawn([] { throw std::runtime_error("task body failed"); });
    for (int i = 0; i < 3; ++i) runtime.spawn([&] { ++ran; });
  }  // the destructor lets queued tasks finish
  testing::internal::GetCapturedStderr();
  setenv("HOME", saved_home.c_str(), 1);
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(std::filesystem::exists(home / ".orvex" / "crash.log"));
  std::filesystem::remove_all(home);
}

// Each task captures its own i by value.
TEST(TaskRuntime, OneWorkerRunsTasksInOrder) {
  std::vector<int> order;
  std::mutex guard;
  {
    TaskRuntime runtime(1);
    for (int i = 0; i < 5; ++i) runtime.spawn([&, i] {
        std::lock_guard lock(guard);
        order.push_back(i);
      });
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskRuntime, TheApplicationRunTimeRunsDetachedTasks) {
  std::promise<int> answer;
  spawn_task([&] { answer.set_value(42); });
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), 42);
}

}  // namespace
}  // namespace orvex
