// The command thread, on which every synchronous command runs: a stack
// overflow there (a runaway body) is recorded before the process ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/crash_log.h"
#include "shell_internal.h"
#include "support/fatal_child.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

TEST(CommandThread, AStackOverflowInACommandIsRecorded) {
  char pattern[] = "/tmp/orvex-commands-XXXXXX";
  fs::path home = mkdtemp(pattern);
  auto ended = testing_support::fatal_signal_of_child([&] {
    setenv("HOME", home.c_str(), 1);
    testing_support::silence_standard_error();
    install_crash_handler();
    auto* commands = new CommandThread();
    commands->post([] { testing_support::overflow_the_stack(0); });
    ::pause();
  });
  EXPECT_EQ(ended, SIGSEGV);
  std::ifstream in(home / ".orvex" / "crash.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("fatal signal SIGSEGV (11)\nthread \"orvex-commands\""), std::string::npos) << log.str();
  fs::remove_all(home);
}

}  // namespace
}  // namespace orvex
