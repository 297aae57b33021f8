// The native transcript reader's own rules; that it finds what the server's
// reader finds is checked against the server in its companion tests.
#include "transcripts/transcript_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "transcripts/transcript_file.h"

namespace orvex::transcripts {
namespace {

// The expected values are an optional, so -1 for the last millisecond of 1969 counts as a time,
// apart from a refusal. The leap day is accepted for 2000, a century divisible by 400, and refused
// for 1900.
TEST(IsoUtcMillis, ReadsOnlyTheMillisecondUtcFormWithEveryFieldInRange) {
  struct Case {
    const char* text;
    std::optional<double> millis;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2026-03-02T10:11:12.345Z", 1772446272345},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2000-02-29T00:00:00.000Z", 951782400000},
      {"2024-02-29T23:59:59.999Z", 1709251199999},
      {"1900-02-29T00:00:00.000Z", std::nullopt},
      {"2026-02-29T00:00:00.000Z", std::nullopt},
      {"2026-04-31T00:00:00.000Z", std::nullopt},
      {"2026-13-01T00:00:00.000Z", std::nullopt},
      {"2026-00-01T00:00:00.000Z", std::nullopt},
      {"2026-01-01T24:00:00.000Z", std::nullopt},
      {"2026-01-01T00:60:00.000Z", std::nullopt},
      {"2026-01-01T00:00:60.000Z", std::nullopt},
      {"2026-01-01T00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00.000+01:00", std::nullopt},
      {"2026-01-01 00:00:00.000Z", std::nullopt},
      {"2026-01-0xT00:00:00.000Z", std::nullopt},
      {"", std::nullopt},
  };
  // The text is streamed into the failure message so that a failing row can be told from the
  // others.
  for (const auto& c : cases) EXPECT_EQ(iso_utc_millis(c.text), c.millis) << c.text;
}

TEST(ReadLine, TakesTheCountedFieldsOfARecordAndRefusesWhatIsNoJson) {
  LineReading r;
  // This is an assertion that stops the test, because the field checks below mean something only
  // after a Usage result. A fraction such as 4.5 is kept, while the negative count and the count
  // given as a string both read as 0.
  ASSERT_EQ(read_line(R"({"type":"assistant","requestId":"req_1","timestamp":"2026-03-02T10:11:12.345Z",)"
                      R"("message":{"id":"msg_1","model":"m","usage":{"input_tokens":3,"output_tokens":4.5,)"
                      R"("cache_read_input_tokens":-1,"cache_creation_input_tokens":"6"}}})",
                      r),
            LineKind::Usage);
  EXPECT_EQ(r.id, "msg_1");
  EXPECT_EQ(r.request_id, "req_1");
  EXPECT_EQ(r.model, "m");
  EXPECT_EQ(r.at, 1772446272345);
  EXPECT_EQ(r.input, 3);
  EXPECT_EQ(r.output, 4.5);
  EXPECT_EQ(r.cache_read, 0);
  EXPECT_EQ(r.cache_write, 0);
  EXPECT_EQ(read_line(R"({"type":"assistant","message":{"usage":{}}} )", r), LineKind::Usage);
  // One closing brace too few here and one too many in the next call: finding the usage is not
  // enough, the whole line has to balance. Blank space after the object is allowed.
  EXPECT_EQ(read_line(R"({"type":"assistant","message":{"usage":{}})", r), LineKind::None);
  EXPECT_EQ(read_line(R"({"type":"assistant","message":{"usage":{}}}})", r), LineKind::None);
  // An escape inside the id is not decoded by this reader; the line is handed on with its own
  // result kind.
  EXPECT_EQ(read_line(R"({"type":"assistant","message":{"id":"a\u0062","usage":{}}})", r), LineKind::NeedsEngine);
}

TEST(ReadLine, WalksAnyDepthWithoutTheThreadsStack) {
  // A reader that recursed once per bracket would need five million stack frames and overflow.
  const size_t depth = 5'000'000;
  std::string line = R"({"type":"assistant","message":{"usage":{}},"x":)" + std::string(depth, '[') +
                     std::string(depth, ']') + "}";
  LineReading r;
  EXPECT_EQ(read_line(line, r), LineKind::Usage);
  // Dropping the outer brace shows that the nested value is walked to its end, though the usage
  // stands before it.
  line.pop_back();
  EXPECT_EQ(read_line(line, r), LineKind::None);
}

TEST(KeyHash, IsFnv1aOverTheKeysBytes) {
  // With no bytes to fold in, the hash is the FNV offset basis itself.
  EXPECT_EQ(key_hash(""), 0x811c9dc5u);
  EXPECT_EQ(key_hash("a"), 0xe40c292cu);
  EXPECT_EQ(key_hash("foobar"), 0xbf9cf968u);
}

TEST(ReadFile, FindsLinesAcrossItsPiecesAndALastLineWithoutItsEnd) {
  auto path = std::filesystem::temp_directory_path() / "orvex-transcript-pieces.jsonl";
  auto line = [](const std::string& id, size_t padding) {
    return R"({"type":"assistant","message":{"id":")" + id + R"(","content":")" + std::string(padding, 'q') +
           R"(","usage":{"output_tokens":1}}})";
  };
  {
    std::ofstream out(path, std::ios::binary);
    // The run of y is no JSON: it yields no reading, yet its bytes count towards the total. The
    // last line is written without a line break, and the block closes the stream so that
    // everything is on disk before the read.
    out << line("a", 10) << "\n"
        << std::string(4 * 1024 * 1024 - 20, 'y') << "\n"
        << line("b", 9 * 1024 * 1024) << "\n"
        << line("a", 1) << "\n"
        << line("c", 3);
  }
  std::vector<char> buffer;
  FileReadings readings = read_file(path.string(), buffer);
  std::filesystem::remove(path);
  EXPECT_EQ(readings.status, FileStatus::Read);
  // The 4 added at the end stands for the four line breaks.
  EXPECT_EQ(readings.bytes, static_cast<double>(line("a", 10).size() + 4 * 1024 * 1024 - 20 +
                                                line("b", 9 * 1024 * 1024).size() + line("a", 1).size() +
                                                line("c", 3).size() + 4));
  // The id "a" occurs twice but gives one key, in order of first appearance, while each of the
  // four usage lines has its own time. No line has a requestId, so nothing follows the colon.
  EXPECT_EQ(readings.keys, (std::vector<std::string>{"a:", "b:", "c:"}));
  EXPECT_EQ(readings.times.size(), 4u);
  EXPECT_EQ(read_file(path.string(), buffer).status, FileStatus::Unreadable);
}

}  // namespace
}  // namespace orvex::transcripts
