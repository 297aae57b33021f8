// Output of a session as the page receives it: reads cut anywhere become
// whole characters, invalid bytes become replacement pieces, and the exit
// event comes once, last.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "pty_manager/pty_reader.h"
#include "pty_manager/utf8_pieces.h"
#include "support/pty_events.h"

namespace orvex {
namespace {

using testing_support::EventLog;

// Feeds scripted reads to the reader loop and compares the pieces that come out as events. Valid
// text travels as one piece per run, an invalid sequence becomes a replacement piece of its own,
// and an unfinished character waits for the next read or for the end. Separate tests cover an end
// by error, an emitter that throws, the JSON text of a payload and the decoding helpers beneath
// the loop.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Hands out the scripted reads, then the end (or an error).
struct ScriptedReader : PtyReader {
  std::deque<std::string> reads;
  // Chooses how the script ends once the reads are used up: an Error when set, otherwise a normal
  // end of zero bytes.
  bool fail_at_end = false;
  Result<size_t> read(std::span<char> buffer) override {
    if (reads.empty()) {
      if (fail_at_end) return Error{"Input/output error"};
      return size_t{0};
    }
    std::string next = std::move(reads.front());
    reads.pop_front();
    // Scripted reads are not cut to fit. The longest one in the table has 8191 + 1 = 8192 bytes,
    // so the loop has to offer a buffer of at least that size.
    if (next.size() > buffer.size()) throw std::logic_error("read larger than the buffer");
    std::copy(next.begin(), next.end(), buffer.begin());
    return next.size();
  }
};

struct ReadCase {
  // Also becomes the test's name, so it must stay unique after its punctuation is replaced.
  const char* what;
  std::vector<std::string> reads;
  std::vector<std::string> pieces;
};

class ReaderLoop : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderLoop, DeliversWholeCharactersInOrderThenOneExit) {
  const ReadCase& c = GetParam();
  EventLog log;
  auto reader = std::make_unique<ScriptedReader>();
  reader->reads.assign(c.reads.begin(), c.reads.end());
  pty_reader_loop(log.app(), "s-1", std::move(reader));
  EXPECT_EQ(log.pieces("s-1"), c.pieces);
  auto events = log.events();
  ASSERT_FALSE(events.empty());
  // Exit must be the last event, and the count below makes sure that it is also the only one.
  EXPECT_EQ(events.back().name, "pty-exit");
  EXPECT_EQ(events.back().payload, R"({"sessionId":"s-1"})");
  EXPECT_EQ(log.exits("s-1"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, ReaderLoop,
    ::testing::Values(
        ReadCase{"no output", {}, {}},
        ReadCase{"ascii", {"hello\r\n"}, {"hello\r\n"}},
        ReadCase{"two-byte character split", {"caf\xC3", "\xA9 ok"}, {"caf", "\xC3\xA9 ok"}},
        ReadCase{"four-byte character in three reads", {"\xF0\x9F", "\x98", "\x80!"}, {"\xF0\x9F\x98\x80!"}},
        ReadCase{"invalid byte between text", {"f\xFFg"}, {"f", R, "g"}},
        ReadCase{"truncated four-byte sequence", {"\xF0\x9F\x98" "A"}, {R, "A"}},
        ReadCase{"lone continuation bytes", {"\x80\x80x"}, {R, R, "x"}},
        ReadCase{"overlong two-byte form", {"\xC0\xAF"}, {R, R}},
        ReadCase{"overlong three-byte form", {"\xE0\x80\xAF"}, {R, R, R}},
        ReadCase{"overlong four-byte form", {"\xF0\x80\x80\xAF"}, {R, R, R, R}},
        ReadCase{"surrogate", {"a\xED\xA0\x80z"}, {"a", R, R, R, "z"}},
        ReadCase{"past U+10FFFF", {"\xF4\x90\x80\x80"}, {R, R, R, R}},
        ReadCase{"largest character", {"\xF4\x8F\xBF\xBF"}, {"\xF4\x8F\xBF\xBF"}},
        ReadCase{"bytes that begin nothing", {"\xF5\xFE"}, {R, R}},
        ReadCase{"cut three-byte start then invalid", {"\xE2\x82", "("}, {R, "("}},
        ReadCase{"stream ends inside a character", {"ok\xE2\x82"}, {"ok", R}},
        ReadCase{"stream ends on a lone lead byte", {"\xC3"}, {R}},
        ReadCase{"control characters and quotes", {"\x1b[1m\"\\\x07"}, {"\x1b[1m\"\\\x07"}},
        ReadCase{"full read ending mid-character", {std::string(8191, 'a') + "\xC3", "\xA9"},
                 {std::string(8191, 'a'), "\xC3\xA9"}}),
    [](const auto& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores: "two-byte character split"
      // becomes two_byte_character_split.
      for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(ReaderLoopEnd, ReadErrorFlushesWhatIsPendingThenExits) {
  EventLog log;
  auto reader = std::make_unique<ScriptedReader>();
  // E2 82 begins a three-byte character that never gets its last byte, so the two bytes together
  // come out as one replacement after "x".
  reader->reads = {"x\xE2\x82"};
  reader->fail_at_end = true;
  pty_reader_loop(log.app(), "s-2", std::move(reader));
  EXPECT_EQ(log.pieces("s-2"), (std::vector<std::string>{"x", R}));
  EXPECT_EQ(log.exits("s-2"), 1);
}

TEST(ReaderLoopEnd, FailingEmissionsAreDroppedAndReadingGoesOn) {
  std::vector<std::string> delivered;
  int calls = 0;
  AppHandle app;
  app.emit = [&](const std::string& name, const std::string& payload) {
    // The first emission carries "lost" and throws. The loop must survive it, so the second
    // delivers "kept" and the third the exit.
    if (++calls == 1) throw std::runtime_error("no page");
    delivered.push_back(name + " " + payload);
  };
  auto reader = std::make_unique<ScriptedReader>();
  reader->reads = {"lost", "kept"};
  pty_reader_loop(app, "s-3", std::move(reader));
  EXPECT_EQ(delivered, (std::vector<std::string>{R"(pty-output {"data":"kept","sessionId":"s-3"})",
                                                 R"(pty-exit {"sessionId":"s-3"})"}));
}

TEST(OutputPayload, IsCompactJsonWithDataFirst) {
  // Control characters below 0x20 are escaped, while 0x7F and the bytes of é go out as they are.
  EXPECT_EQ(pty_output_payload("a\"b\\c\n\r\t\x01\x1f\x7f é", "id"),
            R"({"data":"a\"b\\c\n\r\t\u0001\u001f)" "\x7f" R"( é","sessionId":"id"})");
  // Parsing the payload back checks the round trip without fixing how each control character is
  // escaped.
  auto parsed = nlohmann::json::parse(pty_output_payload("\x1b]0;title\x07\b\f", "id"));
  EXPECT_EQ(parsed["data"], "\x1b]0;title\x07\b\f");
}

TEST(Utf8Decoding, LenientDecodingMatchesThePieces) {
  // FF gives one replacement and the cut sequence F0 9F 98 gives a single one for its three bytes,
  // so two in all.
  EXPECT_EQ(decode_utf8_lenient("a\xFF\xF0\x9F\x98"), "a" + R + R);
  EXPECT_EQ(decode_utf8_lenient(""), "");
  // Ten letters, two bytes for é and three more letters make 15; the lone C3 at the end is not
  // counted.
  EXPECT_EQ(valid_utf8_prefix("abcdefghij\xC3\xA9xyz\xC3"), 15u);
  EXPECT_EQ(valid_utf8_prefix("plain \xE2\x82\xAC"), 9u);
  // ED BF BF would encode a surrogate, which UTF-8 forbids, so the valid prefix is empty.
  EXPECT_EQ(valid_utf8_prefix("\xED\xBF\xBF"), 0u);
}

}  // namespace
}  // namespace orvex
