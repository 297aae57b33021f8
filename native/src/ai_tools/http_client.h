#pragma once
// Blocking HTTP(S) requests for the task commands, on libcurl: the system's
// certificate store, proxies from the environment, at most 10 redirects, only
// http and https (also on redirects), and no total time-out unless one is set.
// Each call builds its own client; nothing is kept between calls.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace orvex {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given. curl's own "Accept: */*" is left out unless given here.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Total time from sending to the last byte of the body; none: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // A transfer that receives nothing for this long is given up; none: no limit.
  std::optional<std::chrono::seconds> stall_limit;
  // Certificate bundle to trust instead of the system store; empty: system.
  std::string ca_file;
};

// Where a request went wrong, so callers can word the failure as they must.
enum class HttpFailure {
  none,
  build,  // the client could not be set up
  send,   // connecting, sending, or receiving the head (also a time-out then)
  body,   // after the head: receiving the body
};

struct HttpResponse {
  HttpFailure failure = HttpFailure::none;
  std::string error;  // the client's error text when failure != none
  long status = 0;
  std::string content_type;
  std::string body;   // raw bytes (empty for streamed requests)

  bool ok() const { return failure == HttpFailure::none; }
};

// Sends the request and collects the whole body.
HttpResponse http_fetch(const HttpRequest& request);

struct HttpStreamHandlers {
  // Called once with the final head: the status and the announced exact
  // content length. An error aborts the transfer with that text (stage body).
  std::function<Status(long status, std::optional<uint64_t> content_length)> on_head;
  // Called for each piece of the body as it arrives; an error aborts.
  std::function<Status(std::string_view piece)> on_data;
};

// Sends the request and hands the body over piece by piece.
HttpResponse http_stream(const HttpRequest& request, const HttpStreamHandlers& handlers);

// The body as UTF-8 text, decoded by the charset its content type names
// (UTF-8 when none or unknown); bytes that do not decode become U+FFFD.
std::string decode_body_text(const std::string& bytes, const std::string& content_type);

// "401 Unauthorized"; "<unknown status code>" for a code without a phrase.
std::string status_with_reason(long status);

}  // namespace orvex
