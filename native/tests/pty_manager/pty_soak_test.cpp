// Many sessions created, typed into and closed leave nothing behind: no
// descriptor, no thread, no child process.
#include <gtest/gtest.h>

#include "pty_manager/pty_manager.h"
#include "support/pty_events.h"

namespace orvex {
namespace {

using namespace testing_support;

TEST(SessionSoak, TwoHundredSessionsLeaveNoDescriptorsThreadsOrChildren) {
  ScopedEnv shell("SHELL", probe_shell_path());
  TempDir home;
  EventLog log;
  AppHandle app = log.app();
  PtyManager manager;
  size_t fds = open_descriptors();
  size_t threads = live_threads();

  std::vector<std::string> ids;
  for (int round = 0; round < 200; ++round) {
    auto created = create_session(app, manager, 80, 24, std::nullopt, home.path());
    ASSERT_TRUE(created.ok()) << created.error();
    const std::string& id = created.value().id;
    ids.push_back(id);
    ASSERT_TRUE(write_input(manager, id, "size\r").ok());
    // Every few rounds the shell is closed while it is still answering.
    if (round % 4 == 0) {
      ASSERT_TRUE(log.wait_for_answer(id, "SIZE="));
    }
    ASSERT_TRUE(close_session(manager, id).ok());
  }
  EXPECT_TRUE(log.wait_until([&] {
    for (const auto& id : ids) {
      if (log.exits(id) != 1) return false;
    }
    return true;
  }, std::chrono::seconds(60)));
  EXPECT_TRUE(eventually([&] { return child_processes() == 0; }, std::chrono::seconds(20))) << child_processes();
  EXPECT_TRUE(eventually([&] { return live_threads() == threads; })) << live_threads() << " vs " << threads;
  EXPECT_EQ(open_descriptors(), fds);
  EXPECT_TRUE(list_sessions(manager).empty());
}

}  // namespace
}  // namespace orvex
