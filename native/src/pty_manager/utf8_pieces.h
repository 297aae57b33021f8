#pragma once
// Turning raw terminal output into text pieces without ever splitting a
// character. Invalid bytes become U+FFFD by the maximal-subpart rule: each
// longest run that could have begun a character but cannot be finished is one
// replacement character; a byte that can begin nothing is one on its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// What stands at the front of some bytes.
struct Utf8Front {
  enum Kind { character, invalid, incomplete } kind;
  // Bytes it covers: a whole character, the invalid maximal subpart (1 to 3),
  // or the start of a character cut off by the end of the bytes (1 to 3).
  size_t length;
};

// Classifies the front of non-empty bytes.
Utf8Front utf8_front(std::string_view bytes);

// Length of the longest valid UTF-8 prefix; the whole length for valid UTF-8.
size_t valid_utf8_prefix(std::string_view bytes);

// Cuts the bytes into pieces to deliver, in order: the longest valid prefix as
// one piece, then one U+FFFD piece per invalid sequence, and so on. Stops
// before a character cut off by the end, which waits for more bytes. Returns
// how many bytes were consumed; what remains is at most 3 bytes. No piece is
// empty.
template <class PieceSink>
size_t take_utf8_pieces(std::string_view bytes, PieceSink&& piece) {
  size_t consumed = 0;
  while (consumed < bytes.size()) {
    std::string_view rest = bytes.substr(consumed);
    size_t valid = valid_utf8_prefix(rest);
    if (valid > 0) {
      piece(rest.substr(0, valid));
      consumed += valid;
      continue;
    }
    Utf8Front front = utf8_front(rest);
    if (front.kind == Utf8Front::incomplete) break;
    piece(kReplacementCharacter);
    consumed += front.length;
  }
  return consumed;
}

// The bytes as text, every invalid or incomplete sequence one U+FFFD.
std::string decode_utf8_lenient(std::string_view bytes);

}  // namespace orvex
