#include "host/crash_log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_start.h"
#include "host/task_runtime.h"
#include "pty_manager/pty_manager.h"
#include "support/fatal_child.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing_support::fatal_signal_of_child;
using testing_support::overflow_the_stack;
using testing_support::silence_standard_error;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class CrashLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvex-crash-XXXXXX";
    home_ = mkdtemp(pattern);
    saved_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    setenv("HOME", home_.c_str(), 1);
    log_ = home_ / ".orvex" / "crash.log";
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    fs::remove_all(home_);
  }
  fs::path home_;
  fs::path log_;
  std::optional<std::string> saved_home_;
};

TEST(CrashEntry, IsLaidOutCharacterForCharacter) {
  EXPECT_EQ(crash_entry(Fault{"src/host/x.cpp", 12, 5, "index 3 out of range"}, 1700000000, "   0: main"),
            "\n===== 1700000000 =====\npanicked at src/host/x.cpp:12:5:\nindex 3 out of range\n\nbacktrace:\n"
            "   0: main\n");
  EXPECT_EQ(crash_entry(Fault{"a.cpp", 1, 2, std::nullopt}, -5, ""),
            "\n===== 0 =====\npanicked at a.cpp:1:2\n\nbacktrace:\n\n");
  EXPECT_EQ(crash_log_path(std::nullopt), fs::path("/tmp/orvex-crash.log"));
  EXPECT_EQ(crash_log_path(fs::path("/home/u")), fs::path("/home/u/.orvex/crash.log"));
}

TEST_F(CrashLog, EntriesAreAppendedAndEchoedToStandardError) {
  testing::internal::CaptureStderr();
  record_fault_at(log_, Fault{"a.cpp", 1, 1, "first"}, 10, "bt");
  record_fault_at(log_, Fault{"b.cpp", 2, 2, "second"}, 11, "bt");
  std::string echoed = testing::internal::GetCapturedStderr();
  std::string first = crash_entry(Fault{"a.cpp", 1, 1, "first"}, 10, "bt");
  std::string second = crash_entry(Fault{"b.cpp", 2, 2, "second"}, 11, "bt");
  EXPECT_EQ(read_file(log_), first + second) << "the folder is created and the earlier entry kept";
  EXPECT_EQ(echoed, first + "\n" + second + "\n");
}

TEST_F(CrashLog, LogIsPrivateAndASymbolicLinkInItsPlaceIsNotFollowed) {
  testing::internal::CaptureStderr();
  record_fault_at(log_, Fault{"a.cpp", 1, 1, "first"}, 10, "bt");
  struct stat info {};
  ASSERT_EQ(::stat(log_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // What another user could plant in /tmp: a link to a file of ours.
  fs::path planted = home_ / "planted.log";
  fs::path victim = home_ / "victim";
  { std::ofstream(victim) << "keep"; }
  fs::create_symlink(victim, planted);
  record_fault_at(planted, Fault{"b.cpp", 2, 2, "second"}, 11, "bt");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(victim), "keep");
}

TEST_F(CrashLog, UnwritableLogStillEchoes) {
  std::ofstream(home_ / "blocker") << "x";
  testing::internal::CaptureStderr();
  record_fault_at(home_ / "blocker" / "crash.log", Fault{"a.cpp", 1, 1, "lost"}, 1, "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("lost"), std::string::npos);
}

TEST_F(CrashLog, FaultInAGuardedThreadEndsOnlyThatThread) {
  int panic_line = 0;
  testing::internal::CaptureStderr();
  std::thread worker(guard_thread_body([&] {
    panic_line = __LINE__ + 1;
    panic("reader lost its session");
  }));
  worker.join();
  testing::internal::GetCapturedStderr();
  std::string log = read_file(log_);
  EXPECT_NE(log.find(std::string("panicked at ") + __FILE__ + ":" + std::to_string(panic_line) + ":"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(":\nreader lost its session\nthread \""), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "\n===== "), 1u);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(run_guarded("task", [] { throw std::runtime_error("plain exception"); }));
  EXPECT_TRUE(run_guarded("task", [] {}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(read_file(log_), "\n===== "), 2u);
  EXPECT_NE(read_file(log_).find(":\nstd::runtime_error: plain exception\nthread \""), std::string::npos)
      << read_file(log_);
}

}  // namespace

// Outside the unnamed namespace, so the entry can name it.
[[gnu::noinline]] void throw_from_a_named_function() { throw std::runtime_error("escaped a thread"); }

namespace {

TEST_F(CrashLog, AnExceptionEscapingAThreadNamesItsTypeMessageThrowerAndThread) {
  auto ended = fatal_signal_of_child([] {
    silence_standard_error();
    install_crash_handler();
    start_thread("escaping", [] { throw_from_a_named_function(); }).join();
  });
  EXPECT_EQ(ended, SIGABRT);
  std::string log = read_file(log_);
  EXPECT_EQ(count_of(log, "\n===== "), 1u) << log;
  // Not the handler's own line: an exception other than a panic carries no source position.
  EXPECT_NE(log.find("\npanicked at <unknown>:0:0:\n"
                     "std::runtime_error: escaped a thread\n"
                     "thrown in orvex::throw_from_a_named_function()\n"
                     "thread \"escaping\" (id "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("crash_log.cpp"), std::string::npos) << log;
}

TEST_F(CrashLog, AFatalSignalIsRecordedWithItsThreadAndEndsTheProcess) {
  auto ended = fatal_signal_of_child([] {
    silence_standard_error();
    install_crash_handler();
    ::raise(SIGSEGV);
  });
  EXPECT_EQ(ended, SIGSEGV);
  std::string log = read_file(log_);
  EXPECT_EQ(count_of(log, "\n===== "), 1u) << log;
  EXPECT_NE(log.find("panicked at <unknown>:0:0:\nfatal signal SIGSEGV (11)\nthread \""), std::string::npos) << log;
}

// A thread that overflows its stack faults where no handler could run; each
// kind of thread the program starts brings a stack of its own for it.
TEST_F(CrashLog, AStackOverflowOnAStartedThreadIsRecorded) {
  struct Case {
    const char* what;
    const char* thread_name;
    std::function<void()> overflow;
  };
  const std::vector<Case> cases = {
      {"a started thread", "overflowing", [] { start_thread("overflowing", [] { overflow_the_stack(0); }).join(); }},
      {"a task worker", "orvex-task",
       [] {
         auto* runtime = new TaskRuntime(1);
         runtime->spawn([] { overflow_the_stack(0); });
         ::pause();
       }},
      {"a session reader", "pty-reader",
       [] {
         auto* manager = new PtyManager();
         auto guard = [](const std::function<void()>&) { overflow_the_stack(0); };
         (void)manager->create(80, 24, std::nullopt, AppHandle{}, std::nullopt, guard);
         ::pause();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log_);
    auto ended = fatal_signal_of_child([&] {
      silence_standard_error();
      install_crash_handler();
      c.overflow();
    });
    EXPECT_EQ(ended, SIGSEGV);
    std::string log = read_file(log_);
    EXPECT_EQ(count_of(log, "\n===== "), 1u) << log;
    EXPECT_NE(log.find(std::string("fatal signal SIGSEGV (11)\nthread \"") + c.thread_name + "\""),
              std::string::npos)
        << log;
  }
}

// The allocator aborts on a corrupted heap while it holds its own lock; the
// handler allocates as it records, so it can wait on that lock for good. The
// process must end all the same, or the window would freeze holding the lock
// file and the companion server.
TEST_F(CrashLog, AFaultInsideTheAllocatorStillEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator reports the corruption itself";
#endif
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    install_crash_handler();
    // With a second thread the allocator takes its lock before these checks.
    std::thread([] { pause(); }).detach();
    // Two neighbouring chunks too large for the per-thread cache (4000 bytes
    // take a chunk of 4016), with a third one keeping them off the heap's end.
    for (int tries = 0; tries < 100; ++tries) {
      char* first = static_cast<char*>(std::malloc(4000));
      char* next = static_cast<char*>(std::malloc(4000));
      void* keep_off_the_end = std::malloc(100);
      (void)keep_off_the_end;
      if (next != first + 4016) continue;
      // The chunk after `first` claims size 0. The store is volatile: it lies
      // outside every object the program owns, so an optimising compiler
      // would otherwise drop it.
      *reinterpret_cast<volatile size_t*>(next - sizeof(size_t)) = 0x1;
      std::free(first);
      _exit(3);  // the allocator did not notice
    }
    _exit(4);  // no neighbouring chunks
  }
  int status = 0;
  pid_t ended = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the process hung in its fault handler";
  }
  EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
}

}  // namespace
}  // namespace orvex
