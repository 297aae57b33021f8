// The terminal commands as the page calls them through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "host/dispatcher.h"
#include "pty_manager/pty_manager.h"
#include "support/pty_events.h"

namespace orvex {
namespace {

using json = nlohmann::json;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Gives each test a temporary home, the probe shell as SHELL, and a manager registered where the
// commands look for it. Members are initialised from top to bottom, so home_ must stay above
// home_env_, which reads its path, and log_ above app_.
class PageCommands : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv shell_{"SHELL", testing_support::probe_shell_path()};
  testing_support::EventLog log_;
  AppHandle app_ = log_.app();
  std::shared_ptr<PtyManager> manager_ = std::make_shared<PtyManager>();

  void SetUp() override { app_.state->manage(manager_); }
  void TearDown() override {
    // Also closes sessions left open by a test that stopped early. The wait then fails the test if
    // a child process stays behind.
    for (const auto& info : list_sessions(*manager_)) close_session(*manager_, info.id);
    EXPECT_TRUE(testing_support::eventually([] { return testing_support::child_processes() == 0; }));
  }

  // The call's answer: ok and the reply's JSON text.
  std::pair<bool, std::string> call(const std::string& command, json args) {
    std::pair<bool, std::string> answer{false, "<no answer>"};
    PageCall page_call;
    page_call.command = command;
    page_call.args = std::move(args);
    page_call.reply = [&](bool ok, const std::string& text) { answer = {ok, text}; };
    // Runs the command's task at once on this thread, so the reply has filled `answer` before it
    // is returned.
    EXPECT_TRUE(dispatch_command_with(page_call, app_, [](std::function<void()> task) { task(); }));
    return answer;
  }
};

TEST_F(PageCommands, SessionLifecycleThroughTheDispatcher) {
  auto [created_ok, created] = call("create_session", {{"cols", 90}, {"rows", 30}, {"title", nullptr}});
  ASSERT_TRUE(created_ok) << created;
  auto info = json::parse(created);
  std::string id = info["id"];
  // Compares the raw text so that field order counts too. A null title becomes "Shell " and the
  // id's first four characters: an id starting with 3f9a gives "Shell 3f9a".
  EXPECT_EQ(created, R"({"id":")" + id + R"(","title":"Shell )" + id.substr(0, 4) +
                         R"(","alive":true,"cols":90,"rows":30})");
  // Input is written only once the shell has announced itself.
  ASSERT_TRUE(log_.wait_for_answer(id, "READY"));

  EXPECT_EQ(call("write_input", {{"sessionId", id}, {"data", "cwd\r"}}), std::pair(true, std::string("null")));
  auto cwd = log_.wait_for_answer(id, "CWD=");
  // A new session's shell starts in the home directory.
  EXPECT_EQ(cwd.value_or(""), "CWD=" + home_.path().string());
  EXPECT_EQ(call("resize_session", {{"sessionId", id}, {"cols", 100}, {"rows", 40}}).second, "null");
  EXPECT_EQ(call("rename_session", {{"sessionId", id}, {"title", "build"}}).second, "null");
  // Marking a session dead keeps it in the list with alive set to false; only close_session
  // removes it.
  EXPECT_EQ(call("mark_session_dead", {{"sessionId", id}}).second, "null");
  EXPECT_EQ(call("list_sessions", json::object()),
            std::pair(true, R"([{"id":")" + id + R"(","title":"build","alive":false,"cols":100,"rows":40}])"));
  EXPECT_EQ(call("close_session", {{"sessionId", id}}), std::pair(true, std::string("null")));
  EXPECT_TRUE(log_.wait_until([&] { return log_.exits(id) == 1; }));
  EXPECT_EQ(call("list_sessions", json::object()), std::pair(true, std::string("[]")));
}

// Writing and resizing need a live target and fail without one. Closing, marking dead and renaming
// count as done when the session is already gone.
TEST_F(PageCommands, UnknownSessionsAreRejectedOrIgnoredAsTheCommandSays) {
  EXPECT_EQ(call("write_input", {{"sessionId", "gone"}, {"data", "x"}}), std::pair(false, std::string(R"("Session not found")")));
  EXPECT_EQ(call("resize_session", {{"sessionId", "gone"}, {"cols", 1}, {"rows", 1}}),
            std::pair(false, std::string(R"("Session not found")")));
  for (const char* command : {"close_session", "mark_session_dead"}) {
    EXPECT_EQ(call(command, {{"sessionId", "gone"}}), std::pair(true, std::string("null"))) << command;
  }
  EXPECT_EQ(call("rename_session", {{"sessionId", "gone"}, {"title", "t"}}), std::pair(true, std::string("null")));
}

TEST_F(PageCommands, MissingShellIsRejectedWithItsText) {
  // Overrides the fixture's SHELL for this test.
  ScopedEnv shell("SHELL", "/nonexistent/shell");
  auto [ok, text] = call("create_session", {{"cols", 80}, {"rows", 24}});
  EXPECT_FALSE(ok);
  // The reply is a JSON string, so it is parsed first; rfind from position 0 then checks the
  // prefix alone, leaving the system's reason free to vary.
  EXPECT_EQ(json::parse(text).get<std::string>().rfind("Failed to spawn shell: ", 0), 0u) << text;
}

TEST_F(PageCommands, SessionLogAndShellScanUseTheHomeDirectory) {
  auto [saved_ok, saved] = call("save_session_log", {{"content", "hello"}, {"rawContent", nullptr}});
  ASSERT_TRUE(saved_ok) << saved;
  auto record = json::parse(saved);
  std::string name = record["filename"];
  // The file name is taken from the answer because the test cannot predict it. The size is that of
  // "hello", 5.
  EXPECT_EQ(saved, R"({"filename":")" + name + R"(","filepath":")" +
                       (home_.path() / ".orvexline" / "sessions" / name).string() + R"(","size":5})");

  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the scan reads it.
  std::ofstream(home_.path() / ".zshrc") << "export OPUS_MODEL='claude-opus'\n";
  // A key that is not found is left out of the answer instead of being returned as null, and the
  // quotes around the value are removed.
  EXPECT_EQ(call("shell_env_scan", {{"keys", {"OPUS_MODEL", "MISSING"}}}),
            std::pair(true, std::string(R"({"OPUS_MODEL":"claude-opus"})")));
}

}  // namespace
}  // namespace orvex
