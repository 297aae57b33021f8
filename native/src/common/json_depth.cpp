/*
 * Measures bracket nesting in one pass without recursion or a stack, so the check itself is not
 * strained by deep input.
 */
#include "common/json_depth.h"

namespace orvex {

std::optional<std::string> json_nesting_error(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  size_t line = 1;
  size_t column = 0;
  for (char byte : text) {
    ++column;
    if (byte == '\n') {
      ++line;
      column = 0;
      continue;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (byte == '\\') {
        // The next byte is skipped unseen, so an escaped quote does not end the string.
        escaped = true;
      } else if (byte == '"') {
        in_string = false;
      }
      continue;
    }
    switch (byte) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) {
          return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                 ": nested deeper than " + std::to_string(max_depth) + " levels";
        }
        break;
      case ']':
      case '}':
        // Surplus closing brackets must not push the depth below zero, which would let later
        // nesting exceed the limit.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace orvex
