#include "ai_tools/codex_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ai_tools/ai_json.h"
#include "ai_tools/http_client.h"
#include "common/text_file.h"
#include "common/time_text.h"

namespace orvex {
namespace {

std::mutex& refresh_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Writes the whole text to a new file that only the user can read and hands
// back its open descriptor; nothing is left open on failure.
Result<int> write_private_file(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{std::strerror(errno)};
  auto fail_with_errno = [fd]() -> Result<int> {
    int error = errno;
    ::close(fd);
    return Error{std::strerror(error)};
  };
  // A temporary file left by an earlier run keeps its mode under O_TRUNC.
  if (::fchmod(fd, 0600) != 0) return fail_with_errno();
  if (Status written = write_all(fd, text); !written.ok()) {
    ::close(fd);
    return Error{written.error()};
  }
  if (::fsync(fd) != 0) return fail_with_errno();
  return fd;
}

}  // namespace

Result<std::string> refresh_codex_token(const AiContext& context) {
  std::lock_guard<std::mutex> one_at_a_time(refresh_mutex());
  if (!context.home) return Error{"no home dir"};
  const auto auth_path = *context.home / ".codex" / "auth.json";
  const auto temp_path = *context.home / ".codex" / "auth.json.tmp";

  auto text = read_utf8_file(auth_path);
  if (!text.ok()) return Error{"Codex not signed in"};
  struct stat auth_info {};
  mode_t final_mode = 0600;
  if (::stat(auth_path.c_str(), &auth_info) == 0) final_mode = auth_info.st_mode & 07777;

  auto parsed = parse_json_text(text.value());
  if (!parsed.ok()) return Error{"parse auth.json: " + parsed.error()};
  nlohmann::json document = std::move(parsed.value());

  const nlohmann::json* tokens = nullptr;
  if (document.is_object() && document.contains("tokens")) tokens = &document["tokens"];
  const std::string* refresh_token = tokens ? string_member(*tokens, "refresh_token") : nullptr;
  if (!refresh_token) return Error{"refresh_token missing — full re-login required"};

  nlohmann::ordered_json body;
  body["client_id"] = context.endpoints.codex_client_id;
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = *refresh_token;

  HttpRequest request;
  request.method = "POST";
  request.url = context.endpoints.openai_auth + "/oauth/token";
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", kProviderUserAgent}};
  request.body = body.dump();
  request.timeout = context.endpoints.request_timeout;
  request.ca_file = context.endpoints.ca_file;
  HttpResponse response = http_fetch(request);
  if (response.failure == HttpFailure::build) return Error{response.error};
  if (response.failure == HttpFailure::send) return Error{"refresh request failed: " + response.error};
  // A body that cannot be read counts as empty.
  std::string answer_text =
      response.failure == HttpFailure::body ? std::string() : decode_body_text(response.body, response.content_type);

  if (response.status < 200 || response.status > 299) {
    return Error{"refresh " + status_with_reason(response.status) + ": " + answer_text};
  }
  auto answer = parse_json_text(answer_text);
  if (!answer.ok()) return Error{"refresh parse: " + answer.error()};
  const std::string* access_token = string_member(answer.value(), "access_token");
  if (!access_token) return Error{"refresh response missing access_token"};
  std::string new_access_token = *access_token;

  // tokens is an object here: it held the refresh token.
  nlohmann::json& stored = document["tokens"];
  stored["access_token"] = new_access_token;
  for (const char* key : {"id_token", "refresh_token"}) {
    auto found = answer.value().find(key);
    if (found != answer.value().end()) stored[key] = *found;
  }
  stored["last_refresh"] = iso8601_from_unix_seconds(context.now_seconds());

  std::string serialised;
  try {
    serialised = document.dump(2);
  } catch (const std::exception& error) {
    return Error{"serialize auth.json: " + json_error_message(error)};
  }
  auto written = write_private_file(temp_path, serialised);
  if (!written.ok()) {
    // A cut-short copy of the tokens is of no use to anyone.
    ::unlink(temp_path.c_str());
    return Error{"write tmp auth.json: " + written.error()};
  }
  int temp_fd = written.value();
  if (::rename(temp_path.c_str(), auth_path.c_str()) != 0) {
    int error = errno;
    // The provider has spent the old refresh token: this copy holds the only
    // tokens that still work, so it stays, readable by the user alone.
    ::close(temp_fd);
    return Error{"rename auth.json: " + std::string(std::strerror(error))};
  }
  // The credential file keeps the mode it had; it is private until then.
  (void)::fchmod(temp_fd, final_mode);
  ::close(temp_fd);
  return new_access_token;
}

}  // namespace orvex
