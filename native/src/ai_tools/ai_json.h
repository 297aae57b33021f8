#pragma once
// JSON as the AI tools' files and the providers hold it.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvex {

// The parser's message without the library's "[json.exception…]" tag.
std::string json_error_message(const std::exception& error);

// Parses JSON text into a key-sorted tree. A leading byte-order mark is not
// JSON and is rejected rather than skipped. The error is the parser's message
// (line, column and reason) without the text it was reading. Documents nested
// deeper than kMaxJsonDepth are refused in the same form.
Result<nlohmann::json> parse_json_text(std::string_view text);

// The text at key of an object, when the value is an object holding a string there.
const std::string* string_member(const nlohmann::json& value, const char* key);

// A record field of the replies: the text, or null for none.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text);

}  // namespace orvex
