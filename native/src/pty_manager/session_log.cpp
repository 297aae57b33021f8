/*
 * Saves a terminal log, and optionally its raw form, as files private to the user. The directories
 * are made first, then each file is opened, restricted and written in full. System call failures
 * come back as an Error with the system's message and the path, but a failed raw copy doesn't
 * affect the result.
 */
#include "session_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "utf8_pieces.h"

namespace orvex {

namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

std::string errno_text(int error) { return std::system_category().message(error); }

// Creates the directory and its missing parents, each new one private.
Status create_private_dirs(const std::filesystem::path& dir) {
  // Builds the path one component at a time, as mkdir creates a single level. For /home/u/x it
  // tries /, /home, /home/u and /home/u/x. Existing levels give EEXIST and keep their own
  // permissions.
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (mkdir(built.c_str(), kPrivateDir) == 0 || errno == EEXIST) continue;
    return Error{errno_text(errno) + ": " + built.string()};
  }
  struct stat info {};
  // EEXIST is also reported when a plain file has the name, so the final path is checked to be a
  // directory.
  if (stat(dir.c_str(), &info) != 0) return Error{errno_text(errno) + ": " + dir.string()};
  if (!S_ISDIR(info.st_mode)) return Error{errno_text(ENOTDIR) + ": " + dir.string()};
  return success();
}

// Creates or replaces the file with exactly these bytes, readable by the user only.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_NOFOLLOW makes the open fail if the last component is a symbolic link, so the log is not
  // written through it to another place.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFile);
  if (fd < 0) return Error{errno_text(errno) + ": " + path.string()};
  Status outcome = success();
  // The mode given to open applies only to a newly created file. A file that already existed is
  // restricted here, before any log bytes go in.
  if (fchmod(fd, kPrivateFile) != 0) outcome = Error{errno_text(errno) + ": " + path.string()};
  while (outcome.ok() && !bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      outcome = Error{errno_text(errno) + ": " + path.string()};
      break;
    }
    // write may accept only part of the data, so the view shrinks by what was taken: 100 bytes
    // with 60 written leaves 40 for the next round.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(fd) != 0 && outcome.ok() && errno != EINTR) outcome = Error{errno_text(errno) + ": " + path.string()};
  return outcome;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const SavedSessionLog& saved) {
  out = nlohmann::ordered_json::object();
  out["filename"] = saved.filename;
  out["filepath"] = saved.filepath;
  out["size"] = saved.size;
}

Result<SavedSessionLog> save_session_log(const std::optional<std::filesystem::path>& home, std::string_view content,
                                         const std::optional<std::string>& raw_content,
                                         std::chrono::system_clock::time_point now) {
  if (!home || home->empty()) return Error{"no home dir"};
  std::filesystem::path dir = *home / ".orvexline" / "sessions";
  if (auto created = create_private_dirs(dir); !created.ok()) return Error{created.error()};

  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Times before the epoch count as 0, which keeps a minus sign out of the name. A time 1.5
  // seconds after it gives session-1500.log.
  std::string stamp = std::to_string(millis < 0 ? 0 : millis);
  std::string filename = "session-" + stamp + ".log";
  std::filesystem::path log_path = dir / filename;
  if (auto written = write_private_file(log_path, content); !written.ok()) return Error{written.error()};
  if (raw_content) {
    // The plain log is what the user asked for; a lost raw copy is not worth failing over.
    (void)write_private_file(dir / ("session-" + stamp + ".raw.log"), *raw_content);
  }

  std::error_code error;
  auto size = std::filesystem::file_size(log_path, error);
  // The path may hold bytes that are not UTF-8, so it is decoded leniently before it goes into
  // JSON. If the size can't be read, the save still succeeds and reports 0.
  return SavedSessionLog{filename, decode_utf8_lenient(log_path.native()), error ? 0 : static_cast<uint64_t>(size)};
}

}  // namespace orvex
