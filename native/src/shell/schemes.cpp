// The two schemes: "orvex://app/<key>" serves the embedded front-end,
// "asset://localhost/<percent-encoded path>" serves local files to the page
// within the file-access scope, with CORS for the trusted origins and byte
// ranges for media.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <cstdlib>
#include <memory>

#include "asset_table.h"
#include "scheme_rules.h"
#include "shell_internal.h"

namespace orvex {

namespace {

// A range that ends before the end of the file is read into memory; one that
// runs to the end is streamed from the file.
constexpr uint64_t kMaxRangeInMemory = 8ull * 1024 * 1024;

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
            std::string_view content_type, SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The page reads the type from the headers too.
  if (!headers) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The response takes the bytes over; they are not copied again.
template <class Bytes>
GBytes* taken_bytes(Bytes body) {
  auto* owned = new Bytes(std::move(body));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer data) { delete static_cast<Bytes*>(data); }, owned);
}

void finish_with(WebKitURISchemeRequest* request, GBytes* bytes, guint status, std::string_view content_type,
                 SoupMessageHeaders* headers) {
  gint64 size = gint64(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish(request, stream, size, status, content_type, headers);
}

void finish_bytes(WebKitURISchemeRequest* request, std::string body, guint status, std::string_view content_type,
                  SoupMessageHeaders* headers) {
  finish_with(request, taken_bytes(std::move(body)), status, content_type, headers);
}

// A refusal, its reason phrase as the body.
void finish_refusal(WebKitURISchemeRequest* request, guint status, SoupMessageHeaders* headers) {
  finish_bytes(request, soup_status_get_phrase(status), status, "text/plain; charset=utf-8", headers);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  bool ours = uri.rfind(std::string(kAssetOrigin) + "/", 0) == 0 || uri == kAssetOrigin;
  auto key = ours ? asset_request_key(path ? path : "/") : std::nullopt;
  auto bytes = key ? asset_lookup(app.context.assets, *key) : std::nullopt;
  if (!bytes) return finish_refusal(request, 404, nullptr);
  finish_with(request, taken_bytes(std::move(*bytes)), 200, content_type_for(*key), nullptr);
}

void add_cors(SoupMessageHeaders* headers, const ShellApp& app, WebKitURISchemeRequest* request) {
  auto origin = request_header(request, "Origin");
  auto allowed = allowed_cors_origin(origin ? std::optional<std::string_view>(*origin) : std::nullopt,
                                     app.trusted_origins);
  soup_message_headers_append(headers, "Vary", "Origin");
  if (!allowed) return;
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", allowed->c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Range");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                              "Content-Range, Content-Length, Accept-Ranges, Content-Type");
}

void serve_file(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  add_cors(headers, app, request);
  // A document on disk (a report, an SVG, a file of unknown type that a view
  // might sniff as one) runs in an opaque origin of its own: with the file
  // scheme's origin it could read every other file the scheme serves. Media
  // ignore the policy and play as before.
  soup_message_headers_append(headers, "Content-Security-Policy", "sandbox");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "OPTIONS") return finish_bytes(request, "", 204, "text/plain", headers);

  auto path = file_path_of_url(webkit_uri_scheme_request_get_uri(request));
  const char* home = std::getenv("HOME");
  const char* tmpdir = std::getenv("TMPDIR");
  const auto& scope = app.context.file_path_scope;
  if (!path || !path_in_scope(*path, scope, home ? home : "", tmpdir ? tmpdir : "/tmp"))
    return finish_refusal(request, 403, headers);
  // Regular files only: a device or a pipe would never end. The file is opened
  // without waiting and checked as opened, then read through that same open
  // file, so a path swapped for a pipe meanwhile cannot stall the main thread.
  int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    return finish_refusal(request, 404, headers);
  }
  GFile* file = g_file_new_for_path(("/proc/self/fd/" + std::to_string(fd)).c_str());
  GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  ::close(fd);
  if (!stream) return finish_refusal(request, 403, headers);

  uint64_t size = uint64_t(info.st_size);
  auto range_header = request_header(request, "Range");
  ByteRange range = parse_range(range_header ? std::optional<std::string_view>(*range_header) : std::nullopt, size,
                                kMaxRangeInMemory);
  std::string_view type = content_type_for(*path);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    g_object_unref(stream);
    soup_message_headers_append(headers, "Content-Range", content_range_header(range, size).c_str());
    return finish_bytes(request, "", 416, type, headers);
  }
  if (range.kind == ByteRange::Kind::whole) return finish(request, G_INPUT_STREAM(stream), gint64(size), 200, type, headers);

  soup_message_headers_append(headers, "Content-Range", content_range_header(range, size).c_str());
  if (!g_seekable_seek(G_SEEKABLE(stream), goffset(range.first), G_SEEK_SET, nullptr, nullptr)) {
    g_object_unref(stream);
    return finish_bytes(request, "Range Not Satisfiable", 416, type, headers);
  }
  uint64_t length = range.last - range.first + 1;
  if (range.last + 1 == size) return finish(request, G_INPUT_STREAM(stream), gint64(length), 206, type, headers);
  std::string body(length, '\0');
  gsize read = 0;
  bool ok = g_input_stream_read_all(G_INPUT_STREAM(stream), body.data(), length, &read, nullptr, nullptr);
  g_object_unref(stream);
  if (!ok) return finish_refusal(request, 403, headers);
  body.resize(read);
  finish_bytes(request, std::move(body), 206, type, headers);
}

}  // namespace

void register_schemes(ShellApp& app) {
  webkit_web_context_register_uri_scheme(app.web_context, "orvex", serve_asset, &app, nullptr);
  webkit_web_context_register_uri_scheme(app.web_context, "asset", serve_file, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
  for (const char* scheme : {"orvex", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace orvex
