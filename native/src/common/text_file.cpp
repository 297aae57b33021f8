/*
 * Reads and writes whole files through plain descriptors, retrying calls that a signal interrupts,
 * and checks text for valid UTF-8. Reading collects all bytes before validating them, so a
 * character split between two reads does no harm. Replacing a file reserves space, writes from the
 * start and then cuts off the rest, in that order.
 */
#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvex {

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t code;
    // C0 and C1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and this check keeps the loop below
    // within bounds.
    if (i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // For " a b\n" first is 1 and the last kept index is 3, giving the three characters "a b".
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{std::strerror(errno)};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return Error{std::strerror(error)};
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (!is_valid_utf8(bytes)) return Error{"stream did not contain valid UTF-8"};
  return bytes;
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows links, so a link whose target is missing counts as absent.
  return ::stat(path.c_str(), &info) == 0;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error{std::strerror(errno)};
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return success();
}

Status write_file_in_place(const std::filesystem::path& path, std::string_view text) {
  // O_TRUNC is left out on purpose, as it would empty the file before space for the new text is
  // reserved.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{std::strerror(errno)};
  auto fail = [fd](int error) -> Status {
    ::close(fd);
    return Error{std::strerror(error)};
  };
  // Room for the new text is claimed before the old text is touched: a full
  // disk, a quota or a size limit then leaves the file as it was rather than
  // cut short. Files that cannot reserve space are written as before.
  if (!text.empty()) {
    // posix_fallocate returns the error number instead of setting errno.
    int reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(text.size()));
    if (reserved == ENOSPC || reserved == EFBIG || reserved == EDQUOT) return fail(reserved);
  }
  if (Status written = write_all(fd, text); !written.ok()) {
    ::close(fd);
    return written;
  }
  // Cuts off what remains of a longer old text: after writing 4 bytes over 10, the last 6 would
  // otherwise stay.
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return fail(errno);
  if (::close(fd) != 0) return Error{std::strerror(errno)};
  return success();
}

}  // namespace orvex
