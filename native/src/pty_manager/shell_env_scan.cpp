/*
 * Looks for assignments to the requested variables in the shell startup files of the home
 * directory, reading them as text without running a shell. Each file is loaded whole and split
 * into lines, and each line goes through the assignment parser, whose matches are gathered in one
 * map. Values are returned as written, so references such as $HOME are not expanded.
 */
#include "shell_env_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "utf8_pieces.h"

namespace orvex {

namespace {

// The order matters: a later file's assignment replaces an earlier one's, so .profile has the last
// word.
constexpr std::array<const char*, 6> kStartupFiles = {".zshenv", ".zprofile", ".zshrc",
                                                      ".bash_profile", ".bashrc", ".profile"};

// Unicode White_Space, as UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns the byte length of one leading space character, 1 to 3, or 0 if there is none. The zero
// is what ends the loop in trim.
size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.front())) return 1;
  for (auto space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.back())) return 1;
  for (auto space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (size_t n = leading_space(text)) text.remove_prefix(n);
  while (size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

// Gives nothing if the file can't be opened, a read fails, or the text is not entirely valid
// UTF-8; a partly read file is never returned.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[16384];
  bool failed = false;
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  if (failed || valid_utf8_prefix(text) != text.size()) return std::nullopt;
  return text;
}

}  // namespace

// Returns the name and value if the line assigns one of the keys. For export FOO="bar" # note, the
// prefix goes, the name is FOO, the value is cut at the hash and trimmed to "bar" in quotes, and
// the result is bar.
std::optional<std::pair<std::string, std::string>> scan_assignment(std::string_view line,
                                                                    const std::vector<std::string>& keys) {
  line = trim(line);
  if (line.starts_with("#")) return std::nullopt;
  if (line.starts_with("export ")) line.remove_prefix(7);
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view name = trim(line.substr(0, equals));
  if (std::find(keys.begin(), keys.end(), name) == keys.end()) return std::nullopt;
  std::string_view value = trim(line.substr(equals + 1));
  if (size_t hash = value.find('#'); hash != std::string_view::npos) value = value.substr(0, hash);
  value = trim(value);
  // The size check keeps a lone quote character, which is its own first and last character, from
  // being taken for a pair. Just one matching outer pair is removed.
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::pair{std::string(name), std::string(value)};
}

Result<std::map<std::string, std::string>> shell_env_scan(const std::optional<std::filesystem::path>& home,
                                                           const std::vector<std::string>& keys) {
  if (!home || home->empty()) return Error{"no home dir"};
  std::map<std::string, std::string> found;
  // With nothing to look for, no file is opened.
  if (keys.empty()) return found;
  for (const char* name : kStartupFiles) {
    auto text = read_utf8_file(*home / name);
    if (!text) continue;
    std::string_view rest(*text);
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // A last line without a newline is still scanned: find gives npos, the line takes all that
      // is left, and the empty rest ends the loop. A carriage return before the newline is trimmed
      // by the parser.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Assigning through the index overwrites, so the last match wins within a file as well as
      // between files.
      if (auto assignment = scan_assignment(line, keys)) found[assignment->first] = std::move(assignment->second);
    }
  }
  return found;
}

}  // namespace orvex
