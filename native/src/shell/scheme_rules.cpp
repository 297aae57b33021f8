/*
 * Turns untrusted request text into decisions the scheme handlers can act on: a key for the
 * embedded assets, a local path with its scope verdict, a byte range, a content type or an origin.
 * The functions share no mutable state and touch no file, so the results depend on the arguments
 * alone. For a local file the address becomes a path first, that decoded path is tested against
 * the scope, and the range is worked out only once the size of the opened file is known. Input
 * that cannot be parsed comes back as an empty optional, except a range header, which falls back
 * to the whole file.
 */
#include "scheme_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <utility>

namespace orvex {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Without either character find_first_of gives npos, and substr then keeps the whole text.
std::string_view cut_query_and_fragment(std::string_view text) { return text.substr(0, text.find_first_of("?#")); }

// Works on ASCII letters only and ignores the locale, so the bytes of UTF-8 characters pass
// through unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Demanding that the parse stops at the very end rejects "12x" and "2-3"; a number too large for
  // 64 bits is an error here, not a clamped value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0, while "%4" is
      // refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = char(high * 16 + low);
      i += 2;
    }
    // Tested after decoding, so a raw NUL and "%00" are both refused; the path is later opened as
    // a C string, which would end at that byte.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> asset_request_key(std::string_view request_path) {
  // Cutting comes before decoding, so an escaped "%3F" stays part of the name instead of starting
  // a query.
  auto key = percent_decode(cut_query_and_fragment(request_path));
  if (!key) return std::nullopt;
  if (key->empty() || *key == "/") return std::string("/index.html");
  if ((*key)[0] != '/') key->insert(key->begin(), '/');
  return key;
}

std::optional<std::string> file_path_of_url(std::string_view url) {
  if (url.substr(0, kFileSchemePrefix.size()) != kFileSchemePrefix) return std::nullopt;
  auto path = percent_decode(cut_query_and_fragment(url.substr(kFileSchemePrefix.size())));
  if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
  return path;
}

std::string file_url_of_path(std::string_view path) {
  // encodeURIComponent: letters, digits and -_.!~*'() stay as they are.
  static constexpr std::string_view kept = "-_.!~*'()";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out(kFileSchemePrefix);
  // The bytes must be unsigned for the shift to index the digit table: 0xC3 gives 12 and 3,
  // written "%C3". A signed char could give a negative index.
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 kept.find(char(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

bool scope_pattern_matches(std::string_view pattern, std::string_view path) {
  // Backtracking glob over bytes; "**" may cross "/", "*" may not.
  if (pattern.empty()) return path.empty();
  // Has to be tested before the single star, which would otherwise take the first of the two and
  // stop at a slash.
  if (pattern.substr(0, 2) == "**") {
    std::string_view rest = pattern.substr(2);
    for (size_t skip = 0; skip <= path.size(); ++skip)
      if (scope_pattern_matches(rest, path.substr(skip))) return true;
    return false;
  }
  if (pattern[0] == '*') {
    std::string_view rest = pattern.substr(1);
    for (size_t skip = 0; skip <= path.size(); ++skip) {
      if (scope_pattern_matches(rest, path.substr(skip))) return true;
      if (skip < path.size() && path[skip] == '/') break;
    }
    return false;
  }
  if (path.empty()) return false;
  if (pattern[0] == '?') return path[0] != '/' && scope_pattern_matches(pattern.substr(1), path.substr(1));
  return pattern[0] == path[0] && scope_pattern_matches(pattern.substr(1), path.substr(1));
}

bool path_in_scope(std::string_view path, std::span<const std::string_view> patterns, std::string_view home,
                   std::string_view tmpdir) {
  namespace fs = std::filesystem;
  // A relative path is refused, not resolved against the working directory.
  if (path.empty() || path[0] != '/') return false;
  std::string normal = fs::path(std::string(path)).lexically_normal().string();
  // Normalizing keeps a trailing slash, so it is dropped to let "/a/b/" match the same patterns as
  // "/a/b"; the root stays "/".
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  for (std::string_view pattern : patterns) {
    std::string expanded(pattern);
    // True means the pattern can be used, whether or not it began with the name; false makes the
    // loop skip this pattern and go on to the next.
    auto substitute = [&](std::string_view name, std::string_view value) {
      if (expanded.substr(0, name.size()) != name) return true;
      if (value.empty()) return false;  // a folder we do not know matches nothing
      std::string folder = fs::path(std::string(value)).lexically_normal().string();
      if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      expanded = folder + expanded.substr(name.size());
      return true;
    };
    if (!substitute("$HOME", home) || !substitute("$TMPDIR", tmpdir)) continue;
    if (scope_pattern_matches(expanded, normal)) return true;
  }
  return false;
}

// Checks run from syntax to size: a malformed header yields the whole file even when the file is
// empty, and only a well-formed range can be unsatisfiable. The early returns for an empty file
// also keep the later size - 1 from wrapping around.
ByteRange parse_range(std::optional<std::string_view> header, uint64_t size, uint64_t max_chunk) {
  ByteRange whole{ByteRange::Kind::whole, 0, size == 0 ? 0 : size - 1};
  if (!header) return whole;
  std::string_view text = trim(*header);
  constexpr std::string_view unit = "bytes=";
  if (lower_ascii(text.substr(0, unit.size())) != unit) return whole;
  text = trim(text.substr(unit.size()));
  if (text.find(',') != std::string_view::npos) return whole;  // several ranges: the whole file
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim(text.substr(0, dash));
  std::string_view last_text = trim(text.substr(dash + 1));
  ByteRange range{ByteRange::Kind::partial, 0, 0};
  if (first_text.empty()) {
    auto suffix = parse_decimal(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::unsatisfiable, 0, 0};
    // For a size of 1000, "-200" gives 800 to 999; a suffix as long as the file or longer starts
    // at 0.
    range.first = *suffix >= size ? 0 : size - *suffix;
    range.last = size - 1;
  } else {
    auto first = parse_decimal(first_text);
    if (!first) return whole;
    // An open end becomes the largest value and is clamped below, so "100-" on 1000 bytes gives
    // 100 to 999.
    std::optional<uint64_t> last = last_text.empty() ? std::optional<uint64_t>(UINT64_MAX) : parse_decimal(last_text);
    if (!last || *last < *first) return whole;
    if (*first >= size) return {ByteRange::Kind::unsatisfiable, 0, 0};
    range.first = *first;
    range.last = std::min(*last, size - 1);
  }
  // With a size of 1000 and a limit of 100, "0-499" becomes 0 to 99. The cut end stays short of
  // the last byte, so the caller still reads it into memory instead of streaming. A limit of 0
  // turns the cut off.
  if (range.last != size - 1 && max_chunk > 0 && range.last - range.first + 1 > max_chunk)
    range.last = range.first + max_chunk - 1;
  return range;
}

// Expects a partial or unsatisfiable range; a whole one would be written as if it were partial.
std::string content_range_header(const ByteRange& range, uint64_t size) {
  if (range.kind == ByteRange::Kind::unsatisfiable) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
}

// The returned view points at string literals, so it stays valid after the path is gone.
std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 40> types = {{
      {"html", "text/html; charset=utf-8"},  {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},    {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},  {"log", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"}, {"csv", "text/csv; charset=utf-8"},
      {"xml", "application/xml"},            {"svg", "image/svg+xml"},
      {"png", "image/png"},                  {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                {"gif", "image/gif"},
      {"webp", "image/webp"},                {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},               {"avif", "image/avif"},
      {"mp4", "video/mp4"},                  {"m4v", "video/mp4"},
      {"webm", "video/webm"},                {"mkv", "video/x-matroska"},
      {"mov", "video/quicktime"},            {"avi", "video/x-msvideo"},
      {"ogv", "video/ogg"},                  {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},                  {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},                  {"flac", "audio/flac"},
      {"aac", "audio/aac"},                  {"m4a", "audio/mp4"},
      {"pdf", "application/pdf"},            {"woff", "font/woff"},
      {"woff2", "font/woff2"},               {"ttf", "font/ttf"},
      {"otf", "font/otf"},                   {"eot", "application/vnd.ms-fontobject"},
  }};
  // Taking the last component first keeps a dot in a folder name from counting; with no slash,
  // npos + 1 wraps to 0 and the whole text is the name.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension = lower_ascii(name.substr(dot + 1));
  for (const auto& [ext, type] : types)
    if (ext == extension) return type;
  return "application/octet-stream";
}

std::optional<std::string> allowed_cors_origin(std::optional<std::string_view> origin,
                                               std::span<const std::string> trusted_origins) {
  if (!origin) return std::nullopt;
  // The comparison is exact, case and port included, with no wildcard.
  for (const std::string& trusted : trusted_origins)
    if (trusted == *origin) return trusted;
  return std::nullopt;
}

std::optional<std::string> origin_of(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  size_t end = url.find_first_of("/?#", colon + 3);
  std::string_view origin = url.substr(0, end);
  if (origin.size() == colon + 3) return std::nullopt;
  return lower_ascii(origin);
}

}  // namespace orvex
