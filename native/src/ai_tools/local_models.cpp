/*
 * Keeps model files in one folder under the user's home: it gives the folder's path, lists the
 * model files there and downloads new ones. A download goes through a partial file in the same
 * folder, filled by the stream's callbacks and renamed to its final name only after the transfer
 * and the close have succeeded. The callbacks share the partial file and the byte counters by
 * reference, so these must outlive the http_stream call. Failures come back as error texts.
 */
#include "ai_tools/local_models.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ai_tools/http_client.h"
#include "common/text_file.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// A transfer that receives nothing for this long has stalled for good.
constexpr std::chrono::seconds kStallLimit{120};

fs::path models_dir(const fs::path& home) { return home / ".orvexline" / "models"; }

Result<fs::path> ensure_models_dir(const std::optional<fs::path>& home) {
  if (!home) return Error{"Cannot find home dir"};
  fs::path dir = models_dir(*home);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return Error{error.message()};
  return dir;
}

// A slash would lead out of the models folder, and a NUL byte would cut the name short once it is
// passed on as a C string.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The process id and counter keep simultaneous downloads of one model apart. For "a.gguf" in
// process 123 the first name is ".a.gguf.123-0.part", whose ".part" ending also keeps it out of
// ai_list_models.
fs::path partial_path_for(const fs::path& target) {
  static std::atomic<uint64_t> counter{0};
  return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + ".part");
}

struct PartialFile {
  fs::path path;
  int fd = -1;

  // Only closes the descriptor and leaves the file on disk, so failure paths have to call
  // discard() themselves.
  ~PartialFile() {
    if (fd >= 0) ::close(fd);
  }
  Status open() {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error{std::strerror(errno)};
    return success();
  }
  Status write(std::string_view piece) { return write_all(fd, piece); }
  Status close() {
    int closing = fd;
    // Cleared before closing, so that neither discard() nor the destructor closes the same number
    // again after it may have been reused.
    fd = -1;
    if (closing >= 0 && ::close(closing) != 0) return Error{std::strerror(errno)};
    return success();
  }
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(path.c_str());
  }
};

}  // namespace

Result<std::string> ai_get_models_dir(const AiContext& context) {
  auto dir = ensure_models_dir(context.home);
  if (!dir.ok()) return Error{dir.error()};
  return dir.value().string();
}

Result<std::vector<std::string>> ai_list_models(const AiContext& context) {
  if (!context.home) return Error{"Cannot find home dir"};
  fs::path dir = models_dir(*context.home);
  std::vector<std::string> names;
  if (!path_exists(dir)) return names;
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return Error{std::strerror(errno)};
  while (dirent* entry = ::readdir(listing)) {
    fs::path name = entry->d_name;
    if (name.extension() == ".gguf") names.push_back(name.string());
  }
  ::closedir(listing);
  return names;
}

Result<std::string> ai_download_model(const AiContext& context, const std::string& url, const std::string& filename,
                                      const EmitEvent& emit) {
  if (!context.home) return Error{"Cannot find home dir"};
  if (!is_plain_file_name(filename)) return Error{"invalid model file name: " + filename};
  auto dir = ensure_models_dir(context.home);
  if (!dir.ok()) return Error{dir.error()};
  const fs::path target = dir.value() / filename;
  if (path_exists(target)) return target.string();

  PartialFile partial{partial_path_for(target)};
  uint64_t downloaded = 0;
  uint64_t total = 0;
  HttpStreamHandlers handlers;
  handlers.on_head = [&](long status, std::optional<uint64_t> length) -> Status {
    if (status < 200 || status > 299) return Error{"download failed: " + status_with_reason(status)};
    // Without an announced length the total stays 0, and every progress event then reports 0
    // percent.
    total = length.value_or(0);
    return partial.open();
  };
  handlers.on_data = [&](std::string_view piece) -> Status {
    Status written = partial.write(piece);
    if (!written.ok()) return written;
    downloaded += piece.size();
    // 50 of 200 bytes gives 25. More data than announced can push this past 100, and the cap below
    // keeps the cast to 32 bits from wrapping.
    uint64_t percent = total > 0 ? downloaded * 100 / total : 0;
    if (percent > std::numeric_limits<uint32_t>::max()) percent = std::numeric_limits<uint32_t>::max();
    nlohmann::ordered_json progress = nlohmann::ordered_json::object();
    progress["downloaded"] = downloaded;
    progress["filename"] = filename;
    progress["percent"] = static_cast<uint32_t>(percent);
    progress["total"] = total;
    if (emit) emit("ai-download-progress", progress.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return success();
  };

  HttpRequest request;
  request.url = url;
  request.stall_limit = kStallLimit;
  request.ca_file = context.endpoints.ca_file;
  HttpResponse response = http_stream(request, handlers);
  if (!response.ok()) {
    partial.discard();
    return Error{response.error};
  }
  // Closing can still report a write error, so it has to succeed before the file gets its final
  // name.
  Status closed = partial.close();
  if (!closed.ok()) {
    partial.discard();
    return Error{closed.error()};
  }
  if (::rename(partial.path.c_str(), target.c_str()) != 0) {
    // Saved first because the close and unlink in discard() may change errno.
    int error = errno;
    partial.discard();
    return Error{std::strerror(error)};
  }
  return target.string();
}

}  // namespace orvex
