// Reading variable assignments from shell start-up files in a temporary home.
#include <gtest/gtest.h>

#include <fstream>

#include "pty_manager/shell_env_scan.h"
#include "support/pty_events.h"

namespace orvex {
namespace {

using testing_support::TempDir;

// `found` left empty means the line must give no assignment at all, which differs from an
// assignment of empty text such as `MODEL=`.
struct LineCase {
  const char* line;
  std::optional<std::pair<std::string, std::string>> found;
};

TEST(ShellEnvScan, LinesFollowTheAssignmentRules) {
  // The key with a blank in it shows that one leading `export` is dropped and no more: `export
  // export NAME=x` leaves `export NAME`, which matches this key.
  const std::vector<std::string> keys = {"MODEL", "EFFORT", "export NAME"};
  using P = std::pair<std::string, std::string>;
  // The comment is cut before quotes are looked at, so `'a#b'` shrinks to `'a` and keeps its now
  // unpaired quote. One matching pair of quotes is removed, so `''x''` gives `'x'`, while a lone
  // or mismatched quote stays in the value.
  const std::vector<LineCase> cases = {
      {R"(export MODEL="opus"  # the big one)", P{"MODEL", "opus"}},
      {"MODEL=sonnet", P{"MODEL", "sonnet"}},
      {"  MODEL  =  haiku  ", P{"MODEL", "haiku"}},
      {"export  MODEL=two-spaces", P{"MODEL", "two-spaces"}},
      {"exportMODEL=glued", std::nullopt},
      {"MODEL='a#b'", P{"MODEL", "'a"}},
      {"MODEL='", P{"MODEL", "'"}},
      {R"(MODEL="")", P{"MODEL", ""}},
      {R"(MODEL='mixed")", P{"MODEL", "'mixed\""}},
      {"MODEL=''x''", P{"MODEL", "'x'"}},
      {"MODEL=", P{"MODEL", ""}},
      {"MODEL=a=b", P{"MODEL", "a=b"}},
      {"   # MODEL=commented", std::nullopt},
      {"#MODEL=commented", std::nullopt},
      {"MO#DEL=x", std::nullopt},
      {"model=lower", std::nullopt},
      {"OTHER=x", std::nullopt},
      {"MODEL", std::nullopt},
      {"", std::nullopt},
      {"\t\xE3\x80\x80MODEL=wide-space\xC2\xA0\r", P{"MODEL", "wide-space"}},
      {"export export NAME=x", P{"export NAME", "x"}},
      {"EFFORT=high # note", P{"EFFORT", "high"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_assignment(c.line, keys), c.found) << c.line;
  }
}

class ShellFiles : public ::testing::Test {
 protected:
  TempDir home_;
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // scan can open it.
  void write(const char* name, const std::string& text) { std::ofstream(home_.path() / name, std::ios::binary) << text; }
};

TEST_F(ShellFiles, LaterLinesAndLaterFilesWin) {
  write(".zshenv", "A=zshenv\nB=zshenv\n");
  write(".zshrc", "A=zshrc\r\nC=zshrc\r\nC=zshrc-again\r\n");
  write(".bashrc", "B=bashrc");
  write(".profile", "export A=\"profile\"\nUNASKED=1\n");
  // A is set in three files and `.profile` wins; B from `.bashrc` beats `.zshenv`. D is asked for
  // but set nowhere, so it is absent from the map rather than empty.
  auto found = shell_env_scan(home_.path(), {"A", "B", "C", "D"});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), (std::map<std::string, std::string>{{"A", "profile"}, {"B", "bashrc"}, {"C", "zshrc-again"}}));
}

TEST_F(ShellFiles, UnreadableOrInvalidFilesContributeNothing) {
  write(".zprofile", "A=\xFF\xFE not text\n");
  // A directory under a start-up file's name cannot be read as text; the scan must pass over it
  // and still reach `.profile`.
  std::filesystem::create_directory(home_.path() / ".bash_profile");
  write(".profile", "B=ok\n");
  auto found = shell_env_scan(home_.path(), {"A", "B"});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), (std::map<std::string, std::string>{{"B", "ok"}}));
}

TEST_F(ShellFiles, NothingAskedOrNothingThereGivesAnEmptyResult) {
  write(".profile", "A=1\n");
  EXPECT_TRUE(shell_env_scan(home_.path(), {}).value().empty());
  TempDir empty;
  EXPECT_TRUE(shell_env_scan(empty.path(), {"A"}).value().empty());
}

// A missing home is an error, unlike an empty home folder, which gives a successful empty map.
TEST(ShellEnvScanHome, NoHomeAnswersItsText) { EXPECT_EQ(shell_env_scan(std::nullopt, {"A"}).error(), "no home dir"); }

}  // namespace
}  // namespace orvex
