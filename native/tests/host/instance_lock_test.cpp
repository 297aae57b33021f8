/*
 * Checks that one user gets a single running instance, decided by a lock file that stores the
 * holder's process id. The tests go from the parser for the stored text, through the check for a
 * live process, to acquire_instance_lock_at, which combines them and reports either a held
 * descriptor or another instance. Other starts are played by forked children that report through
 * pipes, since the outcome depends on separate processes. The InstanceLock fixture keeps the file
 * in a temporary home, and its other_running gives the lock up after each attempt so that a test
 * can try again.
 */
#include "host/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "ai_temp_home.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

class InstanceLock : public ::testing::Test {
 protected:
  static constexpr const char* kLock = ".orvex/orvexline.lock";

  void store(const std::string& content) { home_.write(kLock, content); }
  std::string stored() const { return home_.read(kLock); }
  // Takes the lock and lets go of it at once (without deleting the file).
  bool other_running(const std::function<bool(int32_t)>& is_running = other_instance_running) {
    LockAttempt attempt = acquire_instance_lock_at(lock_, is_running);
    // Closed directly because release_held_lock would also delete the file, whose content the
    // tests read next.
    if (attempt.held.fd >= 0) ::close(attempt.held.fd);
    return attempt.other_running;
  }

  // Must stay the first member: root_ and lock_ are initialised from it, in the order of
  // declaration.
  fakes::TempHome home_;
  const fs::path root_ = home_.path;
  const fs::path lock_ = home_ / kLock;
};

// A child process that stays alive until the test ends it.
struct LiveChild {
  // The fork happens in this initialiser, before the constructor body, so both processes enter the
  // body and the child, which sees 0, waits there. It ends with _exit and never returns into the
  // test.
  pid_t pid = ::fork();
  LiveChild() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~LiveChild() { stop(); }
  // Reaps the child as well as killing it, because an unreaped process keeps its id and could
  // still seem alive. Setting pid to -1 makes the destructor's later call do nothing, so a test
  // that needs the id copies it first.
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

TEST(LockPid, ParsesTheStoredText) {
  struct Case {
    const char* text;
    std::optional<int32_t> pid;
  };
  // Surrounding white space and one sign are accepted, and the value must fit 32 bits: 2147483647
  // parses but 2147483648 gives nothing. Negative numbers and 0 parse as well; refusing them is
  // left to the process check.
  const std::vector<Case> cases = {
      {"12345", 12345},      {"4321\n", 4321},      {"  77 \r\n", 77},     {"+00123", 123},
      {"-5", -5},            {"0", 0},              {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"2147483648", {}},    {"99999999999", {}},   {"", {}},             {" \n\t", {}},
      {"+", {}},             {"-", {}},             {"+-1", {}},          {"12a", {}},
      {"abc", {}},           {"1 2", {}},           {"0x10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lock_pid(c.text), c.pid) << "'" << c.text << "'";
}

TEST(LockPid, OnlyOtherLiveProcessesCount) {
  // To the system's kill call, 0 and -1 stand for groups of processes, so neither may count as an
  // instance. Our own id does not count either.
  EXPECT_FALSE(other_process_running(0));
  EXPECT_FALSE(other_process_running(-1));
  EXPECT_FALSE(other_process_running(static_cast<int32_t>(::getpid())));
  LiveChild child;
  EXPECT_TRUE(other_process_running(child.pid));
  pid_t gone = child.pid;
  child.stop();
  EXPECT_FALSE(other_process_running(gone));
}

TEST_F(InstanceLock, NoFileWritesOurIdAndCreatesTheFolder) {
  EXPECT_FALSE(other_running());
  EXPECT_EQ(stored(), std::to_string(::getpid()));
}

TEST_F(InstanceLock, FileAndFolderAreTheUsersAlone) {
  EXPECT_FALSE(other_running());
  struct stat info {};
  ASSERT_EQ(::stat(lock_.c_str(), &info), 0);
  // The mask drops the file-type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(lock_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(InstanceLock, LiveIdWithLineEndMeansAnotherInstanceAndKeepsTheFile) {
  LiveChild child;
  store(std::to_string(child.pid) + "\n");
  // The child runs this same program, so it counts as an instance of it.
  EXPECT_TRUE(other_running());
  EXPECT_EQ(stored(), std::to_string(child.pid) + "\n");
}

TEST_F(InstanceLock, StaleContentIsOverwrittenWithOurId) {
  LiveChild child;
  pid_t dead = child.pid;
  child.stop();
  // Our own id is in the list because a process id can be reused after a crash. The last text is
  // split in two so that 12 is not taken as part of the hex escape.
  for (const std::string& content :
       {std::to_string(dead), std::string("letters"), std::string("   \n"), std::string("99999999999"),
        std::string("0"), std::string("-1"), std::to_string(::getpid()), std::string("\xff\xfe" "12")}) {
    store(content);
    EXPECT_FALSE(other_running()) << content;
    EXPECT_EQ(stored(), std::to_string(::getpid())) << content;
  }
}

TEST_F(InstanceLock, SignedAndPaddedIdIsCheckedAsItsNumber) {
  // The recorded ids show that +00123 was asked about once, as 123, and the unchanged file shows
  // that a live answer prevents the overwrite.
  std::vector<int32_t> asked;
  auto record = [&](int32_t pid) {
    asked.push_back(pid);
    return pid == 123;
  };
  store("+00123");
  EXPECT_TRUE(other_running(record));
  EXPECT_EQ(asked, std::vector<int32_t>{123});
  EXPECT_EQ(stored(), "+00123");
}

TEST_F(InstanceLock, UnwritablePlaceIsIgnored) {
  // A folder cannot be made beneath a regular file, so the lock cannot be created; the start must
  // go on regardless.
  fs::path blocked = root_ / "file-not-folder";
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(acquire_instance_lock_at(blocked / "orvexline.lock").other_running);
}

TEST_F(InstanceLock, LiveProcessThatIsNotThisProgramIsStale) {
  // pid 1 and a reused id name live processes of other programs.
  // Another program: the pipe closes when the child has become `sleep`.
  int exec_done[2];
  // The close-on-exec flag makes a successful exec close the child's write end. Until then the
  // child still runs this test program and would wrongly count as an instance.
  ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
  pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(sleeper, 0);
  ::close(exec_done[1]);
  char byte;
  // Nothing is ever written, so read returns 0 once no write end is left. The parent had to close
  // its own first, or this would block forever.
  while (::read(exec_done[0], &byte, 1) > 0) {
  }
  ::close(exec_done[0]);
  for (pid_t pid : {pid_t{1}, sleeper}) {
    store(std::to_string(pid));
    EXPECT_FALSE(other_running()) << pid;
    EXPECT_EQ(stored(), std::to_string(::getpid())) << pid;
  }
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
}

TEST_F(InstanceLock, HeldLockDefersWhateverTheFileSays) {
  LockAttempt first = acquire_instance_lock_at(lock_);
  ASSERT_FALSE(first.other_running);
  ASSERT_GE(first.held.fd, 0);
  // A second start, in a process of its own, finds the lock taken.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t second = ::fork();
  if (second == 0) {
    LockAttempt attempt = acquire_instance_lock_at(lock_);
    std::string notice = deferral_notice(attempt);
    // The child was forked by the lock's holder, so the reported id must be its parent's.
    char verdict = attempt.other_running && attempt.other_pid == ::getppid() ? 'y' : 'n';
    [[maybe_unused]] auto w = ::write(report[1], &verdict, 1);
    [[maybe_unused]] auto n = ::write(report[1], notice.data(), notice.size());
    ::_exit(0);
  }
  ::close(report[1]);
  // The first byte is the verdict and the rest is the notice, read until the child's end of the
  // pipe closes.
  std::string answer;
  char buffer[256];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(got));
  ::close(report[0]);
  ::waitpid(second, nullptr, 0);
  EXPECT_EQ(answer, "yOrvexLine is already running (process " + std::to_string(::getpid()) +
                        "); this start ends without opening a window.\n");

  release_held_lock(first.held);
  EXPECT_FALSE(fs::exists(lock_)) << "the exit path deletes its own lock";
  // The second release finds the lock already given up and must return without harm.
  release_held_lock(first.held);
}

TEST_F(InstanceLock, StartsAtTheSameMomentLeaveOneInstance) {
  constexpr int kStarts = 8;
  int go[2];
  int results[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> starts;
  for (int i = 0; i < kStarts; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      // Each child closed its copy of the write end first; with one left open, this read would
      // never see end of file.
      [[maybe_unused]] auto r = ::read(go[0], &byte, 1);  // all wait for the same moment
      LockAttempt attempt = acquire_instance_lock_at(lock_);
      // Here d stands for a start that defers and r for one that runs.
      char verdict = attempt.other_running ? 'd' : 'r';
      [[maybe_unused]] auto w = ::write(results[1], &verdict, 1);
      // An instance that runs keeps its lock while the others look.
      if (!attempt.other_running) ::sleep(2);
      ::_exit(0);
    }
    starts.push_back(pid);
  }
  ::close(go[0]);
  ::close(results[1]);
  ::close(go[1]);  // the moment: every start reads end of file at once
  std::string verdicts;
  char buffer[16];
  // Ends when the last child has exited, so it also waits out the winner's two seconds. Eight
  // starts must give one r and seven d.
  for (ssize_t got; (got = ::read(results[0], buffer, sizeof buffer)) > 0;) verdicts.append(buffer, size_t(got));
  ::close(results[0]);
  for (pid_t pid : starts) ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'r'), 1) << verdicts;
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'd'), kStarts - 1) << verdicts;
}

TEST_F(InstanceLock, SymbolicLinkInTheLocksPlaceIsRefused) {
  fs::create_directories(lock_.parent_path());
  fs::path target = root_ / "victim";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, lock_);
  // Following the link would have replaced "keep" with our id. The refusal is not taken as a sign
  // of another instance.
  EXPECT_FALSE(other_running());
  EXPECT_EQ(home_.read("victim"), "keep");
}

TEST(InstanceLockPath, FallsBackToTmpWithoutHome) {
  EXPECT_EQ(instance_lock_path(std::nullopt), fs::path("/tmp/orvexline.lock"));
  EXPECT_EQ(instance_lock_path(fs::path("/home/u")), fs::path("/home/u/.orvex/orvexline.lock"));
}

}  // namespace
}  // namespace orvex
