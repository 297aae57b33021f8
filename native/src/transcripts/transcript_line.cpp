#include "transcripts/transcript_line.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace orvex::transcripts {
namespace {

// The JSON grammar exactly as the engine's parser takes it: whitespace is
// space, tab, line feed and carriage return; no control character inside a
// string; any byte from 0x80 up inside a string (the engine sees a decoded
// character, or U+FFFD for a broken one) and none outside.

inline void skip_space(const char*& p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

struct Text {
  std::string_view raw;
  // Neither escapes nor bytes outside ASCII: the raw text is the string.
  bool plain = true;
};

// `p` at the opening quote; afterwards just past the closing one.
bool scan_string(const char*& p, const char* end, Text& out) {
  const char* start = ++p;
  bool plain = true;
  for (;;) {
#ifdef __SSE2__
    // Most of a transcript is the text inside strings: sixteen bytes at a time
    // up to the next quote, backslash or control character.
    while (end - p >= 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
      __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
      __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
      unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
      unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      if (stops == 0) {
        if (high) plain = false;
        p += 16;
        continue;
      }
      unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
      if (high & ((1u << at) - 1)) plain = false;
      p += at;
      break;
    }
#endif
    if (p >= end) return false;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      out.raw = std::string_view(start, static_cast<size_t>(p - start));
      out.plain = plain;
      ++p;
      return true;
    }
    if (c == '\\') {
      plain = false;
      if (++p >= end) return false;
      char e = *p;
      if (e == 'u') {
        if (end - p < 5 || !is_hex(p[1]) || !is_hex(p[2]) || !is_hex(p[3]) || !is_hex(p[4])) return false;
        p += 5;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        ++p;
      } else {
        return false;
      }
      continue;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) plain = false;
    ++p;
  }
}

// Whether the string `text` is `name`, an ASCII word, once decoded.
bool text_is(const Text& text, std::string_view name) {
  if (text.plain) return text.raw == name;
  size_t at = 0;
  for (size_t i = 0; i < text.raw.size(); ++i) {
    char c = text.raw[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (c == '\\') {
      char e = text.raw[++i];
      if (e == 'u') {
        int code = 0;
        for (int k = 1; k <= 4; ++k) code = code * 16 + hex_value(text.raw[i + static_cast<size_t>(k)]);
        i += 4;
        if (code >= 0x80) return false;
        c = static_cast<char>(code);
      } else {
        switch (e) {
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          default: c = e; break;
        }
      }
    }
    if (at >= name.size() || name[at] != c) return false;
    ++at;
  }
  return at == name.size();
}

bool scan_number(const char*& p, const char* end) {
  if (p < end && *p == '-') ++p;
  if (p >= end) return false;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p < end && is_digit(*p)) ++p;
  } else {
    return false;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  return true;
}

bool scan_word(const char*& p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
  p += word.size();
  return true;
}

// Steps past an opening bracket and any space after it; true when the
// container closes right there (`close`), which is then stepped past too.
bool opens_empty(const char*& p, const char* end, char close) {
  ++p;
  skip_space(p, end);
  if (p >= end || *p != close) return false;
  ++p;
  return true;
}

// A member's name and the colon after it, `p` at or before the name.
bool scan_member_name(const char*& p, const char* end, Text& name) {
  skip_space(p, end);
  if (p >= end || *p != '"' || !scan_string(p, end, name)) return false;
  skip_space(p, end);
  if (p >= end || *p != ':') return false;
  ++p;
  return true;
}

// Any one value, nested as deeply as it is: the open containers are kept on
// a stack of our own, so a line of a million brackets costs memory, not the
// thread's stack.
bool skip_value(const char*& p, const char* end) {
  thread_local std::string open;
  open.clear();
  for (;;) {
    // A value.
    skip_space(p, end);
    if (p >= end) return false;
    Text ignored;
    switch (*p) {
      case '{':
        if (opens_empty(p, end, '}')) break;
        open.push_back('{');
        if (!scan_member_name(p, end, ignored)) return false;
        continue;
      case '[':
        if (opens_empty(p, end, ']')) break;
        open.push_back('[');
        continue;
      case '"':
        if (!scan_string(p, end, ignored)) return false;
        break;
      case 't':
        if (!scan_word(p, end, "true")) return false;
        break;
      case 'f':
        if (!scan_word(p, end, "false")) return false;
        break;
      case 'n':
        if (!scan_word(p, end, "null")) return false;
        break;
      default:
        if (*p != '-' && !is_digit(*p)) return false;
        if (!scan_number(p, end)) return false;
        break;
    }
    // After a value: the next member or element, or the end of containers.
    for (;;) {
      if (open.empty()) return true;
      skip_space(p, end);
      if (p >= end) return false;
      char closing = open.back() == '{' ? '}' : ']';
      if (*p == closing) {
        ++p;
        open.pop_back();
        continue;
      }
      if (*p != ',') return false;
      ++p;
      if (open.back() == '{' && !scan_member_name(p, end, ignored)) return false;
      break;
    }
  }
}

// An object's members, `p` at its opening brace. `member(name, p)` reads the
// value at `p` (past any space) and moves `p` past it.
template <class Member>
bool scan_object(const char*& p, const char* end, Member member) {
  if (opens_empty(p, end, '}')) return true;
  for (;;) {
    Text name;
    if (!scan_member_name(p, end, name)) return false;
    skip_space(p, end);
    if (p >= end || !member(name, p)) return false;
    skip_space(p, end);
    if (p >= end) return false;
    if (*p == '}') {
      ++p;
      return true;
    }
    if (*p != ',') return false;
    ++p;
  }
}

// A string member's value: its text, or an empty plain text for any other value.
bool read_text(const char*& p, const char* end, Text& out) {
  out = Text{};
  if (*p == '"') return scan_string(p, end, out);
  return skip_value(p, end);
}

// A count as the server takes it: a finite number above 0, else 0.
bool read_count(const char*& p, const char* end, double& out) {
  out = 0;
  if (*p != '-' && !is_digit(*p)) return skip_value(p, end);
  const char* start = p;
  if (!scan_number(p, end)) return false;
  double value = 0;
  auto [stop, error] = std::from_chars(start, p, value);
  // Out of range is either infinite or a tiny fraction: neither counts.
  if (error == std::errc() && stop == p && std::isfinite(value) && value > 0) out = value;
  return true;
}

struct Usage {
  bool present = false;
  double input = 0, output = 0, cache_read = 0, cache_write = 0;
};

bool read_usage(const char*& p, const char* end, Usage& usage) {
  usage = Usage{};
  if (*p == '[') {
    // An array is an object to the server's reader, without any count.
    usage.present = true;
    return skip_value(p, end);
  }
  if (*p != '{') return skip_value(p, end);
  usage.present = true;
  return scan_object(p, end, [&](const Text& name, const char*& v) {
    if (text_is(name, "input_tokens")) return read_count(v, end, usage.input);
    if (text_is(name, "output_tokens")) return read_count(v, end, usage.output);
    if (text_is(name, "cache_read_input_tokens")) return read_count(v, end, usage.cache_read);
    if (text_is(name, "cache_creation_input_tokens")) return read_count(v, end, usage.cache_write);
    return skip_value(v, end);
  });
}

struct Message {
  bool is_object = false;
  Text id, model;
  Usage usage;
};

bool read_message(const char*& p, const char* end, Message& message) {
  message = Message{};
  if (*p != '{') return skip_value(p, end);
  message.is_object = true;
  return scan_object(p, end, [&](const Text& name, const char*& v) {
    if (text_is(name, "id")) return read_text(v, end, message.id);
    if (text_is(name, "model")) return read_text(v, end, message.model);
    if (text_is(name, "usage")) return read_usage(v, end, message.usage);
    return skip_value(v, end);
  });
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
long days_from_civil(long year, long month, long day) {
  year -= month <= 2;
  long era = (year >= 0 ? year : year - 399) / 400;
  long year_of_era = year - era * 400;
  long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<double> iso_utc_millis(std::string_view text) {
  // 2025-06-01T12:34:56.789Z
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != '.' || text[23] != 'Z') {
    return std::nullopt;
  }
  auto field = [&](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) {
      if (!is_digit(text[i])) return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  int hour = field(11, 2), minute = field(14, 2), second = field(17, 2), millis = field(20, 3);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59 || millis < 0) {
    return std::nullopt;
  }
  double days = static_cast<double>(days_from_civil(year, month, day));
  return days * 86400000.0 + hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millis;
}

LineKind read_line(std::string_view line, LineReading& out) {
  const char* p = line.data();
  const char* end = p + line.size();
  skip_space(p, end);
  // Any other value, JSON or not, holds no record.
  if (p >= end || *p != '{') return LineKind::None;
  bool assistant = false;
  Text request_id;
  bool has_time = false;
  std::string_view time;
  Message message;
  bool complete = scan_object(p, end, [&](const Text& name, const char*& v) {
    if (text_is(name, "type")) {
      Text type;
      if (!read_text(v, end, type)) return false;
      assistant = text_is(type, "assistant");
      return true;
    }
    if (text_is(name, "requestId")) return read_text(v, end, request_id);
    if (text_is(name, "timestamp")) {
      const char* start = v;
      if (!skip_value(v, end)) return false;
      has_time = true;
      time = std::string_view(start, static_cast<size_t>(v - start));
      return true;
    }
    if (text_is(name, "message")) return read_message(v, end, message);
    return skip_value(v, end);
  });
  if (!complete) return LineKind::None;
  skip_space(p, end);
  if (p != end) return LineKind::None;
  if (!assistant || !message.is_object || !message.usage.present) return LineKind::None;
  if (!message.id.plain || !request_id.plain || !message.model.plain) return LineKind::NeedsEngine;
  double at = 0;
  if (has_time) {
    // The time as a quoted text; anything else goes to the engine's own date parser.
    if (time.size() < 2 || time.front() != '"') return LineKind::NeedsEngine;
    auto millis = iso_utc_millis(time.substr(1, time.size() - 2));
    if (!millis) return LineKind::NeedsEngine;
    at = *millis;
  }
  out.id = message.id.raw;
  out.request_id = request_id.raw;
  out.model = message.model.raw;
  out.at = at;
  out.input = message.usage.input;
  out.output = message.usage.output;
  out.cache_read = message.usage.cache_read;
  out.cache_write = message.usage.cache_write;
  return LineKind::Usage;
}

}  // namespace orvex::transcripts
