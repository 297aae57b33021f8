/*
 * Exercises the helpers that open a path with its default program or show it in the file manager,
 * plus the two sidecar state readers and run_program_and_wait. The DesktopHelpers fixture gives
 * each test a temporary folder and a scripted runner, so a test picks the exit statuses in advance
 * and then inspects the argument lists kept in runs_. One test puts a script on PATH instead and
 * goes through the default runner. The DesktopPrograms tests start short-lived programs to check
 * statuses, start failures and the waiting limit.
 */
#include "host/desktop_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/sidecar.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

class DesktopHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvex-desktop-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A runner that records each program and answers with the next exit status
  // (or start failure) in the list.
  ProgramRunner recorder(std::vector<Result<int>> outcomes) {
    // The position in the list lives inside the closure, hence mutable: each recorder starts at
    // its own first outcome, while runs_ keeps growing across the recorders of one test. Past the
    // end of the list a run counts as exit status 0.
    return [this, outcomes, next = size_t{0}](const Argv& argv) mutable -> Result<int> {
      runs_.push_back(argv);
      return next < outcomes.size() ? outcomes[next++] : Result<int>(0);
    };
  }
  fs::path root_;
  std::vector<Argv> runs_;
};

TEST(DesktopPort, PortAndReadinessOnlyReadTheState) {
  Sidecar none;
  EXPECT_EQ(orvex_sidecar_port(none), 0);
  EXPECT_FALSE(orvex_sidecar_ready(none));
  Sidecar ready;
  ready.port = 3035;
  EXPECT_EQ(orvex_sidecar_port(ready), 3035);
  EXPECT_TRUE(orvex_sidecar_ready(ready));
}

TEST_F(DesktopHelpers, MissingPathStartsNothing) {
  for (const std::string& path : {(root_ / "missing").string(), std::string()}) {
    EXPECT_EQ(reveal_in_finder(path, recorder({})).error(), "file does not exist");
    EXPECT_EQ(open_with_default(path, recorder({})).error(), "file does not exist");
  }
  EXPECT_TRUE(runs_.empty());
}

TEST_F(DesktopHelpers, RevealAsksTheFileManagerWithAnEncodedAddress) {
  fs::path item = root_ / "it's a,b [x].txt";
  std::ofstream(item) << "x";
  ASSERT_TRUE(reveal_in_finder(item.string(), recorder({0})).ok());
  ASSERT_EQ(runs_.size(), 1u);
  const Argv& call = runs_[0];
  EXPECT_EQ(call[0], "gdbus");
  EXPECT_NE(std::find(call.begin(), call.end(), "org.freedesktop.FileManager1.ShowItems"), call.end());
  // The addresses are the last argument but one; the last is an empty string, checked below.
  std::string uris = call[call.size() - 2];
  // The address sits in single quotes, so a bare ' in the name would end it early. Here ' becomes
  // %27, a space %20, the comma %2C and the brackets %5B and %5D.
  EXPECT_EQ(uris, "['file://" + root_.string() + "/it%27s%20a%2Cb%20%5Bx%5D.txt']");
  EXPECT_EQ(call.back(), "");
}

TEST_F(DesktopHelpers, RevealFallsBackToOpeningTheFolder) {
  fs::path folder = root_ / "sub";
  fs::create_directories(folder);
  // No file-manager service (non-zero exit), then one that cannot even be started.
  ASSERT_TRUE(reveal_in_finder(folder.string(), recorder({1})).ok());
  ASSERT_TRUE(reveal_in_finder(folder.string(), recorder({Error{"No such file or directory"}})).ok());
  // Each reveal made two runs, the file-manager call and then the fallback, so the fallbacks sit
  // at indexes 1 and 3. They open root_, the folder that holds the item, not sub itself.
  ASSERT_EQ(runs_.size(), 4u);
  EXPECT_EQ(runs_[1], (Argv{"xdg-open", root_.string()}));
  EXPECT_EQ(runs_[3], (Argv{"xdg-open", root_.string()}));

  // Status 1 leads to the fallback, whose own start failure is what the caller gets.
  auto failed = reveal_in_finder(folder.string(), recorder({1, Error{"No such file or directory"}}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory");
}

TEST_F(DesktopHelpers, OpenPassesTheAbsolutePathAsOneArgument) {
  fs::create_directories(root_ / "a&b");
  std::ofstream(root_ / "a&b" / "notes;rm.txt") << "x";
  fs::path saved_cwd = fs::current_path();
  fs::current_path(root_);
  auto relative = open_with_default("a&b/notes;rm.txt", recorder({3}));
  // The working folder belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early.
  fs::current_path(saved_cwd);
  ASSERT_TRUE(relative.ok()) << "an exit status is no error";
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0], (Argv{"xdg-open", (root_ / "a&b" / "notes;rm.txt").string()}));
  EXPECT_EQ(open_with_default((root_ / "a&b/notes;rm.txt").string(), recorder({Error{"Permission denied"}})).error(),
            "Permission denied");
}

TEST_F(DesktopHelpers, RealProgramGetsTheNameLiterally) {
  // A stand-in opener on PATH that records its arguments, one per line.
  fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  fs::path log = root_ / "opened.txt";
  {
    // The inner block closes the script before it runs, because Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  fs::create_directories(root_ / "a&b");
  fs::path file = root_ / "a&b" / "x;touch pwned.txt";
  std::ofstream(file) << "x";
  std::string saved_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  auto opened = open_with_default(file.string());
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // A shell in between would have split the name at & and ; and so changed this line or created
  // pwned.txt.
  EXPECT_EQ(text.str(), file.string() + "\n");
  EXPECT_FALSE(fs::exists(root_ / "pwned.txt"));
  EXPECT_FALSE(fs::exists(root_ / "a&b" / "pwned.txt"));
}

TEST(DesktopPrograms, StartFailureIsAnErrorExitStatusIsNot) {
  EXPECT_EQ(run_program_and_wait({"false"}).value(), 1);
  auto missing = run_program_and_wait({"/nonexistent/program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(DesktopPrograms, AnOpenerThatStaysInTheForegroundIsNotWaitedForPastTheLimit) {
  auto started = std::chrono::steady_clock::now();
  auto outcome = run_program_and_wait({"sleep", "1"}, std::chrono::milliseconds(100));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.ok());
  // The program takes 1000 ms and the limit is 100 ms, so 800 ms leaves slack for a busy machine
  // and still proves an early return.
  EXPECT_LT(took, std::chrono::milliseconds(800));
  EXPECT_EQ(run_program_and_wait({"sh", "-c", "exit 4"}, std::chrono::milliseconds(2000)).value(), 4);
  // Let the first program end and be collected before the test process goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
}

TEST(DesktopScreenshot, AlwaysFailsWithItsText) {
  EXPECT_EQ(take_interactive_screenshot().error(), "interactive screenshot is macOS-only for now");
}

}  // namespace
}  // namespace orvex
