// Newest Claude transcript and Codex configuration, in a temporary home.

#include "ai_tools/codex_config.h"
#include "ai_tools/live_model.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "ai_temp_home.h"

namespace orvex {
namespace {

using fakes::TempHome;

// The context needs only a home and a clock. The fixed time keeps results independent of when the
// tests run.
AiContext in(const TempHome& home) {
  AiContext context;
  context.home = home.path;
  context.now_seconds = [] { return int64_t{1750000000}; };
  return context;
}

// Gives the entry itself (not a link's target) this modification time.
void set_mtime(const std::filesystem::path& path, int64_t seconds) {
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string line(const std::string& json) { return json + "\n"; }

// Tests place transcripts with chosen times below .claude/projects and compare the resulting state
// as JSON text.
class LiveState : public ::testing::Test {
 protected:
  TempHome home;
  std::filesystem::path transcript(const std::string& relative, const std::string& text, int64_t mtime) {
    auto path = home.write(".claude/projects/" + relative, text);
    // The time is set after writing, since writing would move it to the present.
    set_mtime(path, mtime);
    return path;
  }
  // Going through the dumped text checks the reading and the JSON form together, including member
  // order and nulls.
  std::string state() { return claude_live_state_json(claude_live_state(in(home))).dump(); }
};

// The source is null as well: it becomes "session" only when a model or an effort was found.
constexpr const char* kNulls = R"({"model":null,"effort":null,"source":null})";

TEST_F(LiveState, ModelAndEffortNearestTheEndMayComeFromDifferentLines) {
  // Read from the end, the last line gives m2 and no effort. The empty line and the one that is
  // not JSON are passed over, then the line before them supplies "high". Its m1 does not replace
  // m2, and the first line no longer matters.
  transcript("p/s.jsonl",
             line(R"({"message":{"model":"m0","effort":"low"}})") +
                 line(R"({"message":{"model":"m1","effort":"high"}})") + "not json\n\n" +
                 line(R"({"message":{"model":"m2"}})"),
             1000);
  EXPECT_EQ(state(), R"({"model":"m2","effort":"high","source":"session"})");
}

TEST_F(LiveState, WhatEachLineContributes) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A message that exists but is not an object also blocks the top-level model; the fallback
  // applies only when there is no message. Values that are not text are treated as absent, so a
  // later effort key may step in. Invalid UTF-8 gives nulls for the file, not an error.
  const std::vector<Case> cases = {
      {"top-level model without message", line(R"({"model":"top"})"),
       R"({"model":"top","effort":null,"source":"session"})"},
      {"message that is a text gives nothing", line(R"({"message":"hi","model":"top"})"), kNulls},
      {"numeric model is not a model", line(R"({"message":{"model":5,"effortLevel":"max"}})"),
       R"({"model":null,"effort":"max","source":"session"})"},
      {"effort before effortLevel before reasoning_effort",
       line(R"({"reasoning_effort":"c","effortLevel":"b","effort":"a"})"),
       R"({"model":null,"effort":"a","source":"session"})"},
      {"a later key when the earlier is no text", line(R"({"effort":1,"effortLevel":2,"reasoning_effort":"c"})"),
       R"({"model":null,"effort":"c","source":"session"})"},
      {"carriage returns", "{\"model\":\"crlf\"}\r\n{\"effort\":\"e\"}\r\n",
       R"({"model":"crlf","effort":"e","source":"session"})"},
      {"empty file", "", kNulls},
      {"invalid UTF-8 file", "{\"model\":\"\xFF\"}\n", kNulls},
  };
  for (const auto& c : cases) {
    // Each row starts without transcripts from the row before.
    std::filesystem::remove_all(home / ".claude");
    transcript("p/s.jsonl", c.text, 1000);
    EXPECT_EQ(state(), c.expected) << c.name;
  }
}

TEST_F(LiveState, OnlyTheLast200LinesAreRead) {
  std::string far, near;
  far = line(R"({"model":"far"})");
  // With the model line this makes 201 lines, so the model is just outside the last 200.
  for (int i = 0; i < 200; ++i) far += "{}\n";
  transcript("p/far.jsonl", far, 1000);
  EXPECT_EQ(state(), kNulls);

  near = line(R"({"model":"near"})");
  // One line fewer: the model is the first of exactly 200 lines and still counts. Lines that are
  // not JSON use up the limit too. The later time makes this file win over far.jsonl.
  for (int i = 0; i < 199; ++i) near += "garbage\n";
  transcript("p/near.jsonl", near, 2000);
  EXPECT_EQ(state(), R"({"model":"near","effort":null,"source":"session"})");

  // An empty line counts toward the 200; the final line feed makes none.
  for (int garbage : {198, 199}) {
    std::string blank = line(R"({"model":"blank"})");
    for (int i = 0; i < garbage; ++i) blank += "garbage\n";
    blank += "\n";
    // The times 3198 and 3199 are both later than that of near.jsonl, so this file is the one
    // chosen in both rounds.
    transcript("p/blank.jsonl", blank, 3000 + garbage);
    EXPECT_EQ(state(), garbage == 198 ? R"({"model":"blank","effort":null,"source":"session"})" : kNulls)
        << garbage;
  }
}

TEST_F(LiveState, NewestTranscriptWithinFourLevelsWins) {
  transcript("old.jsonl", line(R"({"model":"old"})"), 1000);
  // Four folders below projects is the deepest level searched. The three files after it have later
  // times, so each would win if the depth limit, the case of the extension or the extension itself
  // were ignored.
  transcript("a/b/c/d/four.jsonl", line(R"({"model":"four"})"), 2000);
  transcript("a/b/c/d/e/five.jsonl", line(R"({"model":"five"})"), 9000);
  transcript("a/upper.JSONL", line(R"({"model":"upper"})"), 9000);
  transcript("a/other.json", line(R"({"model":"json"})"), 9000);
  EXPECT_EQ(state(), R"({"model":"four","effort":null,"source":"session"})");
}

TEST_F(LiveState, LinksToFoldersAreNotFollowedAndLinkedFilesUseTheLinksTime) {
  TempHome outside;
  auto elsewhere = outside.write("deep/x.jsonl", line(R"({"model":"outside"})"));
  // The late time makes this file win if the search entered the linked folder.
  set_mtime(elsewhere, 9000);
  transcript("p/here.jsonl", line(R"({"model":"here"})"), 2000);
  std::filesystem::create_directories(home / ".claude/projects/q");
  std::filesystem::create_directory_symlink(outside / "deep", home / ".claude/projects/q/linked-folder");
  EXPECT_EQ(state(), R"({"model":"here","effort":null,"source":"session"})");

  // A link named like a transcript counts with its own time and is read through.
  auto link = home / ".claude/projects/q/linked.jsonl";
  std::filesystem::create_symlink(elsewhere, link);
  // Sets the time of the link alone; the target keeps 9000. At 3000 the link is newer than
  // here.jsonl at 2000 and is chosen, and the model then comes from the file behind it.
  set_mtime(link, 3000);
  EXPECT_EQ(state(), R"({"model":"outside","effort":null,"source":"session"})");
}

TEST_F(LiveState, EqualTimesKeepTheFileListedFirst) {
  transcript("p/one.jsonl", line(R"({"model":"one"})"), 5000);
  transcript("p/two.jsonl", line(R"({"model":"two"})"), 5000);
  std::string first;
  // The order of a directory listing is unspecified, so the expected winner is read from the same
  // folder instead of being assumed. On a tie a later entry must not replace an earlier one.
  for (const auto& entry : std::filesystem::directory_iterator(home / ".claude/projects/p")) {
    first = entry.path().stem().string();
    break;
  }
  EXPECT_EQ(state(), R"({"model":")" + first + R"(","effort":null,"source":"session"})");
}

TEST_F(LiveState, NothingToReadGivesNulls) {
  EXPECT_EQ(state(), kNulls);
  // A missing home gives the same nulls as a home without transcripts, not an error.
  AiContext homeless = in(home);
  homeless.home.reset();
  EXPECT_EQ(claude_live_state_json(claude_live_state(homeless)).dump(), kNulls);
}

TEST(CodexConfig, TopLevelLinesBeforeTheFirstTable) {
  struct Case {
    const char* name;
    std::string toml;
    std::string expected;
  };
  // The expectations describe a line reader, not full TOML. Only double-quoted values count, and a
  // # ends the value even inside quotes. Escapes stay as written: a\"b keeps its backslash, which
  // the JSON output doubles. A single quote character cannot serve as both opening and closing
  // quote, but an empty pair is a real, empty value. Reading stops at the first table header.
  const std::vector<Case> cases = {
      {"value with a comment", "model = \"o3\" # fast\n", R"({"model":"o3","effort":null})"},
      {"effort key", "model_reasoning_effort = \"high\"\n", R"({"model":null,"effort":"high"})"},
      {"second model wins", "model = \"a\"\nmodel = \"b\"\n", R"({"model":"b","effort":null})"},
      {"a line that does not parse keeps the earlier value", "model = \"a\"\nmodel = 'b'\n",
       R"({"model":"a","effort":null})"},
      {"after a table header ignored", "model = \"a\"\n[profiles.x]\nmodel = \"b\"\nmodel_reasoning_effort = \"low\"\n",
       R"({"model":"a","effort":null})"},
      {"single quotes give nothing", "model = 'o3'\n", R"({"model":null,"effort":null})"},
      {"a longer key is not model", "model_provider = \"openai\"\n", R"({"model":null,"effort":null})"},
      {"a # inside the quotes gives nothing", "model = \"a#b\"\n", R"({"model":null,"effort":null})"},
      {"numbers and bare words give nothing", "model = 5\nmodel_reasoning_effort = high\n",
       R"({"model":null,"effort":null})"},
      {"white space and CRLF", "  \t model=\"gpt\"  \r\n\r\n  model_reasoning_effort   =   \"x y\"\r\n",
       R"({"model":"gpt","effort":"x y"})"},
      {"escapes taken literally", "model = \"a\\\"b\"\n", R"({"model":"a\\\"b","effort":null})"},
      {"a bare quote is too short", "model = \"\n", R"({"model":null,"effort":null})"},
      {"empty quotes are an empty value", "model = \"\"\n", R"({"model":"","effort":null})"},
      {"header first", "[x]\nmodel = \"a\"\n", R"({"model":null,"effort":null})"},
  };
  for (const auto& c : cases) {
    // A new home for each row, so no configuration is inherited from the previous one.
    TempHome home;
    home.write(".codex/config.toml", c.toml);
    auto config = codex_read_config(in(home));
    ASSERT_TRUE(config.ok()) << c.name;
    EXPECT_EQ(codex_model_config_json(config.value()).dump(), c.expected) << c.name;
  }
}

TEST(CodexConfig, MissingUnreadableAndHomeless) {
  TempHome home;
  auto config = codex_read_config(in(home));
  // A missing file is a normal state and gives nulls. Only a file that exists but cannot be read
  // is an error.
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(codex_model_config_json(config.value()).dump(), R"({"model":null,"effort":null})");

  home.write(".codex/config.toml", "model = \"\xFF\"\n");
  // This is stricter than for transcripts, where invalid UTF-8 merely yields nulls.
  EXPECT_EQ(codex_read_config(in(home)).error(), "stream did not contain valid UTF-8");

  // The file must go first, because a folder cannot be created under a name that is in use.
  std::filesystem::remove(home / ".codex/config.toml");
  std::filesystem::create_directories(home / ".codex/config.toml");
  // Only the failure is checked here, not its wording.
  EXPECT_FALSE(codex_read_config(in(home)).ok());

  AiContext homeless = in(home);
  homeless.home.reset();
  // Unlike the transcript reader, this one reports a missing home as an error.
  EXPECT_EQ(codex_read_config(homeless).error(), "no home dir");
}

}  // namespace
}  // namespace orvex
