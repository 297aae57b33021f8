#include "utf8_pieces.h"

#include <cstdint>
#include <cstring>

namespace orvex {

namespace {

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Bytes a character with this lead byte takes (0: not a lead byte), and the
// range its second byte must lie in (which rules out overlong forms,
// surrogates and values past U+10FFFF).
struct Lead {
  size_t length;
  uint8_t second_low;
  uint8_t second_high;
};

Lead lead_of(uint8_t byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte >= 0xE1 && byte <= 0xEC) return {3, 0x80, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xEE && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

Utf8Front utf8_front(std::string_view bytes) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  Lead lead = lead_of(at(0));
  if (lead.length == 0) return {Utf8Front::invalid, 1};
  if (lead.length == 1) return {Utf8Front::character, 1};
  for (size_t i = 1; i < lead.length; ++i) {
    if (i >= bytes.size()) return {Utf8Front::incomplete, i};
    uint8_t byte = at(i);
    bool fits = i == 1 ? (byte >= lead.second_low && byte <= lead.second_high) : is_continuation(byte);
    if (!fits) return {Utf8Front::invalid, i};
  }
  return {Utf8Front::character, lead.length};
}

size_t valid_utf8_prefix(std::string_view bytes) {
  const char* data = bytes.data();
  size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    // Terminal output is mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    if (static_cast<uint8_t>(data[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Front front = utf8_front(bytes.substr(i));
    if (front.kind != Utf8Front::character) break;
    i += front.length;
  }
  return i;
}

std::string decode_utf8_lenient(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t consumed = take_utf8_pieces(bytes, [&](std::string_view piece) { text.append(piece); });
  // A character cut off by the end of the bytes is one more replacement.
  if (consumed < bytes.size()) text.append(kReplacementCharacter);
  return text;
}

}  // namespace orvex
