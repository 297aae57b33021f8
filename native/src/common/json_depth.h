#pragma once
// A bound on how deeply JSON read from files and the network may nest.
//
// The parser itself keeps its own stack, but copying, converting, comparing
// and writing a parsed value recurse once per level: a settings file of a
// hundred thousand brackets would overflow the stack of whichever thread
// touches it next. Documents deeper than the bound are refused before they
// are parsed; nothing the program reads legitimately comes near it.

#include <optional>
#include <string>
#include <string_view>

namespace orvex {

inline constexpr int kMaxJsonDepth = 512;

// The error text for a JSON text whose arrays and objects nest deeper than
// `max_depth`, naming the line and column of the first bracket too many, in
// the parser's own form; nothing for a text within the bound. Brackets inside
// strings do not count; the rest of the syntax is left to the parser.
std::optional<std::string> json_nesting_error(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace orvex
