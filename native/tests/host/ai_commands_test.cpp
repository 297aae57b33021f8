// The AI tool commands through the dispatcher, with the shipped wiring and a
// temporary HOME (nothing here reaches a provider: no sign-in exists).

#include "host/ai_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "ai_temp_home.h"
#include "host/dispatcher.h"
#include "fake_provider_server.h"
#include "support/recorded_call.h"

namespace orvex {
namespace {

using json = nlohmann::json;

using testing_support::Answer;

// Runs each command against an empty temporary HOME. State that must last from one call to the
// next lives in files under that folder, since every call gets a new StateRegistry; emitted events
// pile up in `events` for the whole test.
class AiCommands : public ::testing::Test {
 protected:
  fakes::TempHome home;
  std::optional<std::string> saved_home;
  std::vector<std::pair<std::string, std::string>> events;

  void SetUp() override {
    // Copied into a string before HOME is replaced, because the pointer from getenv may not
    // survive setenv.
    if (const char* value = std::getenv("HOME")) saved_home = value;
    ::setenv("HOME", home.path.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  }
  // Sends one command through the dispatcher and returns its recorded answer. Both successes and
  // failures come back as JSON text, so an error message is compared with its quotes.
  Answer call(const std::string& command, json args = json::object()) {
    auto answer = std::make_shared<Answer>();
    PageCall page_call = testing_support::recorded_call(command, std::move(args), answer);
    AppHandle app;
    app.state = std::make_shared<StateRegistry>();
    app.emit = [this](const std::string& name, const std::string& payload) { events.emplace_back(name, payload); };
    // The task runner calls the task at once on this thread, so work handed to it is finished
    // before the answer is read below.
    EXPECT_TRUE(dispatch_command_with(std::move(page_call), app, [](std::function<void()> task) { task(); }));
    // A command must answer exactly once; a missing or a second answer fails here, with the
    // command's name.
    EXPECT_EQ(answer->count, 1) << command;
    return *answer;
  }
};

TEST_F(AiCommands, SettingsRoundTripThroughTheDispatcher) {
  EXPECT_EQ(call("claude_read_settings").text, "{}");
  auto set = call("claude_set_top_string", {{"key", "model"}, {"value", "opus"}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.text, "null");
  EXPECT_TRUE(call("claude_set_env", {{"key", "IS_DEMO"}, {"value", "1"}}).ok);
  // A null value for a key that was never set succeeds and leaves no entry, as the next read
  // shows.
  EXPECT_TRUE(call("claude_set_top_string", {{"key", "effortLevel"}, {"value", nullptr}}).ok);
  // The model was set first, yet "env" leads: the text does not follow the order of the calls.
  EXPECT_EQ(call("claude_read_settings").text, R"({"env":{"IS_DEMO":"1"},"model":"opus"})");

  const std::string before = home.read(".claude/settings.json");
  // Neither the string "true" nor the number 1 may pass for a boolean, and the error has to name
  // the argument.
  for (const json& hide : {json("true"), json(1)}) {
    auto rejected = call("claude_set_attribution", {{"hide", hide}});
    EXPECT_FALSE(rejected.ok);
    EXPECT_NE(rejected.text.find("`hide`"), std::string::npos);
  }
  EXPECT_EQ(home.read(".claude/settings.json"), before);
  auto empty_key = call("claude_set_env", {{"key", ""}, {"value", "x"}});
  EXPECT_EQ(empty_key.text, R"("empty env key")");
}

TEST_F(AiCommands, RecordsKeepTheirFieldOrder) {
  // Unknown fields are written as null, not left out, so the record has the same fields with or
  // without data.
  EXPECT_EQ(call("claude_live_state").text, R"({"model":null,"effort":null,"source":null})");
  EXPECT_EQ(call("codex_read_config").text, R"({"model":null,"effort":null})");
  home.write(".claude/.credentials.json", R"({"claudeAiOauth":{"scopes":["a"],"subscriptionType":"pro"}})");
  EXPECT_EQ(call("claude_get_account").text,
            R"({"subscription_type":"pro","rate_limit_tier":null,"scopes":["a"],"from_file":true})");
  auto status = call("orvex_cli_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.text.rfind(R"({"claude":{"status":")", 0), 0u) << status.text;
  // ordered_json keeps the keys as they stand in the text. Plain json would sort them, putting
  // "copilot" before "gemini", and hide the real order.
  auto parsed = nlohmann::ordered_json::parse(status.text);
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"claude", "codex", "gemini", "opencode", "copilot", "ollama"}));
}

TEST_F(AiCommands, SignedOutProvidersAnswerTheirTextsWithoutTouchingTheNetwork) {
  EXPECT_EQ(call("claude_get_usage").text, R"("Claude Code credentials not found at ~/.claude/.credentials.json")");
  EXPECT_EQ(call("codex_get_usage").text, R"("Codex not signed in — ~/.codex/auth.json missing")");
  EXPECT_EQ(call("codex_get_account").text, R"("Codex not signed in — ~/.codex/auth.json missing")");
  EXPECT_EQ(call("codex_refresh_token").text, R"("Codex not signed in")");
  // A sign-in file without a refresh token must give a different message from no file at all.
  home.write(".codex/auth.json", R"({"tokens":{"access_token":"a"}})");
  EXPECT_EQ(call("codex_refresh_token").text, R"("refresh_token missing — full re-login required")");
}

TEST_F(AiCommands, ModelFilesThroughTheDispatcher) {
  EXPECT_EQ(call("ai_list_models").text, "[]");
  // Dumping the path as JSON gives it the quotes and escapes the reply has.
  EXPECT_EQ(call("ai_get_models_dir").text, json((home.path / ".orvexline/models").string()).dump());

  fakes::FakeProviderServer server(fakes::FakeProviderServer::Scheme::http);
  server.answer("GET", "/tiny.gguf", {{200, "GGUF", "application/octet-stream"}});
  auto downloaded = call("ai_download_model", {{"url", server.base_url() + "/tiny.gguf"}, {"filename", "tiny.gguf"}});
  ASSERT_TRUE(downloaded.ok) << downloaded.text;
  EXPECT_EQ(downloaded.text, json((home.path / ".orvexline/models/tiny.gguf").string()).dump());
  // Events are kept across calls, so a single one also shows that the two queries above emitted
  // nothing. The body "GGUF" is 4 bytes, hence 4 of 4 and 100 percent.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "ai-download-progress");
  EXPECT_EQ(events[0].second, R"({"downloaded":4,"filename":"tiny.gguf","percent":100,"total":4})");
  EXPECT_EQ(call("ai_list_models").text, R"(["tiny.gguf"])");
}

}  // namespace
}  // namespace orvex
