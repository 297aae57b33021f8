#include "pty_reader.h"

#include <array>
#include <cstring>
#include <exception>

#include "utf8_pieces.h"

namespace orvex {

namespace {

// Appends the text as a JSON string. The text is valid UTF-8, so only quotes,
// backslashes and control characters need escapes; output is mostly plain
// text, which is copied in runs.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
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
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void emit_quietly(const AppHandle& app, const char* event, const std::string& payload) {
  try {
    if (app.emit) app.emit(event, payload);
  } catch (...) {
    // No page listening, or the event service is gone: the piece is lost.
  }
}

}  // namespace

std::string pty_output_payload(std::string_view text, std::string_view session_id) {
  std::string payload;
  payload.reserve(text.size() + text.size() / 8 + session_id.size() + 32);
  payload.append("{\"data\":");
  append_json_string(payload, text);
  payload.append(",\"sessionId\":");
  append_json_string(payload, decode_utf8_lenient(session_id));
  payload.push_back('}');
  return payload;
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
  for (;;) {
    auto got = reader->read(std::span<char>(buffer.data() + carried, kPtyReadSize));
    if (!got.ok() || got.value() == 0) break;  // a read error ends the stream like its end
    std::string_view pending(buffer.data(), carried + got.value());
    size_t consumed =
        take_utf8_pieces(pending, [&](std::string_view piece) { emit_output(app, session_id, piece); });
    carried = pending.size() - consumed;
    std::memmove(buffer.data(), buffer.data() + consumed, carried);
  }
  if (carried > 0) emit_output(app, session_id, decode_utf8_lenient(std::string_view(buffer.data(), carried)));
  emit_quietly(app, "pty-exit", pty_exit_payload(session_id));
  reader.reset();
}

}  // namespace orvex
