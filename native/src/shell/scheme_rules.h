#pragma once
// The pure rules of the two schemes the shell serves: the asset scheme
// "orvex://app/<key>" (the embedded front-end) and the file scheme
// "asset://localhost/<percent-encoded path>" (local files for the page),
// kept free of toolkit types so they can be tested on their own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

inline constexpr std::string_view kAssetOrigin = "orvex://app";
inline constexpr std::string_view kFileSchemePrefix = "asset://localhost/";

// %XX escapes decoded; a malformed escape or a decoded NUL gives nothing.
std::optional<std::string> percent_decode(std::string_view text);

// The asset-table key of a request path of the asset scheme: the path alone
// (query and fragment cut), percent-decoded, "/" meaning "/index.html".
std::optional<std::string> asset_request_key(std::string_view request_path);

// The local path named by a file-scheme address: what follows
// "asset://localhost/" up to a query or fragment, percent-decoded. Only
// absolute paths count.
std::optional<std::string> file_path_of_url(std::string_view url);

// What the page asks for with core.convertFileSrc (the script does the same).
std::string file_url_of_path(std::string_view path);

// A path pattern of the file-access scope: "**" any run of characters, "*"
// any run without "/", "?" one character other than "/".
bool scope_pattern_matches(std::string_view pattern, std::string_view path);

// Whether the path may be served: it is made absolute and lexically normal
// ("a/../b" cannot climb out of a pattern's folder), then matched against the
// patterns in order, with "$HOME" and "$TMPDIR" replaced by those folders.
bool path_in_scope(std::string_view path, std::span<const std::string_view> patterns, std::string_view home,
                   std::string_view tmpdir);

struct ByteRange {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// A "Range" request header against a file of `size` bytes. One range of the
// "bytes" unit is honoured ("a-b", "a-", "-n"); anything else is answered with
// the whole file, as HTTP allows. A range that ends before the end of the file
// is read into memory, so it is cut to `max_chunk` bytes (HTTP lets a server
// send less; the player asks again for the rest); a range that runs to the end
// of the file is streamed and never cut.
ByteRange parse_range(std::optional<std::string_view> header, uint64_t size, uint64_t max_chunk);

// "bytes a-b/size" for a partial answer, "bytes */size" for an unsatisfiable one.
std::string content_range_header(const ByteRange& range, uint64_t size);

// Content type by the file name's extension (case-insensitive), with
// "application/octet-stream" for the rest.
std::string_view content_type_for(std::string_view path);

// The CORS origin to allow for a request from `origin`: the origin itself when
// it is trusted, else nothing.
std::optional<std::string> allowed_cors_origin(std::optional<std::string_view> origin,
                                               std::span<const std::string> trusted_origins);

// The origin ("scheme://host[:port]") of an address, or nothing for addresses
// without one (data:, about:).
std::optional<std::string> origin_of(std::string_view url);

}  // namespace orvex
