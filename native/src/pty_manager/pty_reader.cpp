#include "pty_reader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>

#include "utf8_pieces.h"

namespace orvex {

namespace {

// True when one of the eight bytes needs an escape in a JSON string: a
// control character, a quote or a backslash.
bool word_needs_escape(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  auto has_zero = [&](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  return below_space != 0 || has_zero(word ^ (ones * '"')) || has_zero(word ^ (ones * '\\'));
}

// Appends the text as a JSON string. The text is valid UTF-8, so only quotes,
// backslashes and control characters need escapes; output is mostly plain
// text, which is copied in runs found eight bytes at a time.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* data = text.data();
  size_t size = text.size();
  size_t run = 0;
  size_t i = 0;
  while (i < size) {
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (word_needs_escape(word)) break;
      i += 8;
    }
    if (i >= size) break;
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(data + run, i - run);
    run = ++i;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(data + run, size - run);
  out.push_back('"');
}

void emit_quietly(const AppHandle& app, const char* event, const std::string& payload) {
  try {
    if (app.emit) app.emit(event, payload);
  } catch (...) {
    // No page listening, or the event service is gone: the piece is lost.
  }
}

// The end of every "pty-output" payload of one session.
std::string output_payload_tail(std::string_view session_id) {
  std::string tail = ",\"sessionId\":";
  append_json_string(tail, decode_utf8_lenient(session_id));
  tail.push_back('}');
  return tail;
}

std::string output_payload_with_tail(std::string_view text, std::string_view tail) {
  std::string payload;
  payload.reserve(text.size() + text.size() / 8 + tail.size() + 16);
  payload.append("{\"data\":");
  append_json_string(payload, text);
  payload.append(tail);
  return payload;
}

}  // namespace

std::string pty_output_payload(std::string_view text, std::string_view session_id) {
  return output_payload_with_tail(text, output_payload_tail(session_id));
}

std::string pty_exit_payload(std::string_view session_id) {
  std::string payload = "{\"sessionId\":";
  append_json_string(payload, decode_utf8_lenient(session_id));
  payload.push_back('}');
  return payload;
}

void emit_output(const AppHandle& app, const std::string& session_id, std::string_view text) {
  emit_quietly(app, "pty-output", pty_output_payload(text, session_id));
}

void pty_reader_loop(AppHandle app, std::string session_id, std::unique_ptr<PtyReader> reader) {
  // Room for one read plus the start of a character carried over from the last.
  std::array<char, kPtyReadSize + 3> buffer;
  size_t carried = 0;
  // The session id's part of the payload is the same for every piece.
  const std::string tail = output_payload_tail(session_id);
  auto deliver = [&](std::string_view piece) {
    emit_quietly(app, "pty-output", output_payload_with_tail(piece, tail));
  };
  for (;;) {
    auto got = reader->read(std::span<char>(buffer.data() + carried, kPtyReadSize));
    if (!got.ok() || got.value() == 0) break;  // a read error ends the stream like its end
    std::string_view pending(buffer.data(), carried + got.value());
    size_t consumed = take_utf8_pieces(pending, deliver);
    carried = pending.size() - consumed;
    std::memmove(buffer.data(), buffer.data() + consumed, carried);
  }
  if (carried > 0) deliver(decode_utf8_lenient(std::string_view(buffer.data(), carried)));
  emit_quietly(app, "pty-exit", pty_exit_payload(session_id));
  reader.reset();
}

}  // namespace orvex
