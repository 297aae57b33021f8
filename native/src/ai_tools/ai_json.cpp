#include "ai_tools/ai_json.h"

#include "common/json_depth.h"

namespace orvex {

std::string json_error_message(const std::exception& error) {
  std::string text = error.what();
  if (text.rfind("[json.exception.", 0) == 0) {
    auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

Result<nlohmann::json> parse_json_text(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error{"parse error at line 1, column 1: syntax error while parsing value - "
                 "unexpected byte-order mark; expected '[', '{', or a literal"};
  }
  if (auto too_deep = json_nesting_error(text)) return Error{*too_deep};
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception& error) {
    // The parser quotes the token it stopped in ("; last read: '…'"): in a
    // credentials or settings file that is a token or key, and the message
    // reaches the page. Line, column and reason are enough to find the fault.
    std::string message = json_error_message(error);
    auto quoted = message.find("; last read: '");
    if (quoted != std::string::npos) message.resize(quoted);
    return Error{message};
  }
}

const std::string* string_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace orvex
