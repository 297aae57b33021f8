/*
 * Checks how the JSON config file under a home folder is read and how one boolean in it is set,
 * comparing the stored text byte for byte. A test puts raw text, a folder or nothing at the config
 * path, calls the read or set function with the home, then looks at the result and at what is left
 * on disk. The two functions differ on bad content: reading reports an error where setting may
 * start afresh from an empty object.
 */
#include "host/own_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai_temp_home.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

class OwnSettings : public ::testing::Test {
 protected:
  static constexpr const char* kFile = ".orvexline/config.json";

  void store(const std::string& content) { temp_home_.write(kFile, content); }
  std::string stored() const { return temp_home_.read(kFile); }

  // Must stay declared before the two paths below: members are initialised in declaration order,
  // and both are built from it.
  fakes::TempHome temp_home_;
  const fs::path home_ = temp_home_.path;
  const fs::path file_ = temp_home_ / kFile;
};

TEST_F(OwnSettings, NoFileReadsEmptyAndCreatesOnlyTheFolder) {
  auto read = orvex_read_config(home_);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), nlohmann::json::object());
  EXPECT_TRUE(fs::is_directory(home_ / ".orvexline"));
  EXPECT_FALSE(fs::exists(file_));

  // The read above left only the folder, so this call has to create the file itself.
  ASSERT_TRUE(orvex_set_config_bool(home_, "beta", true).ok());
  EXPECT_EQ(stored(), "{\n  \"beta\": true\n}");
}

struct SetCase {
  const char* name;
  std::string before;
  std::string key;
  bool value;
  std::string after;
};

// Keys sort by byte value, so "B" (0x42) precedes "a" (0x61). Content that is not an object,
// whether an array, broken text or nothing, is dropped and the result holds just the new key.
TEST_F(OwnSettings, SetRewritesTheWholeFileSortedWithoutFinalNewline) {
  const std::vector<SetCase> cases = {
      {"other members kept", R"({"b": 1, "a": "text"})", "c", false,
       "{\n  \"a\": \"text\",\n  \"b\": 1,\n  \"c\": false\n}"},
      {"upper case first", R"({"a": true})", "B", true, "{\n  \"B\": true,\n  \"a\": true\n}"},
      {"text replaced by the boolean", R"({"a": "on"})", "a", true, "{\n  \"a\": true\n}"},
      {"empty key", "{}", "", false, "{\n  \"\": false\n}"},
      {"array replaced", "[1, 2]", "k", true, "{\n  \"k\": true\n}"},
      {"not JSON replaced", "not json {", "k", true, "{\n  \"k\": true\n}"},
      {"empty file replaced", "", "k", false, "{\n  \"k\": false\n}"},
      {"later duplicate wins", R"({"a": 1, "a": 2})", "b", true, "{\n  \"a\": 2,\n  \"b\": true\n}"},
      {"nested values laid out a level deeper", R"({"n": {"z": [1, {}], "a": []}})", "m", true,
       "{\n  \"m\": true,\n  \"n\": {\n    \"a\": [],\n    \"z\": [\n      1,\n      {}\n    ]\n  }\n}"},
      {"numbers keep their value", R"({"big": 12345678901234567890, "f": 1.5, "neg": -3})", "x", true,
       "{\n  \"big\": 12345678901234567890,\n  \"f\": 1.5,\n  \"neg\": -3,\n  \"x\": true\n}"},
  };
  for (const auto& c : cases) {
    store(c.before);
    auto set = orvex_set_config_bool(home_, c.key, c.value);
    EXPECT_TRUE(set.ok()) << c.name << ": " << (set.ok() ? "" : set.error());
    EXPECT_EQ(stored(), c.after) << c.name;
  }
}

TEST_F(OwnSettings, ReadAnswersWhatTheFileHolds) {
  store("[1, \"x\"]");
  EXPECT_EQ(orvex_read_config(home_).value(), nlohmann::json::parse("[1, \"x\"]"));
  store("\"just text\"");
  EXPECT_EQ(orvex_read_config(home_).value(), "just text");

  store("{\n  \"a\": tru }");
  auto broken = orvex_read_config(home_);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("line 2"), std::string::npos) << broken.error();

  // An existing empty file is a parse error, unlike a missing one, which reads as an empty object.
  store("");
  auto empty = orvex_read_config(home_);
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().find("end of input"), std::string::npos) << empty.error();
}

TEST_F(OwnSettings, BytesThatAreNotUtf8AreNeitherReadNorOverwritten) {
  // In UTF-8, 0xE9 must be followed by two continuation bytes; here a quote follows. Unlike plain
  // broken JSON, such content makes setting fail too.
  const std::string latin1 = "{\"caf\xe9\": true}";
  store(latin1);
  EXPECT_FALSE(orvex_read_config(home_).ok());
  EXPECT_FALSE(orvex_set_config_bool(home_, "a", true).ok());
  EXPECT_EQ(stored(), latin1);
}

TEST_F(OwnSettings, AFolderNamedLikeTheFileIsAnErrorAndStaysAsItIs) {
  fs::create_directories(file_);
  auto read = orvex_read_config(home_);
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(read.error().empty());
  auto set = orvex_set_config_bool(home_, "a", true);
  ASSERT_FALSE(set.ok());
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_TRUE(fs::is_empty(file_));
}

TEST_F(OwnSettings, NoHomeOrNoFolderWritesNothing) {
  EXPECT_EQ(orvex_read_config(std::nullopt).error(), "no home dir");
  EXPECT_EQ(orvex_set_config_bool(std::nullopt, "a", true).error(), "no home dir");

  // With a regular file as home, the config folder cannot be created beneath it.
  fs::path blocked = home_ / "plain-file";
  // The temporary stream closes at the end of this statement, so "x" is on disk before the calls.
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(orvex_read_config(blocked).ok());
  EXPECT_FALSE(orvex_set_config_bool(blocked, "a", true).ok());
  std::ifstream in(blocked);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "x");
}

}  // namespace
}  // namespace orvex
