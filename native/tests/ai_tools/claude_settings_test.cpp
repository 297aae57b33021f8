// Claude Code settings editing in a temporary home: what each command answers,
// what the file holds afterwards, and which backups exist.

#include "ai_tools/claude_settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "ai_temp_home.h"

namespace orvex {
namespace {

using fakes::TempHome;

constexpr int64_t kDay1 = 1736942400;  // 2025-01-15T12:00:00Z
constexpr int64_t kDay2 = 1737028799;  // 2025-01-16T11:59:59Z
constexpr const char* kSettings = ".claude/settings.json";
constexpr const char* kBackup1 = ".claude/backups/settings.2025-01-15.json";
constexpr const char* kBackup2 = ".claude/backups/settings.2025-01-16.json";

AiContext at(const TempHome& home, int64_t now) {
  AiContext context;
  context.home = home.path;
  context.now_seconds = [now] { return now; };
  return context;
}

using Command = std::function<Status(const AiContext&)>;

Command set_top(const std::string& key, std::optional<std::string> value) {
  return [=](const AiContext& c) { return claude_set_top_string(c, key, value); };
}
Command set_env(const std::string& key, std::optional<std::string> value) {
  return [=](const AiContext& c) { return claude_set_env(c, key, value); };
}
Command set_attribution(bool hide) {
  return [=](const AiContext& c) { return claude_set_attribution(c, hide); };
}

const std::string kRefusingPrefix = "refusing to write: ~/.claude/settings.json is not valid JSON (";
const std::string kRefusingSuffix = "). Fix or remove the file first.";

TEST(ClaudeSettingsEdit, InitialBytesTimesCommand) {
  struct Case {
    const char* name;
    std::optional<std::string> initial;  // none: no file
    Command command;
    std::string answer;                  // "" for success; a prefix for the refusing text
    std::optional<std::string> final;    // none: no file afterwards
    bool backup;
  };
  const std::string bom_file = "\xEF\xBB\xBF{\"model\":\"x\"}";
  const std::string bad_utf8 = "{\"model\":\"\xC3\x28\"}";
  const std::vector<Case> cases = {
      {"no file: created with one member, no backup", std::nullopt, set_top("model", "opus"), "",
       "{\n  \"model\": \"opus\"\n}\n", false},
      {"white space only counts as {}", " \n\t ", set_top("effortLevel", "high"), "",
       "{\n  \"effortLevel\": \"high\"\n}\n", true},
      {"keys sorted at every level, untouched ones too", R"({"b":1,"a":{"z":1,"y":2}})", set_attribution(false),
       "", "{\n  \"a\": {\n    \"y\": 2,\n    \"z\": 1\n  },\n  \"b\": 1\n}\n", true},
      {"upper case before lower case", R"({"b":1,"a":2,"B":3})", set_top("model", std::nullopt), "",
       "{\n  \"B\": 3,\n  \"a\": 2,\n  \"b\": 1\n}\n", true},
      {"hide attribution", R"({"model":"m"})", set_attribution(true), "",
       "{\n  \"attribution\": {\n    \"commit\": \"\",\n    \"pr\": \"\"\n  },\n  \"model\": \"m\"\n}\n", true},
      {"a text replaces any value", R"({"model":{"deep":[1,{}]}})", set_top("model", "sonnet"), "",
       "{\n  \"model\": \"sonnet\"\n}\n", true},
      {"removing the last env variable removes env", R"({"env":{"IS_DEMO":"1"}})", set_env("IS_DEMO", std::nullopt),
       "", "{}\n", true},
      {"env that is a text becomes an object", R"({"env":"oops"})", set_env("IS_DEMO", "1"), "",
       "{\n  \"env\": {\n    \"IS_DEMO\": \"1\"\n  }\n}\n", true},
      {"env added beside others", R"({"env":{"B":"2"}})", set_env("A", "1"), "",
       "{\n  \"env\": {\n    \"A\": \"1\",\n    \"B\": \"2\"\n  }\n}\n", true},
      {"numbers: big integer, decimal point, integers", R"({"big":123456789012345678901234567890,"f":1.0,"i":-5})",
       set_attribution(false), "", "{\n  \"big\": 1.2345678901234568e+29,\n  \"f\": 1.0,\n  \"i\": -5\n}\n", true},
      {"non-ASCII written as it is, controls escaped", "{\"n\":\"caf\\u00e9 \\u0001 \\\"q\\\"\"}",
       set_attribution(false), "", "{\n  \"n\": \"caf\xC3\xA9 \\u0001 \\\"q\\\"\"\n}\n", true},
      {"byte-order mark is refused", bom_file, set_top("model", "opus"), kRefusingPrefix, bom_file, false},
      {"syntax error is refused", R"({"model": )", set_env("A", "1"), kRefusingPrefix, R"({"model": )", false},
      {"an array is not an object", "[1,2]", set_attribution(true), "~/.claude/settings.json is not a JSON object",
       "[1,2]", false},
      {"a text is not an object", "\"x\"", set_top("model", "m"), "~/.claude/settings.json is not a JSON object",
       "\"x\"", false},
      {"invalid UTF-8 is unreadable", bad_utf8, set_top("model", "m"), "stream did not contain valid UTF-8",
       bad_utf8, false},
      {"empty key", R"({"a":1})", set_top("", "m"), "empty key", R"({"a":1})", false},
      {"empty env key", R"({"a":1})", set_env("", "m"), "empty env key", R"({"a":1})", false},
      {"empty key with no file", std::nullopt, set_top("", "m"), "empty key", std::nullopt, false},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (c.initial) home.write(kSettings, *c.initial);
    Status status = c.command(at(home, kDay1));
    if (c.answer.empty()) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << (status.ok() ? "" : status.error());
    } else if (c.answer == kRefusingPrefix) {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error().rfind(kRefusingPrefix, 0), 0u) << c.name << ": " << status.error();
      EXPECT_NE(status.error().find("line 1"), std::string::npos) << c.name << ": " << status.error();
      EXPECT_EQ(status.error().substr(status.error().size() - kRefusingSuffix.size()), kRefusingSuffix);
    } else {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error(), c.answer) << c.name;
    }
    if (c.final) {
      EXPECT_EQ(home.read(kSettings), *c.final) << c.name;
    } else {
      EXPECT_FALSE(home.exists(kSettings)) << c.name;
    }
    EXPECT_EQ(home.exists(kBackup1), c.backup) << c.name;
    if (c.backup) {
      EXPECT_EQ(home.read(kBackup1), *c.initial) << c.name;
    }
  }
}

TEST(ClaudeSettingsEdit, OneBackupPerDayHoldingTheFileBeforeTheFirstChange) {
  TempHome home;
  home.write(kSettings, R"({"model":"first"})");
  ASSERT_TRUE(claude_set_top_string(at(home, kDay1), "model", "second").ok());
  ASSERT_TRUE(claude_set_top_string(at(home, kDay1), "model", "third").ok());
  EXPECT_EQ(home.read(kBackup1), R"({"model":"first"})");
  EXPECT_FALSE(home.exists(kBackup2));

  ASSERT_TRUE(claude_set_top_string(at(home, kDay2), "model", "fourth").ok());
  EXPECT_EQ(home.read(kBackup1), R"({"model":"first"})");
  EXPECT_EQ(home.read(kBackup2), "{\n  \"model\": \"third\"\n}\n");
  EXPECT_EQ(home.read(kSettings), "{\n  \"model\": \"fourth\"\n}\n");

  // A refused edit takes no backup.
  TempHome other;
  other.write(kSettings, "{oops");
  EXPECT_FALSE(claude_set_attribution(at(other, kDay1), true).ok());
  EXPECT_FALSE(other.exists(".claude/backups"));
}

TEST(ClaudeSettingsEdit, BackupFolderThatCannotBeMadeDoesNotStopTheEdit) {
  TempHome home;
  home.write(kSettings, "{}");
  home.write(".claude/backups", "a file where the folder should be");
  EXPECT_TRUE(claude_set_top_string(at(home, kDay1), "model", "m").ok());
  EXPECT_EQ(home.read(kSettings), "{\n  \"model\": \"m\"\n}\n");
}

TEST(ClaudeSettingsEdit, ASyntaxErrorInsideASecretIsReportedWithoutTheSecret) {
  // A hand edit that lost the closing quote of a key in the env block.
  TempHome home;
  const std::string broken = "{\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"sk-ant-oat01-hidden,\n\"IS_DEMO\": \"1\"}}\n";
  home.write(kSettings, broken);
  Status edit = claude_set_env(at(home, kDay1), "IS_DEMO", std::nullopt);
  auto read = claude_read_settings(at(home, kDay1));
  for (const std::string& error : {edit.error(), read.error()}) {
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_EQ(error.find("sk-ant"), std::string::npos) << error;
    EXPECT_EQ(error.find("hidden"), std::string::npos) << error;
  }
  EXPECT_EQ(edit.error().rfind(kRefusingPrefix, 0), 0u) << edit.error();
  EXPECT_EQ(home.read(kSettings), broken);
}

// Files this process writes may not grow past `bytes` while it lives, as on a
// full disk: a write past the limit fails with "File too large".
struct FileSizeLimit {
  rlimit saved{};
  void (*saved_handler)(int);
  explicit FileSizeLimit(rlim_t bytes) {
    saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit{bytes, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
  }
};

TEST(ClaudeSettingsEdit, AWriteThatDoesNotFitLeavesTheFileAsItWas) {
  TempHome home;
  const std::string before = "{\"env\":{\"IS_DEMO\":\"1\"},\"model\":\"opus\",\"theme\":\"dark\"}";
  home.write(kSettings, before);
  Status edit = [&] {
    FileSizeLimit limit(before.size() + 8);
    return claude_set_top_string(at(home, kDay1), "statusLine", std::string(200, 'x'));
  }();
  ASSERT_FALSE(edit.ok());
  EXPECT_EQ(home.read(kSettings), before);
  // And the next edit, with room again, starts from the user's settings.
  ASSERT_TRUE(claude_set_top_string(at(home, kDay1), "model", "sonnet").ok());
  EXPECT_EQ(nlohmann::json::parse(home.read(kSettings)),
            nlohmann::json::parse(R"({"env":{"IS_DEMO":"1"},"model":"sonnet","theme":"dark"})"));
}

TEST(ClaudeSettingsEdit, ANewFileAndItsFolderAreTheUsersAlone) {
  // The file can hold API keys: nobody else on the machine may read it.
  TempHome home;
  ASSERT_TRUE(set_env("ANTHROPIC_API_KEY", "sk-secret")(at(home, kDay1)).ok());
  struct stat info {};
  ASSERT_EQ(::stat((home / kSettings).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home / ".claude").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A file the user made keeps the mode the user gave it.
  TempHome other;
  other.write(kSettings, "{}", 0640);
  ASSERT_TRUE(set_top("model", "opus")(at(other, kDay1)).ok());
  ASSERT_EQ(::stat((other / kSettings).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(ClaudeSettingsEdit, ASymbolicLinkInTheFilesPlaceIsNotFollowed) {
  TempHome home;
  home.write("elsewhere.json", "{}");
  std::filesystem::create_directories(home / ".claude");
  std::filesystem::create_symlink(home / "elsewhere.json", home / kSettings);
  EXPECT_FALSE(set_top("model", "opus")(at(home, kDay1)).ok());
  EXPECT_EQ(home.read("elsewhere.json"), "{}");
}

TEST(ClaudeSettingsRead, AnswersTheParsedValueOrTheParserMessage) {
  TempHome home;
  auto read = [&] { return claude_read_settings(at(home, kDay1)); };
  ASSERT_TRUE(read().ok());
  EXPECT_EQ(read().value(), nlohmann::json::object());
  EXPECT_FALSE(home.exists(".claude"));

  home.write(kSettings, R"({"b":[1,2],"a":null})");
  ASSERT_TRUE(read().ok());
  EXPECT_EQ(read().value().dump(), R"({"a":null,"b":[1,2]})");

  home.write(kSettings, "[true]");
  EXPECT_EQ(read().value(), nlohmann::json::parse("[true]"));

  for (const std::string& bad : {std::string("  \n"), std::string(""), std::string("\xEF\xBB\xBF{}"),
                                std::string("{\"a\":}")}) {
    home.write(kSettings, bad);
    auto result = read();
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_NE(result.error().find("line "), std::string::npos) << result.error();
  }

  AiContext homeless = at(home, kDay1);
  homeless.home.reset();
  EXPECT_EQ(claude_read_settings(homeless).error(), "no home dir");
  EXPECT_EQ(claude_set_env(homeless, "A", "1").error(), "no home dir");
}

}  // namespace
}  // namespace orvex
