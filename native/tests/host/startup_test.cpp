// The program itself, started the way a user starts it, for the exits that
// happen before any window: another instance running, no display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ai_temp_home.h"

extern char** environ;

namespace orvex {
namespace {

namespace fs = std::filesystem;

struct Finished {
  int status = -1;
  std::string err;
};

// Runs the built program without a display and with `home` as HOME; its
// standard error is kept. Every descendant it might leave is ours to find:
// the program's process group is killed afterwards.
Finished run_program(const fs::path& home) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    for (const char* dropped : {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "ORVEX_AUTOMATION="})
      if (text.rfind(dropped, 0) == 0) text.clear();
    if (!text.empty()) entries.push_back(text);
  }
  entries.push_back("HOME=" + home.string());
  std::vector<char*> env;
  for (auto& entry : entries) env.push_back(entry.data());
  env.push_back(nullptr);
  int err[2];
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string program = std::string(ORVEX_BUILD_DIR) + "/bin/orvexline";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(err[1]);
  Finished finished;
  char buffer[4096];
  for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) > 0;) finished.err.append(buffer, size_t(got));
  ::close(err[0]);
  ::waitpid(pid, &finished.status, 0);
  ::kill(-pid, SIGKILL);
  return finished;
}

TEST(Startup, WithoutADisplayEndsWithItsCrashEntryAndLeavesNoLock) {
  fakes::TempHome home;
  Finished run = run_program(home.path);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 101) << run.err;
  EXPECT_NE(run.err.find("cannot open the display"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(home / ".orvex/orvexline.lock")) << "the exit path deletes its own lock";
}

TEST(Startup, SecondStartDefersToTheRunningInstanceAndSaysSo) {
  fakes::TempHome home;
  // This process stands for the running instance: it holds the lock.
  fs::create_directories(home / ".orvex");
  int fd = ::open((home / ".orvex/orvexline.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::string own = std::to_string(::getpid());
  ASSERT_EQ(::write(fd, own.data(), own.size()), ssize_t(own.size()));
  Finished run = run_program(home.path);
  ::close(fd);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.err, "OrvexLine is already running (process " + own +
                         "); this start ends without opening a window.\n");
  EXPECT_TRUE(fs::exists(home / ".orvex/orvexline.lock")) << "the running instance's lock stays";
}

}  // namespace
}  // namespace orvex
