#include "host/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

  fakes::TempHome home_;
  const fs::path root_ = home_.path;
  const fs::path lock_ = home_ / kLock;
};

// A child process that stays alive until the test ends it.
struct LiveChild {
  pid_t pid = ::fork();
  LiveChild() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~LiveChild() { stop(); }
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
  EXPECT_FALSE(acquire_instance_lock_at(lock_));
  EXPECT_EQ(stored(), std::to_string(::getpid()));
}

TEST_F(InstanceLock, LiveIdWithLineEndMeansAnotherInstanceAndKeepsTheFile) {
  LiveChild child;
  store(std::to_string(child.pid) + "\n");
  EXPECT_TRUE(acquire_instance_lock_at(lock_));
  EXPECT_EQ(stored(), std::to_string(child.pid) + "\n");
}

TEST_F(InstanceLock, StaleContentIsOverwrittenWithOurId) {
  LiveChild child;
  pid_t dead = child.pid;
  child.stop();
  for (const std::string& content :
       {std::to_string(dead), std::string("letters"), std::string("   \n"), std::string("99999999999"),
        std::string("0"), std::string("-1"), std::to_string(::getpid()), std::string("\xff\xfe" "12")}) {
    store(content);
    EXPECT_FALSE(acquire_instance_lock_at(lock_)) << content;
    EXPECT_EQ(stored(), std::to_string(::getpid())) << content;
  }
}

TEST_F(InstanceLock, SignedAndPaddedIdIsCheckedAsItsNumber) {
  std::vector<int32_t> asked;
  auto record = [&](int32_t pid) {
    asked.push_back(pid);
    return pid == 123;
  };
  store("+00123");
  EXPECT_TRUE(acquire_instance_lock_at(lock_, record));
  EXPECT_EQ(asked, std::vector<int32_t>{123});
  EXPECT_EQ(stored(), "+00123");
}

TEST_F(InstanceLock, UnwritablePlaceIsIgnored) {
  fs::path blocked = root_ / "file-not-folder";
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(acquire_instance_lock_at(blocked / "orvexline.lock"));
}

TEST(InstanceLockPath, FallsBackToTmpWithoutHome) {
  EXPECT_EQ(instance_lock_path(std::nullopt), fs::path("/tmp/orvexline.lock"));
  EXPECT_EQ(instance_lock_path(fs::path("/home/u")), fs::path("/home/u/.orvex/orvexline.lock"));
}

}  // namespace
}  // namespace orvex
