// The session commands over a scripted terminal backend, for the failures a
// real pseudo terminal cannot be made to show.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <stdexcept>

#include "pty_manager/pty_manager.h"
#include "support/pty_events.h"

namespace orvex {
namespace {

using testing_support::EventLog;

// Runs the session commands against in-memory fakes, so that each step of opening a terminal can
// be made to fail on demand. One Script is shared by reference among the backend, master, slave,
// child and writer: a test sets its error fields before a command, then reads its counters and
// recorded calls. The backend hands out a master and a slave; the child comes from the slave, the
// writer and reader from the master. The Script must outlive them all, so tests wait for the
// reader threads to end before it is destroyed.
struct Script {
  // Each field steers one step: empty lets it succeed, a text makes it fail with that text. A
  // field stays in force until it is reset.
  std::optional<std::string> open_error, spawn_error, writer_error, reader_error, write_error, resize_error;
  // Raised in the fakes' constructors and lowered in their destructors, so zero after a command
  // means that every master was released. Atomic, so a release on another thread still counts
  // correctly.
  std::atomic<int> live_masters{0};
  std::atomic<int> live_children{0};
  std::vector<std::string> written;
  // Stays empty when the spawn is made to fail, because the error is returned before the command
  // is recorded.
  std::optional<ShellCommand> spawned;
};

struct FakeWriter : PtyWriter {
  explicit FakeWriter(Script& s) : script(s) {}
  Status write_all(std::string_view bytes) override {
    // A failing write returns before recording, so `written` holds accepted input only.
    if (script.write_error) return Error{*script.write_error};
    script.written.emplace_back(bytes);
    return success();
  }
  Script& script;
};

struct EndedReader : PtyReader {
  // Zero bytes means the end of the stream, so the reader thread of a fake session finishes
  // without any output.
  Result<size_t> read(std::span<char>) override { return size_t{0}; }
};

struct FakeChild : PtyChild {
  explicit FakeChild(Script& s) : script(s) { ++script.live_children; }
  ~FakeChild() override { --script.live_children; }
  Script& script;
};

struct FakeMaster : PtyMaster {
  explicit FakeMaster(Script& s) : script(s) { ++script.live_masters; }
  ~FakeMaster() override { --script.live_masters; }
  Status resize(PtySize) override {
    if (script.resize_error) return Error{*script.resize_error};
    return success();
  }
  Result<std::unique_ptr<PtyWriter>> take_writer() override {
    if (script.writer_error) return Error{*script.writer_error};
    return std::unique_ptr<PtyWriter>(std::make_unique<FakeWriter>(script));
  }
  Result<std::unique_ptr<PtyReader>> clone_reader() override {
    if (script.reader_error) return Error{*script.reader_error};
    return std::unique_ptr<PtyReader>(std::make_unique<EndedReader>());
  }
  Script& script;
};

struct FakeSlave : PtySlave {
  explicit FakeSlave(Script& s) : script(s) {}
  Result<std::unique_ptr<PtyChild>> spawn(const ShellCommand& command) override {
    if (script.spawn_error) return Error{*script.spawn_error};
    script.spawned = command;
    return std::unique_ptr<PtyChild>(std::make_unique<FakeChild>(script));
  }
  Script& script;
};

struct FakeBackend : PtyBackend {
  explicit FakeBackend(Script& s) : script(s) {}
  Result<OpenedPty> open(PtySize) override {
    if (script.open_error) return Error{*script.open_error};
    // The master is counted from here on, so a failure in a later step must destroy it to bring
    // live_masters back to 0.
    return OpenedPty{std::make_unique<FakeMaster>(script), std::make_unique<FakeSlave>(script)};
  }
  // Differs from the SHELL value below, which lets a test tell the two sources apart.
  std::string default_shell() override { return "/bin/probe"; }
  std::vector<std::pair<std::string, std::string>> process_environment() override {
    // TERM, SHELL and COLORTERM clash on purpose with what a session sets for itself; PATH does
    // not and should pass through unchanged.
    return {{"PATH", "/usr/bin"}, {"TERM", "dumb"}, {"SHELL", "/bin/other"}, {"COLORTERM", "no"}};
  }
  Script& script;
};

class Sessions : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the manager goes before the log and the script that
  // its sessions refer to. Keep the script first.
  Script script_;
  EventLog log_;
  AppHandle app_ = log_.app();
  PtyManager manager_{std::make_shared<FakeBackend>(script_)};

  // Initialised after the manager and before any session exists, so it is the baseline that
  // TearDown waits to see again.
  size_t threads_ = testing_support::live_threads();

  void TearDown() override {
    for (const auto& info : list_sessions(manager_)) close_session(manager_, info.id);
    // Readers of the fake end at once; they must be gone before the log and the script.
    EXPECT_TRUE(testing_support::eventually([&] { return testing_support::live_threads() == threads_; }));
    EXPECT_EQ(script_.live_masters, 0);
  }

  // Without a title the manager makes one from the id; the size and home are fixed at 80 by 24 and
  // /home/someone.
  Result<SessionInfo> create(std::optional<std::string> title = std::nullopt) {
    return create_session(app_, manager_, 80, 24, std::move(title), std::filesystem::path("/home/someone"));
  }
};

TEST_F(Sessions, NewSessionHasARandomIdAndTheAskedSize) {
  auto first = create_session(app_, manager_, 120, 40, std::nullopt, std::nullopt);
  auto second = create();
  ASSERT_TRUE(first.ok() && second.ok());
  // The third group must begin with 4, the version, and the fourth with 8, 9, a or b, the variant.
  // Upper-case digits do not match.
  std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first.value().id, uuid_v4)) << first.value().id;
  EXPECT_NE(first.value().id, second.value().id);
  // Compared as text because the order of the keys counts too. An id beginning 3f2a gives the
  // title "Shell 3f2a".
  EXPECT_EQ(nlohmann::ordered_json(first.value()).dump(),
            R"({"id":")" + first.value().id + R"(","title":"Shell )" + first.value().id.substr(0, 4) +
                R"(","alive":true,"cols":120,"rows":40})");
  auto listed = list_sessions(manager_);
  // Held in a set, so the test does not depend on the order of the listing.
  std::set<std::string> ids;
  for (const auto& info : listed) ids.insert(info.id);
  EXPECT_EQ(ids, (std::set<std::string>{first.value().id, second.value().id}));
  // No handle of the shell is kept.
  EXPECT_EQ(script_.live_children, 0);
}

TEST_F(Sessions, ShellGetsTheProcessEnvironmentWithTerminalVariablesOnTop) {
  ASSERT_TRUE(create().ok());
  ASSERT_TRUE(script_.spawned);
  EXPECT_EQ(script_.spawned->program, "/bin/probe");
  EXPECT_EQ(script_.spawned->working_dir, "/home/someone");
  const auto& env = script_.spawned->env;
  // Stops the test before `env.end() - 3` could step in front of the first entry.
  ASSERT_GE(env.size(), 3u);
  // Only the tail is compared: the session's own values come last and in this order, whatever the
  // inherited entries before them are.
  std::vector<std::pair<std::string, std::string>> last_three(env.end() - 3, env.end());
  EXPECT_EQ(last_three, (std::vector<std::pair<std::string, std::string>>{
                            {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"SHELL", "/bin/probe"}}));
  EXPECT_EQ(env.front(), (std::pair<std::string, std::string>{"PATH", "/usr/bin"}));
}

TEST_F(Sessions, TitleIsKeptAsGivenEvenWhenEmpty) {
  // An empty title is a title; only an absent one is replaced by the default.
  EXPECT_EQ(create("").value().title, "");
  EXPECT_EQ(create("build").value().title, "build");
}

TEST_F(Sessions, EmptyManagerListsNothing) { EXPECT_TRUE(list_sessions(manager_).empty()); }

TEST_F(Sessions, CreateFailuresReleaseEverythingAndRegisterNothing) {
  struct Case {
    // A pointer to member, so that one loop can set and clear a different error field of the same
    // Script for each case.
    std::optional<std::string> Script::*step;
    std::string text;
  };
  const std::vector<Case> cases = {
      {&Script::open_error, "Failed to open PTY: no terminals left"},
      {&Script::spawn_error, "Failed to spawn shell: no terminals left"},
      {&Script::writer_error, "Failed to get PTY writer: no terminals left"},
      {&Script::reader_error, "Failed to get PTY reader: no terminals left"},
  };
  for (const auto& c : cases) {
    script_.*c.step = "no terminals left";
    auto created = create();
    // Cleared before the checks, so the next case fails at its own step and not at this one.
    script_.*c.step = std::nullopt;
    ASSERT_FALSE(created.ok()) << c.text;
    EXPECT_EQ(created.error(), c.text);
    // When the spawn fails the backend has already made a master, so zero here shows that the
    // failed create let go of it.
    EXPECT_EQ(script_.live_masters, 0) << c.text;
    EXPECT_EQ(script_.live_children, 0) << c.text;
  }
  EXPECT_TRUE(list_sessions(manager_).empty());
  // A session that never came to be must not send an exit event either.
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(Sessions, WriteSendsTheBytesOrAnswersTheFailure) {
  auto id = create().value().id;
  ASSERT_TRUE(write_input(manager_, id, "ls -l\r").ok());
  EXPECT_EQ(script_.written, std::vector<std::string>{"ls -l\r"});
  script_.write_error = "Input/output error";
  EXPECT_EQ(write_input(manager_, id, "x").error(), "Write failed: Input/output error");
  // A failed write does not remove the session; that is left to an explicit close.
  EXPECT_EQ(list_sessions(manager_).size(), 1u);
}

TEST_F(Sessions, RefusedResizeStillKeepsTheNewSize) {
  auto id = create().value().id;
  // Set only after the create, so the refusal concerns this resize alone. The listing must then
  // show 200 by 60 and not the earlier 80 by 24.
  script_.resize_error = "Inappropriate ioctl for device";
  EXPECT_EQ(resize_session(manager_, id, 200, 60).error(), "Resize failed: Inappropriate ioctl for device");
  auto listed = list_sessions(manager_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].cols, 200);
  EXPECT_EQ(listed[0].rows, 60);
}

TEST_F(Sessions, RenameMarkDeadAndCloseChangeTheListing) {
  auto id = create().value().id;
  ASSERT_TRUE(rename_session(manager_, id, "").ok());
  ASSERT_TRUE(mark_session_dead(manager_, id).ok());
  auto listed = list_sessions(manager_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, "");
  EXPECT_FALSE(listed[0].alive);
  ASSERT_TRUE(close_session(manager_, id).ok());
  EXPECT_TRUE(list_sessions(manager_).empty());
  // Once closed, an id gets the same answer as one that never existed.
  EXPECT_EQ(write_input(manager_, id, "x").error(), "Session not found");
}

TEST_F(Sessions, UnknownIdsAreNotFoundOrIgnored) {
  auto id = create().value().id;
  std::string upper = id;
  // The cast matters because std::toupper is undefined for negative values other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Near misses of a real id: ids are compared exactly, without folding case or trimming spaces.
  // Write and resize answer an error, while rename, mark dead and close succeed without doing
  // anything.
  for (const std::string& unknown : {std::string("nope"), upper, " " + id, std::string()}) {
    EXPECT_EQ(write_input(manager_, unknown, "x").error(), "Session not found");
    EXPECT_EQ(resize_session(manager_, unknown, 10, 10).error(), "Session not found");
    EXPECT_TRUE(rename_session(manager_, unknown, "t").ok());
    EXPECT_TRUE(mark_session_dead(manager_, unknown).ok());
    EXPECT_TRUE(close_session(manager_, unknown).ok());
  }
  // The one real session must come through all of those calls with its title, state and size as
  // created.
  auto listed = list_sessions(manager_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, "Shell " + id.substr(0, 4));
  EXPECT_TRUE(listed[0].alive);
  EXPECT_EQ(listed[0].cols, 80);
  EXPECT_TRUE(script_.written.empty());
}

struct FaultingReader : PtyReader {
  // Throws instead of returning an Error, which is the path that only a thread guard can catch.
  Result<size_t> read(std::span<char>) override { throw std::runtime_error("reader broke"); }
};

struct FaultingMaster : FakeMaster {
  using FakeMaster::FakeMaster;
  Result<std::unique_ptr<PtyReader>> clone_reader() override {
    return std::unique_ptr<PtyReader>(std::make_unique<FaultingReader>());
  }
};

struct FaultingBackend : FakeBackend {
  using FakeBackend::FakeBackend;
  Result<OpenedPty> open(PtySize) override {
    return OpenedPty{std::make_unique<FaultingMaster>(script), std::make_unique<FakeSlave>(script)};
  }
};

TEST(ReaderFault, IsHandedToTheGuardAndEndsOnlyThatThread) {
  size_t threads = testing_support::live_threads();
  Script script;
  EventLog log;
  PtyManager manager(std::make_shared<FaultingBackend>(script));
  std::mutex mutex;
  std::vector<std::string> faults;
  // Runs on the reader thread around its whole body. An exception that left a thread's function
  // would end the process through std::terminate, so it is caught and noted here.
  ThreadGuard guard = [&](const std::function<void()>& body) {
    try {
      body();
    } catch (const std::exception& fault) {
      // The reader thread appends while the test polls the same vector, so both sides take the
      // lock.
      std::lock_guard lock(mutex);
      faults.push_back(fault.what());
    }
  };
  auto created = create_session(log.app(), manager, 80, 24, std::nullopt, std::nullopt, guard);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(testing_support::eventually([&] {
    std::lock_guard lock(mutex);
    return faults == std::vector<std::string>{"reader broke"};
  }));
  // The session itself is untouched and can still be used and closed.
  EXPECT_TRUE(write_input(manager, created.value().id, "x").ok());
  close_session(manager, created.value().id);
  EXPECT_EQ(script.live_masters, 0);
  // The guard holds references to the mutex and the list of this test, so the thread must be gone
  // before they are.
  EXPECT_TRUE(testing_support::eventually([&] { return testing_support::live_threads() == threads; }));
}

}  // namespace
}  // namespace orvex
