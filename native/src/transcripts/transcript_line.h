#pragma once
// What one line of a Claude Code transcript says about usage, read the way
// the companion server's own reader reads it (the engine's JSON parser, then
// the fields it counts), so that both find the same records.
//
// A line counts only when it is one complete JSON text: an object whose last
// "type" is "assistant", whose last "message" is an object and whose
// message's last "usage" is an object or an array.

#include <optional>
#include <string_view>

namespace orvex::transcripts {

enum class LineKind {
  // No JSON text, or none that holds an assistant message with usage.
  None,
  // A usage record, read in full.
  Usage,
  // A usage record whose id, request id or model holds escapes or bytes
  // outside ASCII, or whose time is not an ISO time in UTC to the
  // millisecond: the server's own reader decodes those as the engine does.
  NeedsEngine,
};

struct LineReading {
  // The texts between their quotes; empty when absent or not a string.
  std::string_view id;
  std::string_view request_id;
  std::string_view model;
  // Milliseconds since 1970 in UTC; 0 without a time.
  double at = 0;
  // The token counts; 0 for a count that is absent, no number, not finite
  // or not above 0.
  double input = 0;
  double output = 0;
  double cache_read = 0;
  double cache_write = 0;
};

// Reads `line` (without its line end); `out` is filled only for Usage.
LineKind read_line(std::string_view line, LineReading& out);

// The milliseconds of "YYYY-MM-DDTHH:MM:SS.mmmZ" with every field in range;
// nothing for any other text.
std::optional<double> iso_utc_millis(std::string_view text);

}  // namespace orvex::transcripts
