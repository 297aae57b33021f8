#pragma once
// The built front-end carried inside the executable: every file of public/ as
// one Brotli stream, found by its exact key ("/index.html"), decompressed only
// when asked for. Also the page-bridge scripts, embedded the same way.
//
// The bytes live in the executable's read-only data (assembled in with
// .incbin at build time); nothing here copies them except a requested file's
// decompressed form.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvex {

struct AssetEntry {
  // The file's path below the front-end directory with a leading "/".
  std::string_view key;
  // One Brotli stream whose decompressed form is the file.
  std::span<const uint8_t> stored;
};

struct AssetTable {
  // Sorted by key bytes, so lookup is an exact-match binary search.
  std::span<const AssetEntry> entries;
  // Content-security-policy source form: 'sha256-<44 Base64 characters>',
  // one per page-bridge script. No policy is set, so nothing enforces them.
  std::span<const std::string_view> script_hashes;
};

// The table generated from the front-end at build time.
AssetTable embedded_asset_table();

// The key of a request path: the path alone, any "?query" or "#fragment"
// cut off ("/bundle.js?v=x" -> "/bundle.js"). No other rewriting.
std::string_view asset_key_of(std::string_view request_path);

// The decompressed file for a request path (query ignored), or nothing when the
// key is absent (keys are case-sensitive and carry the leading "/") or the
// stream cannot be decompressed.
std::optional<std::vector<uint8_t>> asset_lookup(const AssetTable& table, std::string_view request_path);

// Every entry with its decompressed bytes, in key order (entries that fail to
// decompress are skipped).
void for_each_asset(const AssetTable& table,
                    const std::function<void(std::string_view key, const std::vector<uint8_t>& bytes)>& visit);

// The page-bridge scripts, in the order the shell installs them: the files of
// native/app_config/page_scripts/*.js sorted by name.
struct PageScript {
  std::string_view name;    // file name, e.g. "1-core.js"
  std::string_view source;  // the script text (UTF-8)
};
std::span<const PageScript> page_scripts();

}  // namespace orvex
