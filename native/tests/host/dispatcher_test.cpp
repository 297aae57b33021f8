/*
 * Drives the command dispatcher the way the page would: a recorded call goes in with a command
 * name and JSON arguments, and an Answer counts and keeps the replies. The dispatch helper runs
 * tasks at once, whereas dispatch_recording holds them until the dispatcher has returned, which
 * shows whether a command ran in the call or as a task. The list in page_commands is the expected
 * interface, and the table tests walk it with values from accepted_values and refused_values.
 * DispatchWithHome points HOME at a temporary folder for commands that read or write there.
 */
#include "host/dispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pty_manager/pty_manager.h"
#include "support/recorded_call.h"
#include "host/sidecar.h"
#include "host/task_runtime.h"

namespace orvex {
namespace {

using json = nlohmann::json;

using testing_support::Answer;
constexpr auto call_of = testing_support::recorded_call;

// The registry is new and has nothing managed in it, so no state passes from one call to the next
// and a test adds just what its command needs.
AppHandle app_with_state() {
  AppHandle app;
  app.state = std::make_shared<StateRegistry>();
  return app;
}

// Runs a call synchronously (tasks run at once on the calling thread).
std::pair<bool, Answer> dispatch(const std::string& command, json args, const AppHandle& app = app_with_state()) {
  // Shared with the recorded call, which fills it in when the reply arrives; the value is copied
  // out after the tasks have run.
  auto answer = std::make_shared<Answer>();
  bool handled = dispatch_command_with(call_of(command, std::move(args), answer), app,
                                       [](std::function<void()> task) { task(); });
  return {handled, *answer};
}

class DispatchWithHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvex-dispatch-XXXXXX";
    home_ = mkdtemp(pattern);
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned. The optional keeps an unset HOME apart from an empty one.
    saved_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    std::filesystem::remove_all(home_);
  }
  std::filesystem::path home_;
  std::optional<std::string> saved_home_;
};

TEST(Dispatch, NamesMatchExactlyOrAreLeftToTheShell) {
  // The near misses cover a changed case, a space before or after, a cut-off name and the empty
  // name. An unhandled call must also stay unanswered, because a reply here would compete with the
  // one from whoever handles it next.
  for (const char* name : {"Orvex_sidecar_port", "orvex_sidecar_port ", " orvex_sidecar_port", "ORVEX_SIDECAR_PORT",
                           "orvex_sidecar", "", "plugin:notification|notify"}) {
    auto [handled, answer] = dispatch(name, json::object());
    EXPECT_FALSE(handled) << "'" << name << "'";
    EXPECT_EQ(answer.count, 0) << "'" << name << "'";
  }
}

struct ArgumentCase {
  const char* command;
  json args;
  const char* failing_key;  // nullptr: the arguments decode
};

// Session commands reach a manager whose terminals cannot open, so no shell starts.
struct NoTerminals : PtyBackend {
  Result<OpenedPty> open(PtySize) override { return Error{"no terminals in this test"}; }
  std::string default_shell() override { return "/bin/sh"; }
  std::vector<std::pair<std::string, std::string>> process_environment() override { return {}; }
};

AppHandle app_with_sessions() {
  AppHandle app = app_with_state();
  app.state->manage(std::make_shared<PtyManager>(std::make_shared<NoTerminals>()));
  return app;
}

// The page's side of the interface, written out here rather than read from
// the dispatcher: a command or key spelt differently there, a kind changed or
// a task run in the call fails against it.
enum class Kind { text, optional_text, boolean, u16, texts, tray_providers };

struct TabledArgument {
  const char* key;
  Kind kind;
  // Set where the kind's usual "x" would be an unsuitable input, as for a path to open or an
  // address to download from.
  json valid = nullptr;  // null: the kind's usual value
};

struct TabledCommand {
  const char* name;
  // True when the body has to be handed to the spawner, false when it has to answer before the
  // dispatcher returns.
  bool task;
  std::vector<TabledArgument> arguments;
};

const std::vector<TabledCommand>& page_commands() {
  using K = Kind;
  // A path that names nothing keeps the desktop openers from starting; the
  // download address is a closed loopback port.
  const json missing_path = "/nonexistent/orvex-dispatch-test";
  static const std::vector<TabledCommand> commands = {
      {"create_session", false, {{"cols", K::u16}, {"rows", K::u16}, {"title", K::optional_text}}},
      {"write_input", false, {{"sessionId", K::text}, {"data", K::text}}},
      {"resize_session", false, {{"sessionId", K::text}, {"cols", K::u16}, {"rows", K::u16}}},
      {"rename_session", false, {{"sessionId", K::text}, {"title", K::text}}},
      {"close_session", false, {{"sessionId", K::text}}},
      {"list_sessions", false, {}},
      {"mark_session_dead", false, {{"sessionId", K::text}}},
      {"save_session_log", false, {{"content", K::text}, {"rawContent", K::optional_text}}},
      {"shell_env_scan", false, {{"keys", K::texts}}},
      {"claude_get_usage", true, {}},
      {"codex_get_usage", true, {}},
      {"codex_refresh_token", true, {}},
      {"claude_get_account", false, {}},
      {"codex_get_account", true, {}},
      {"orvex_cli_status", false, {}},
      {"claude_read_settings", false, {}},
      {"claude_set_env", false, {{"key", K::text}, {"value", K::optional_text}}},
      {"claude_set_top_string", false, {{"key", K::text}, {"value", K::optional_text}}},
      {"claude_set_attribution", false, {{"hide", K::boolean}}},
      {"claude_live_state", false, {}},
      {"codex_read_config", false, {}},
      {"ai_get_models_dir", false, {}},
      {"ai_list_models", false, {}},
      {"ai_download_model", true, {{"url", K::text, "http://127.0.0.1:1/m.gguf"}, {"filename", K::text, "m.gguf"}}},
      {"orvex_read_config", false, {}},
      {"orvex_set_config_bool", false, {{"key", K::text}, {"value", K::boolean}}},
      {"orvex_sidecar_port", false, {}},
      {"orvex_sidecar_ready", false, {}},
      {"reveal_in_finder", false, {{"path", K::text, missing_path}}},
      {"open_with_default", false, {{"path", K::text, missing_path}}},
      {"clipboard_read_image_png_base64", false, {}},
      {"take_interactive_screenshot", false, {}},
      {"tray_update", false, {{"providers", K::tray_providers}}},
  };
  return commands;
}

// Values each kind takes, and values it refuses (which other kinds may take).
std::vector<json> accepted_values(Kind kind) {
  switch (kind) {
    case Kind::text: return {"x", ""};
    case Kind::optional_text: return {"x", nullptr};
    case Kind::boolean: return {true, false};
    // Both ends of the 16-bit range; refused_values holds their neighbours, -1 and 65536.
    case Kind::u16: return {0, 65535};
    case Kind::texts: return {json::array({"PATH"}), json::array()};
    case Kind::tray_providers:
      return {json::array({{{"id", "claude"}, {"label", "Claude"}, {"enabled", true}, {"buckets", json::array()}}})};
  }
  return {};
}

// Null is refused by each kind but optional_text, which takes it as "no value". The lists also
// hold near misses, such as "true" for a boolean, "80" for a number and an array of texts with one
// number in it.
std::vector<json> refused_values(Kind kind) {
  switch (kind) {
    case Kind::text: return {5, nullptr, json::array({"x"})};
    case Kind::optional_text: return {5, true};
    case Kind::boolean: return {"true", 1, nullptr};
    case Kind::u16: return {65536, -1, 1.5, "80", nullptr};
    case Kind::texts: return {json::array({"a", 1}), "a", nullptr};
    case Kind::tray_providers: return {"none", json::array({"x"}), json::array({5}), nullptr};
  }
  return {};
}

// Builds an object with a value under each key of the row. For create_session that gives cols 0,
// rows 0 and title "x"; a row without arguments gives an empty object, not null.
json valid_arguments(const TabledCommand& command) {
  json args = json::object();
  for (const auto& argument : command.arguments)
    args[argument.key] = argument.valid.is_null() ? accepted_values(argument.kind).front() : argument.valid;
  return args;
}

// What one call did, split at the moment the dispatcher returned: answers_before_task is the reply
// count at that point, and answer is the state after the held tasks have run.
struct Dispatched {
  bool handled = false;
  bool spawned = false;
  int answers_before_task = 0;
  Answer answer;
};

// Dispatches with a spawner that holds the task until the dispatcher has returned.
Dispatched dispatch_recording(const std::string& command, json args, const AppHandle& app) {
  auto answer = std::make_shared<Answer>();
  std::vector<std::function<void()>> tasks;
  Dispatched out;
  out.handled = dispatch_command_with(call_of(command, std::move(args), answer), app,
                                      [&](std::function<void()> task) { tasks.push_back(std::move(task)); });
  out.spawned = !tasks.empty();
  // Read before the tasks run. A command answered in the call shows 1 here, and one answered by
  // its task shows 0.
  out.answers_before_task = answer->count;
  for (auto& task : tasks) task();
  out.answer = *answer;
  return out;
}

// Returns the text of an argument error and an empty string for anything else, so success and a
// body's own failure look alike to the callers. The reply is JSON, so the error has to be parsed
// out of its quotes before the prefix is compared.
std::string argument_error_of(const Answer& answer) {
  if (answer.ok) return {};
  std::string text = json::parse(answer.text).get<std::string>();
  return text.rfind("invalid argument `", 0) == 0 ? text : std::string();
}

TEST(CommandTable, TheDispatcherServesExactlyTheTabledNames) {
  std::set<std::string> tabled;
  for (const auto& command : page_commands()) tabled.insert(command.name);
  std::set<std::string> served;
  for (const auto& row : command_table()) served.insert(std::string(row.name));
  // A name listed twice would collapse in the set and go unnoticed by the comparison below; the
  // fixed count catches that. It has to change along with the table.
  EXPECT_EQ(tabled.size(), 33u);
  // Comparing whole sets fails both for a served command that is not tabled and for a tabled one
  // that is not served.
  EXPECT_EQ(served, tabled);
}

// The bodies run here: a temporary home keeps them off the user's files and sign-ins.
TEST_F(DispatchWithHome, EveryTabledCommandRunsInItsModeAndIsAnsweredOnce) {
  for (const auto& command : page_commands()) {
    SCOPED_TRACE(command.name);
    // Whether the body succeeds is left open, since sessions, sign-ins and downloads cannot work
    // here. What counts is the mode, a single reply and no argument error.
    auto call = dispatch_recording(command.name, valid_arguments(command), app_with_sessions());
    EXPECT_TRUE(call.handled);
    EXPECT_EQ(call.spawned, command.task);
    EXPECT_EQ(call.answers_before_task, command.task ? 0 : 1);
    EXPECT_EQ(call.answer.count, 1);
    EXPECT_EQ(argument_error_of(call.answer), "");
  }
}

TEST_F(DispatchWithHome, EveryTabledArgumentIsReadByItsKeyAsItsKind) {
  for (const auto& command : page_commands()) {
    for (const auto& argument : command.arguments) {
      const std::string expected =
          std::string("invalid argument `") + argument.key + "` of command `" + command.name + "`";
      // Starts from valid arguments and changes or removes just one key, so an argument error can
      // be blamed on that key. An empty optional means the key is left out, which differs from
      // passing JSON null.
      auto run_with = [&](const std::optional<json>& value) {
        json args = valid_arguments(command);
        if (value) {
          args[argument.key] = *value;
        } else {
          args.erase(argument.key);
        }
        return dispatch_recording(command.name, args, app_with_sessions()).answer;
      };
      SCOPED_TRACE(std::string(command.name) + " " + argument.key);
      for (const json& value : accepted_values(argument.kind)) {
        // The usual texts are skipped for such a row: "x" or "" would otherwise reach a desktop
        // opener or the downloader as a path, address or file name.
        if (!argument.valid.is_null() && value.is_string()) continue;  // the row's own value stands for texts
        EXPECT_EQ(argument_error_of(run_with(value)), "") << value.dump();
      }
      for (const json& value : refused_values(argument.kind)) {
        std::string error = argument_error_of(run_with(value));
        // Only the beginning is compared, so the reason that follows the key and command name may
        // be worded freely.
        EXPECT_EQ(error.rfind(expected, 0), 0u) << value.dump() << ": " << error;
      }
      std::string absent = argument_error_of(run_with(std::nullopt));
      // A missing optional text is treated like null, while any other kind must report the missing
      // key by name.
      if (argument.kind == Kind::optional_text) {
        EXPECT_EQ(absent, "");
      } else {
        EXPECT_EQ(absent.rfind(expected, 0), 0u) << absent;
      }
    }
  }
}

// Once the arguments decode, a body answers (or a command whose body is not in
// this build answers "not available"): no argument error.
TEST_F(DispatchWithHome, ArgumentErrorsNameTheCommandAndTheFirstFailingKey) {
  // The third field is the key that the error must name. Where several are wrong, the first in the
  // command's own order wins: with sessionId 5, cols 70000 and no rows, the error names sessionId.
  // Unknown keys such as "extra" are ignored, and a command without arguments takes a payload of
  // any shape.
  const std::vector<ArgumentCase> cases = {
      {"create_session", {{"cols", 80}, {"rows", 24}}, nullptr},
      {"create_session", {{"cols", 80}, {"rows", 24}, {"title", nullptr}}, nullptr},
      {"create_session", {{"cols", 80}, {"rows", 24}, {"title", "build"}}, nullptr},
      {"create_session", {{"cols", 80}, {"rows", 24}, {"title", 7}}, "title"},
      {"create_session", json::object(), "cols"},
      {"create_session", {{"cols", 80}}, "rows"},
      {"rename_session", {{"sessionId", "s1"}, {"title", nullptr}}, "title"},
      {"resize_session", {{"sessionId", "s1"}, {"cols", 70000}, {"rows", 24}}, "cols"},
      {"resize_session", {{"sessionId", "s1"}, {"cols", -1}, {"rows", 24}}, "cols"},
      {"resize_session", {{"sessionId", "s1"}, {"cols", 65535}, {"rows", 0}}, nullptr},
      {"resize_session", {{"sessionId", 5}, {"cols", 70000}}, "sessionId"},
      {"claude_set_attribution", {{"hide", "true"}}, "hide"},
      {"claude_set_attribution", {{"hide", 1}}, "hide"},
      {"claude_set_attribution", {{"hide", true}}, nullptr},
      {"write_input", {{"sessionId", "s1"}, {"data", "ls\r"}, {"extra", {1, 2}}}, nullptr},
      {"shell_env_scan", {{"keys", {"PATH", 3}}}, "keys"},
      {"shell_env_scan", {{"keys", "PATH"}}, "keys"},
      {"shell_env_scan", {{"keys", json::array()}}, nullptr},
      {"save_session_log", {{"content", "x"}, {"rawContent", 1}}, "rawContent"},
      {"claude_set_env", {{"key", "A"}}, nullptr},
      {"tray_update", {{"providers", "none"}}, "providers"},
      // A payload that is not an object has no keys.
      {"write_input", json::array({"s1", "x"}), "sessionId"},
      {"write_input", "sessionId", "sessionId"},
      {"list_sessions", json::array(), nullptr},
      {"list_sessions", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto [handled, answer] = dispatch(c.command, c.args, app_with_sessions());
    // The trace dumps the payload, because several cases share one command name.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    EXPECT_TRUE(handled);
    ASSERT_EQ(answer.count, 1);
    if (c.failing_key) {
      EXPECT_FALSE(answer.ok);
      std::string text = json::parse(answer.text).get<std::string>();
      EXPECT_NE(text.find(std::string("`") + c.failing_key + "`"), std::string::npos) << text;
      EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos) << text;
    } else if (!answer.ok) {
      std::string text = json::parse(answer.text).get<std::string>();
      EXPECT_EQ(text.find("invalid argument"), std::string::npos) << text;
    }
  }
}

TEST(Dispatch, RawBytesPayloadCountsAsNoKeys) {
  auto answer = std::make_shared<Answer>();
  auto call = call_of("reveal_in_finder", {{"path", "/"}}, answer);
  // The path in the payload is well formed and names an existing folder, so an error about `path`
  // can come only from the raw-body flag hiding the keys.
  call.raw_body = true;
  EXPECT_TRUE(dispatch_command_with(call, app_with_state(), [](std::function<void()> task) { task(); }));
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->text.find("`path`"), std::string::npos);
}

TEST(Dispatch, ScreenshotIsAlwaysRejectedWithItsText) {
  auto [handled, answer] = dispatch("take_interactive_screenshot", {{"anything", 1}});
  EXPECT_TRUE(handled);
  EXPECT_FALSE(answer.ok);
  // Replies are JSON text, so the quotation marks belong to the expected value.
  EXPECT_EQ(answer.text, "\"interactive screenshot is macOS-only for now\"");
}

TEST(Dispatch, SidecarPortAndReadiness) {
  // Three stages follow: no Sidecar in the registry, one with its default port, and one with port
  // 3031. The first two must look the same to the page, 0 and false, rather than fail.
  AppHandle without_state = app_with_state();
  EXPECT_EQ(dispatch("orvex_sidecar_port", nullptr, without_state).second.text, "0");
  EXPECT_EQ(dispatch("orvex_sidecar_ready", nullptr, without_state).second.text, "false");

  AppHandle not_started = app_with_state();
  not_started.state->manage(std::make_shared<Sidecar>());
  EXPECT_EQ(dispatch("orvex_sidecar_port", nullptr, not_started).second.text, "0");
  EXPECT_EQ(dispatch("orvex_sidecar_ready", nullptr, not_started).second.text, "false");

  AppHandle ready = app_with_state();
  auto sidecar = std::make_shared<Sidecar>();
  sidecar->port = 3031;
  ready.state->manage(sidecar);
  auto [handled, answer] = dispatch("orvex_sidecar_port", json::object(), ready);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "3031");
  EXPECT_EQ(dispatch("orvex_sidecar_ready", nullptr, ready).second.text, "true");
}

TEST_F(DispatchWithHome, SettingsCommandsReadAndWriteThroughTheDispatcher) {
  // With no file yet, the settings read as an empty object and not as an error.
  auto [handled, empty] = dispatch("orvex_read_config", nullptr);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.text, "{}");

  // An ofstream creates no folders, so the write below depends on the first read having made
  // .orvexline.
  auto config = home_ / ".orvexline" / "config.json";
  { std::ofstream(config) << R"({"b": 1, "a": {"d": true, "c": [2, "x"]}})"; }
  auto read = dispatch("orvex_read_config", json::object()).second;
  EXPECT_TRUE(read.ok);
  // The reply is compact and its keys come out sorted at each level, a before b and c before d,
  // whatever their order in the file. Array elements keep their places.
  EXPECT_EQ(read.text, R"({"a":{"c":[2,"x"],"d":true},"b":1})");

  // A string for a boolean is an argument error and leaves the file alone.
  auto rejected = dispatch("orvex_set_config_bool", {{"key", "a"}, {"value", "true"}}).second;
  EXPECT_FALSE(rejected.ok);
  EXPECT_NE(rejected.text.find("`value`"), std::string::npos);
  EXPECT_EQ(dispatch("orvex_read_config", nullptr).second.text, read.text);

  // The unknown key is ignored, and a command with nothing to return answers null.
  auto set = dispatch("orvex_set_config_bool", {{"key", "beta"}, {"value", true}, {"other", 1}}).second;
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.text, "null");
}

// A file of a hundred thousand nested brackets used to overflow the command
// thread's stack while its reply was converted and written, ending the app.
TEST_F(DispatchWithHome, FilesNestedTooDeeplyAreRefusedWithAnErrorText) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Each bracket opens one level, so bracket 512 is still allowed and the one at column 513 is the
  // first beyond the limit.
  const std::string too_deep = "parse error at line 1, column 513: nested deeper than 512 levels";
  struct Case {
    const char* command;
    const char* file;
    json args;
    std::string error;
  };
  // An empty error text means that success or failure is left open: those two commands must merely
  // survive the file and answer once.
  const std::vector<Case> cases = {
      {"claude_read_settings", ".claude/settings.json", nullptr, too_deep},
      {"orvex_read_config", ".orvexline/config.json", nullptr, too_deep},
      {"claude_set_top_string", ".claude/settings.json", {{"key", "model"}, {"value", "opus"}},
       "refusing to write: ~/.claude/settings.json is not valid JSON (" + too_deep + "). Fix or remove the file first."},
      {"claude_get_account", ".claude/.credentials.json", nullptr, ""},
      {"orvex_cli_status", ".claude/.credentials.json", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::create_directories((home_ / c.file).parent_path());
    { std::ofstream(home_ / c.file) << deep; }
    auto [handled, answer] = dispatch(c.command, c.args);
    EXPECT_EQ(answer.count, 1);
    if (!c.error.empty()) {
      EXPECT_FALSE(answer.ok);
      // The expected text is dumped as JSON too, so quoting and escapes match the reply.
      EXPECT_EQ(answer.text, json(c.error).dump());
    }
    // The file is compared byte for byte, so a refused write that had already emptied or shortened
    // it would show.
    std::ifstream kept(home_ / c.file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), deep);
    // Several cases use the same path, so each one cleans up after itself; the folder stays and is
    // used again below.
    std::filesystem::remove(home_ / c.file);
  }
  // The switches file holds switches only: a document too deep to keep is replaced.
  { std::ofstream(home_ / ".orvexline" / "config.json") << deep; }
  EXPECT_EQ(dispatch("orvex_set_config_bool", {{"key", "beta"}, {"value", true}}).second.text, "null");
  // The result holds the new switch alone, which shows that nothing of the nested document was
  // carried over.
  EXPECT_EQ(dispatch("orvex_read_config", nullptr).second.text, R"({"beta":true})");
}

TEST(Dispatch, TaskCommandArgumentErrorIsAnsweredByTheTask) {
  std::vector<std::function<void()>> spawned;
  auto answer = std::make_shared<Answer>();
  // A task command is accepted before its arguments are decoded. The missing url therefore shows
  // up only when the task runs, and handled is true either way.
  bool handled = dispatch_command_with(call_of("ai_download_model", {{"filename", "m.gguf"}}, answer),
                                       app_with_state(),
                                       [&](std::function<void()> task) { spawned.push_back(std::move(task)); });
  EXPECT_TRUE(handled);
  EXPECT_EQ(answer->count, 0);  // not yet: the task has not run
  ASSERT_EQ(spawned.size(), 1u);
  spawned[0]();
  EXPECT_EQ(answer->count, 1);
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->text.find("`url`"), std::string::npos);
}

TEST(Dispatch, TaskRepliesArriveInFinishingOrderEachToItsOwnCall) {
  std::vector<std::function<void()>> spawned;
  std::vector<std::shared_ptr<Answer>> answers;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    auto answer = std::make_shared<Answer>();
    answers.push_back(answer);
    // Call 1 has a url and so fails on filename, while calls 0 and 2 fail on url. The differing
    // texts reveal a reply delivered to the wrong call.
    PageCall call = call_of("ai_download_model", i == 1 ? json{{"url", "u"}} : json::object(), answer);
    // Replaces the recording reply with one that also notes the call's number. It refers to the
    // local order vector, which is sound because the tasks run before this test returns.
    call.reply = [answer, &order, i](bool ok, const std::string& text) {
      ++answer->count;
      answer->ok = ok;
      answer->text = text;
      order.push_back(i);
    };
    dispatch_command_with(std::move(call), app_with_state(),
                          [&](std::function<void()> task) { spawned.push_back(std::move(task)); });
  }
  // Run from last to first, so the finishing order 2, 1, 0 differs from the order of the calls.
  for (int i = 2; i >= 0; --i) spawned[static_cast<size_t>(i)]();
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
  EXPECT_NE(answers[0]->text.find("`url`"), std::string::npos);
  EXPECT_NE(answers[1]->text.find("`filename`"), std::string::npos);
  EXPECT_NE(answers[2]->text.find("`url`"), std::string::npos);
}

TEST_F(DispatchWithHome, ABodyThatThrowsAnswersAnErrorAndIsLogged) {
  // The row is built here and passed straight to answer_page_call, so no throwing command has to
  // be in the served table.
  CommandRow throwing{"explodes", CommandMode::sync,
                      [](CallArgs&, const AppHandle&) -> Reply { throw std::runtime_error("boom"); }};
  auto answer = std::make_shared<Answer>();
  answer_page_call(throwing, call_of("explodes", nullptr, answer), app_with_state());
  EXPECT_EQ(answer->count, 1);
  EXPECT_FALSE(answer->ok);
  // The page gets a plain JSON string, the same shape as for other errors; the wording is not
  // fixed.
  EXPECT_TRUE(json::parse(answer->text).is_string());
  std::ifstream log(home_ / ".orvex" / "crash.log");
  // The extra parentheses keep this from being read as a function declaration.
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The entry names the exception type and its message, then the thread. What stands before the
  // first colon is not compared.
  EXPECT_NE(text.find(":\nstd::runtime_error: boom\nthread \""), std::string::npos) << text;
}

// Every command that takes arguments, fed values of no kind it accepts: each
// call is answered once with an argument error, and no file appears.
TEST_F(DispatchWithHome, BadPayloadsAreRejectedWithoutTouchingFiles) {
  // Holds each key used in page_commands. A new argument key belongs here too: without it a
  // command could fail for a missing key instead of a bad value.
  const std::vector<std::string> keys = {"cols", "rows", "title", "sessionId", "data", "content", "rawContent",
                                         "keys", "key", "value", "hide", "url", "filename", "path", "providers"};
  // None of these is an object, so they offer no keys. Each command with arguments has at least
  // one required key, so each one must fail.
  std::vector<json> payloads = {5, "text", json::array({json::object()}), true};
  // Each value is wrong for each kind: 1.5, 70000 and -1 are neither text nor 16-bit numbers, and
  // the mixed array is neither a list of texts nor of provider records.
  for (const json& wrong : {json(1.5), json(70000), json(-1), json{{"nested", {1}}}, json::array({1, "a", nullptr})}) {
    // The same bad value goes under each key, which lets one payload serve all commands.
    json payload = json::object();
    for (const auto& key : keys) payload[key] = wrong;
    payloads.push_back(payload);
  }
  for (const auto& command : page_commands()) {
    std::string name(command.name);
    // Commands without arguments accept anything; only the others are fed.
    if (command.arguments.empty()) continue;
    for (const auto& payload : payloads) {
      auto [handled, answer] = dispatch(name, payload);
      SCOPED_TRACE(name + " " + payload.dump());
      EXPECT_TRUE(handled);
      EXPECT_EQ(answer.count, 1);
      EXPECT_FALSE(answer.ok);
      EXPECT_NE(json::parse(answer.text).get<std::string>().find("`" + name + "`"), std::string::npos);
    }
  }
  // The byte e9 followed by nothing is not valid UTF-8, so this key could not be written as JSON.
  // It has to be rejected before the settings file is created.
  auto odd_key = dispatch("orvex_set_config_bool", {{"key", "caf\xe9"}, {"value", true}}).second;
  EXPECT_FALSE(odd_key.ok);
  EXPECT_FALSE(std::filesystem::exists(home_ / ".orvexline" / "config.json"));
}

TEST(Dispatch, RecordsKeepTheirDeclaredFieldOrder) {
  // CommandValue keeps the order of insertion. With sorted keys, as in the settings replies above,
  // cols would come first instead of sessionId.
  CommandValue record;
  record["sessionId"] = "s1";
  record["title"] = "zsh";
  record["cols"] = 80;
  CommandRow row{"record", CommandMode::sync, [record](CallArgs&, const AppHandle&) -> Reply { return record; }};
  auto answer = std::make_shared<Answer>();
  answer_page_call(row, call_of("record", nullptr, answer), app_with_state());
  EXPECT_EQ(answer->text, R"({"sessionId":"s1","title":"zsh","cols":80})");
}

}  // namespace
}  // namespace orvex
