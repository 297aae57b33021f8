/*
 * Runs one blocking libcurl transfer per call and turns its outcome into an HttpResponse.
 * http_fetch and http_stream both go through perform, which sets up the handle and passes a
 * Transfer on its own stack to the two callbacks. on_header_line finds the final head among
 * interim answers and redirects, and on_body_piece then collects the body or hands it to the
 * stream handlers. A handler stops the transfer by returning an error, whose text travels back
 * through Transfer. The text helpers at the end work on a finished response and touch no
 * connection.
 */
#include "ai_tools/http_client.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>

#include "common/text_file.h"

namespace orvex {
namespace {

// curl_easy_init would do the global set-up by itself, but that is not thread-safe in every
// libcurl build. call_once makes threads that arrive together wait until the first has finished
// it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 0x7F can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// What one transfer keeps while curl runs it.
struct Transfer {
  // Lets on_body_piece ask curl for the status when no head was recognised.
  CURL* curl = nullptr;
  const HttpStreamHandlers* stream = nullptr;  // null: collect the body
  std::string body;
  // Head of the response being received (reset at each status line).
  long block_status = 0;
  // The block_ fields describe the head now being read; status and head_done change only once a
  // head is accepted as final.
  bool block_has_location = false;
  std::optional<uint64_t> block_length;
  bool head_done = false;
  long status = 0;
  std::string abort_text;  // set when a handler stopped the transfer
};

// Has to agree with what curl follows under CURLOPT_FOLLOWLOCATION. A 302 without a Location
// header is not followed, so it counts as the final answer, as does a 304.
bool is_followed_redirect(long status, bool has_location) {
  return has_location && (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
}

// curl calls this once per header line, line ending included. Returning anything but the full
// length makes curl abort the transfer, so each path that goes on returns length.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new head: earlier ones were interim answers or followed redirects.
    transfer.block_status = 0;
    transfer.block_has_location = false;
    // Without this reset, the length of a redirect's own body would be reported for the page it
    // leads to when that page announces none.
    transfer.block_length.reset();
    auto space = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 200 OK" has it at index 8, so
    // characters 9 to 11 give 200. "HTTP/2 404" works the same way.
    if (space != std::string_view::npos) {
      transfer.block_status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
    return length;
  }
  std::string_view content = trim_white_space(line);
  if (!content.empty()) {
    auto colon = content.find(':');
    if (colon != std::string_view::npos) {
      std::string name = lower(trim_white_space(content.substr(0, colon)));
      std::string_view value = trim_white_space(content.substr(colon + 1));
      if (name == "location") transfer.block_has_location = true;
      if (name == "content-length") {
        std::string digits(value);
        // strtoull would accept a sign or stop at trailing text, so a value with anything but
        // digits leaves the length unknown.
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), ::isdigit)) {
          transfer.block_length = std::strtoull(digits.c_str(), nullptr, 10);
        }
      }
    }
    return length;
  }
  // The blank line ends a head. Interim answers and redirects being followed
  // are not the final head.
  if (transfer.block_status >= 100 && transfer.block_status < 200) return length;
  // A followed redirect leaves head_done false. If curl then gives up, for instance after too many
  // redirects, perform reports a send failure with status 0.
  if (is_followed_redirect(transfer.block_status, transfer.block_has_location)) return length;
  // Keeps on_head to a single call, even if another blank line arrives after the body's trailers.
  if (transfer.head_done) return length;
  transfer.head_done = true;
  transfer.status = transfer.block_status;
  if (transfer.stream && transfer.stream->on_head) {
    Status accepted = transfer.stream->on_head(transfer.status, transfer.block_length);
    if (!accepted.ok()) {
      transfer.abort_text = accepted.error();
      return 0;
    }
  }
  return length;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  // http_fetch leaves head_done alone here; if no head was recognised, perform fills in the status
  // after the transfer.
  if (!transfer.stream) {
    transfer.body.append(data, length);
    return length;
  }
  if (!transfer.head_done) {
    // A body without a head we recognised (e.g. HTTP/0.9): take what we have.
    transfer.head_done = true;
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.status = status;
    if (transfer.stream->on_head) {
      Status accepted = transfer.stream->on_head(status, std::nullopt);
      if (!accepted.ok()) {
        transfer.abort_text = accepted.error();
        return 0;
      }
    }
  }
  if (transfer.stream->on_data) {
    Status written = transfer.stream->on_data(std::string_view(data, length));
    if (!written.ok()) {
      transfer.abort_text = written.error();
      return 0;
    }
  }
  return length;
}

// A null stream means the body is collected in the response. Both callbacks use pointers to locals
// of this function, which works because curl_easy_perform returns only when the transfer is over.
HttpResponse perform(const HttpRequest& request, const HttpStreamHandlers* stream) {
  init_curl_once();
  HttpResponse response;
  CURL* curl = curl_easy_init();
  if (!curl) {
    response.failure = HttpFailure::build;
    response.error = "could not create the HTTP client";
    return response;
  }
  Transfer transfer;
  transfer.curl = curl;
  transfer.stream = stream;
  // curl writes its detailed message here, so the buffer has to outlive the handle. It starts
  // empty so that the code below can tell whether there is a message.
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (lower(name) == "accept") has_accept = true;
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // curl adds these by itself; the providers get only what we name.
  if (!has_accept) headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");

  bool setup_ok = true;
  // Remembers a failure of any option, since a later success cannot turn setup_ok back to true.
  auto set = [&](CURLcode code) { setup_ok = setup_ok && code == CURLE_OK; };
  set(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L));
  // Behind a proxy from the environment, its "200 Connection established" must
  // not be taken for the server's answer.
  set(curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers));
  set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line));
  set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_piece));
  set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
  if (request.timeout) {
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count())));
  }
  // curl gives up when the speed stays below 1 byte per second for the given number of seconds. A
  // slow but moving download goes on.
  if (request.stall_limit) {
    set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count())));
  }
  if (!request.ca_file.empty()) set(curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str()));
  if (request.method == "GET") {
    set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "POST") {
    set(curl_easy_setopt(curl, CURLOPT_POST, 1L));
  } else {
    set(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  // The size is given explicitly because the body may hold zero bytes. curl does not copy the data
  // under POSTFIELDS, so request.body must stay unchanged until the transfer ends.
  if (request.body) {
    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data()));
  }

  if (!setup_ok) {
    response.failure = HttpFailure::build;
    response.error = error_buffer[0] ? error_buffer : "could not set up the HTTP client";
  } else {
    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
      // head_done separates the stages: a connection lost before the final head is a send failure,
      // one lost later a body failure.
      response.failure = transfer.head_done ? HttpFailure::body : HttpFailure::send;
      // When a handler stopped the transfer, curl only knows of a write error, so the handler's
      // own text is reported instead.
      if (!transfer.abort_text.empty()) {
        response.failure = HttpFailure::body;
        response.error = transfer.abort_text;
      } else {
        response.error = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
      }
    } else if (!transfer.head_done) {
      transfer.head_done = true;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.status);
      if (stream && stream->on_head) {
        Status accepted = stream->on_head(transfer.status, transfer.block_length);
        if (!accepted.ok()) {
          response.failure = HttpFailure::body;
          response.error = accepted.error();
        }
      }
    }
    response.status = transfer.status;
    char* content_type = nullptr;
    // The string belongs to the handle, so it is copied before curl_easy_cleanup.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
      response.content_type = content_type;
    }
  }
  response.body = std::move(transfer.body);
  // curl keeps only a pointer to the header list, so it can be freed no earlier than after the
  // transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

// Replaces every byte sequence that is not UTF-8 with U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t length = 1;
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    // Only the lead byte is replaced and the scan resumes at the next one. For E2 82 41, the three
    // bytes fail together, E2 and 82 each become U+FFFD, and 41 stays "A".
    if (lead >= 0x80 && (length == 1 || i + length > bytes.size() || !is_valid_utf8(bytes.substr(i, length)))) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

// Yields the name in lower case without quotes, or an empty string. For 'text/html;
// charset="ISO-8859-1"' the result is iso-8859-1.
std::string charset_of(const std::string& content_type) {
  std::string lowered = lower(content_type);
  auto at = lowered.find("charset=");
  if (at == std::string::npos) return "";
  std::string value = lowered.substr(at + 8);
  auto end = value.find(';');
  if (end != std::string::npos) value.resize(end);
  std::string_view trimmed = trim_white_space(value);
  if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
    trimmed = trimmed.substr(1, trimmed.size() - 2);
  }
  return std::string(trimmed);
}

}  // namespace

HttpResponse http_fetch(const HttpRequest& request) { return perform(request, nullptr); }

HttpResponse http_stream(const HttpRequest& request, const HttpStreamHandlers& handlers) {
  return perform(request, &handlers);
}

std::string decode_body_text(const std::string& bytes, const std::string& content_type) {
  std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8_lossy(bytes);
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  // iconv does not know this charset, so the bytes are treated as UTF-8.
  if (converter == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
  std::string out;
  std::string input = bytes;
  char* in = input.data();
  size_t in_left = input.size();
  char buffer[4096];
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof buffer;
    size_t done = iconv(converter, &in, &in_left, &out_ptr, &out_left);
    out.append(buffer, sizeof buffer - out_left);
    if (done == static_cast<size_t>(-1)) {
      // E2BIG only means the 4096-byte buffer is full. Its content has already been appended and
      // iconv has moved in and in_left forward, so the next round continues from there.
      if (errno == E2BIG) continue;
      // An undecodable byte: replace it and go on.
      out += "\xEF\xBF\xBD";
      // Stepping over one byte guarantees progress; a sequence cut off at the end of the input is
      // also used up this way.
      ++in;
      --in_left;
    }
  }
  iconv_close(converter);
  return out;
}

std::string status_with_reason(long status) {
  static const std::map<long, const char*> phrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // A code outside the table keeps its number: 299 gives "299 <unknown status code>".
  auto found = phrases.find(status);
  return std::to_string(status) + " " + (found != phrases.end() ? found->second : "<unknown status code>");
}

}  // namespace orvex
