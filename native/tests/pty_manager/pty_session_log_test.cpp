// Saving recorded session logs into a temporary home.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pty_manager/session_log.h"
#include "support/pty_events.h"

namespace orvex {
namespace {

using testing_support::TempDir;
using namespace std::chrono_literals;

// Saves logs into throwaway home folders at a fixed time, then looks at the files themselves:
// names, contents, permissions and the record returned. The small helpers read a file's bytes
// unchanged and its mode, and the later tests block a path with a file or a folder to bring on
// each failure.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t mode_of(const std::filesystem::path& path) {
  // Zeroed first, so a failed stat yields mode 0, which matches none of the expected modes.
  struct stat info {};
  stat(path.c_str(), &info);
  // Drops the file type bits and keeps the permissions with the set-id and sticky bits, so a stray
  // special bit would show as well.
  return info.st_mode & 07777;
}

// Fixed, so that file names are known in advance: these milliseconds since the epoch appear in
// them unchanged.
const auto kNow = std::chrono::system_clock::time_point(1765800000123ms);

TEST(SessionLog, WritesBothFilesUnderOneTimeOnlyForTheUser) {
  TempDir home;
  auto saved = save_session_log(home.path(), "ls\r\nfile\r\n", std::string("\x1b[1mls\x1b[0m"), kNow);
  ASSERT_TRUE(saved.ok()) << saved.error();
  auto dir = home.path() / ".orvexline" / "sessions";
  EXPECT_EQ(saved.value().filename, "session-1765800000123.log");
  EXPECT_EQ(saved.value().filepath, (dir / "session-1765800000123.log").string());
  // Four bytes for the first line and six for the second, line ends included. The raw content is
  // not counted.
  EXPECT_EQ(saved.value().size, 10u);
  EXPECT_EQ(read_file(dir / "session-1765800000123.log"), "ls\r\nfile\r\n");
  EXPECT_EQ(read_file(dir / "session-1765800000123.raw.log"), "\x1b[1mls\x1b[0m");
  EXPECT_EQ(mode_of(home.path() / ".orvexline"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "session-1765800000123.log"), 0600u);
  EXPECT_EQ(mode_of(dir / "session-1765800000123.raw.log"), 0600u);
  EXPECT_EQ(nlohmann::ordered_json(saved.value()).dump(),
            R"({"filename":"session-1765800000123.log","filepath":")" + saved.value().filepath + R"(","size":10})");
}

TEST(SessionLog, WithoutRawContentOnlyTheLogIsWrittenAndSizeCountsUtf8Bytes) {
  TempDir home;
  auto saved = save_session_log(home.path(), "héllo €", std::nullopt, kNow);
  ASSERT_TRUE(saved.ok());
  // Ten bytes for seven characters, as é takes two bytes and € takes three.
  EXPECT_EQ(saved.value().size, std::string("héllo €").size());
  auto dir = home.path() / ".orvexline" / "sessions";
  EXPECT_EQ(testing_support::count_entries(dir.c_str()), 1u);
}

TEST(SessionLog, SameMillisecondReplacesTheEarlierSaveAndTightensItsMode) {
  TempDir home;
  ASSERT_TRUE(save_session_log(home.path(), "first, longer text", std::string("raw one"), kNow).ok());
  auto dir = home.path() / ".orvexline" / "sessions";
  // Loosened by hand, because the mode passed when opening a file has no effect on one that
  // already exists. The second save must set 0600 itself.
  chmod((dir / "session-1765800000123.log").c_str(), 0644);
  auto second = save_session_log(home.path(), "second", std::string("raw two"), kNow);
  ASSERT_TRUE(second.ok());
  // The second text is shorter than the first, so a file that was not truncated would show the old
  // tail.
  EXPECT_EQ(read_file(dir / "session-1765800000123.log"), "second");
  EXPECT_EQ(read_file(dir / "session-1765800000123.raw.log"), "raw two");
  EXPECT_EQ(second.value().size, 6u);
  EXPECT_EQ(mode_of(dir / "session-1765800000123.log"), 0600u);
}

TEST(SessionLog, ClockBeforeTheEpochNamesFileZero) {
  TempDir home;
  // Five seconds before the epoch would give a negative number; the name uses 0 instead.
  auto saved = save_session_log(home.path(), "x", std::nullopt, std::chrono::system_clock::time_point(-5s));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value().filename, "session-0.log");
}

TEST(SessionLog, FailuresAnswerTheirText) {
  EXPECT_EQ(save_session_log(std::nullopt, "x", std::nullopt, kNow).error(), "no home dir");

  // The sessions folder cannot be made where a file stands.
  TempDir home;
  std::filesystem::create_directories(home.path() / ".orvexline");
  // An ordinary file takes the place of the folder, so nothing can be created below it.
  std::ofstream(home.path() / ".orvexline" / "sessions") << "in the way";
  auto blocked = save_session_log(home.path(), "x", std::nullopt, kNow);
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().find("Not a directory"), std::string::npos) << blocked.error();

  // A log that cannot be written leaves no raw file either.
  TempDir other;
  auto dir = other.path() / ".orvexline" / "sessions";
  // A folder bearing the log's own name makes opening the log for writing fail.
  std::filesystem::create_directories(dir / "session-1765800000123.log");
  auto unwritable = save_session_log(other.path(), "x", std::string("raw"), kNow);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_NE(unwritable.error().find("Is a directory"), std::string::npos) << unwritable.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "session-1765800000123.raw.log"));

  // A raw file that cannot be written still answers the log's record.
  TempDir third;
  auto third_dir = third.path() / ".orvexline" / "sessions";
  // Here only the raw file's name is taken by a folder. The log still succeeds, and its size is
  // the four bytes of "kept".
  std::filesystem::create_directories(third_dir / "session-1765800000123.raw.log");
  auto raw_lost = save_session_log(third.path(), "kept", std::string("raw"), kNow);
  ASSERT_TRUE(raw_lost.ok());
  EXPECT_EQ(raw_lost.value().size, 4u);
}

}  // namespace
}  // namespace orvex
