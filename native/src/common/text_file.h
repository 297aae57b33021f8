#pragma once
// Reading and writing whole text files, with the system's error text on
// failure, and the small text helpers their readers share.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvex {

bool is_valid_utf8(std::string_view bytes);
// The text without ASCII white space (blank, tab, line feed, carriage return,
// vertical tab, form feed) at either end.
std::string_view trim_white_space(std::string_view text);
// The file's bytes; an error text when it cannot be read or is not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);
// Writes every byte to the descriptor, going on after short writes and
// interruptions; the system's error text when a write fails.
Status write_all(int fd, std::string_view bytes);
// Replaces the file's contents in place (created 0600 when missing, a
// symbolic link in its place refused), so a
// file another program watches keeps its inode. A text that does not fit
// (full disk, quota, size limit) is refused with the file left as it was.
Status write_file_in_place(const std::filesystem::path& path, std::string_view text);
// Whether the path's metadata can be read (files and folders alike).
bool path_exists(const std::filesystem::path& path);

}  // namespace orvex
