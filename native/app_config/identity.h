#pragma once
// Who the application is: product name, version and identifier, the package
// description and the settings the window shell reads. Every value is fixed
// when the program is built and checked at compile time.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvex {

// A semantic version: numeric major.minor.patch, an optional pre-release part
// after "-" and an optional build part after "+". Compares by precedence
// (numbers as numbers; the build part does not count).
struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string_view pre_release;
  std::string_view build;

  friend constexpr std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend constexpr bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

namespace version_detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A numeric part: digits only, no leading zero (except "0" itself).
constexpr std::optional<uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
constexpr bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  size_t length = 0;
  for (char c : text) {
    if (c == '.') {
      if (length == 0) return false;
      length = 0;
      continue;
    }
    bool allowed = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!allowed) return false;
    ++length;
  }
  return length > 0;
}

constexpr std::string_view next_identifier(std::string_view& rest) {
  size_t dot = rest.find('.');
  std::string_view part = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  return part;
}

constexpr bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return !text.empty();
}

// Pre-release precedence: identifier by identifier, numbers below words,
// numbers by value, words by bytes, a shorter list first when all else is equal.
constexpr std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    std::string_view left = next_identifier(a);
    std::string_view right = next_identifier(b);
    bool left_number = all_digits(left);
    bool right_number = all_digits(right);
    if (left_number && right_number) {
      if (left.size() != right.size()) return left.size() <=> right.size();
      if (auto order = left <=> right; order != 0) return order;
    } else if (left_number != right_number) {
      return left_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto order = left <=> right; order != 0) {
      return order;
    }
  }
  if (a.empty() && b.empty()) return std::strong_ordering::equal;
  return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
}

}  // namespace version_detail

constexpr std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A version without a pre-release part ranks above any pre-release of it.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return version_detail::compare_pre_release(a.pre_release, b.pre_release);
}

constexpr std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  using namespace version_detail;
  SemanticVersion version;
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    if (!valid_identifiers(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (size_t minus = text.find('-'); minus != std::string_view::npos) {
    version.pre_release = text.substr(minus + 1);
    if (!valid_identifiers(version.pre_release)) return std::nullopt;
    text = text.substr(0, minus);
  }
  std::array<uint64_t*, 3> fields = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return version;
}

// The development address: plain HTTP on the loopback host.
struct DevAddress {
  std::string_view scheme;
  std::string_view host;
  uint16_t port;
  std::string_view path;
};

constexpr std::optional<DevAddress> parse_dev_address(std::string_view url) {
  constexpr std::string_view prefix = "http://";
  if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = url.substr(prefix.size());
  size_t colon = rest.find(':');
  size_t slash = rest.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || colon > slash || colon == 0)
    return std::nullopt;
  auto port = version_detail::parse_number(rest.substr(colon + 1, slash - colon - 1));
  if (!port || *port == 0 || *port > 65535) return std::nullopt;
  return DevAddress{"http", rest.substr(0, colon), static_cast<uint16_t>(*port), rest.substr(slash)};
}

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view dev_url;
  DevAddress dev_address;
  // The built front-end whose files become the asset table, relative to the native project.
  std::string_view frontend_dist;
  // The main window and the tray are made by code, none by the configuration.
  size_t configured_windows;
  bool configured_tray_icon;
  bool global_page_bridge;
  std::optional<std::string_view> content_security_policy;
  std::optional<std::string_view> dev_content_security_policy;
  bool file_path_access;
  std::array<std::string_view, 5> bundle_icons;
  size_t bundle_resources;
  size_t external_programs;
  size_t plugin_settings;
};

struct PackageMeta {
  std::string_view name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// What the executable tells the desktop about itself (on Linux the desktop
// entry and the metadata installed beside it carry these texts).
struct VersionRecord {
  std::string_view company_name;
  std::string_view file_description;
  std::string_view file_version;
  std::string_view product_name;
  std::string_view product_version;
  std::array<uint16_t, 4> numeric_version;
};

inline constexpr std::string_view kProductName = "OrvexLine";
inline constexpr std::string_view kVersionText = "0.2.11";
inline constexpr std::string_view kBundleIdentifier = "com.orvexline.terminal";
inline constexpr std::string_view kPackageName = "orvexline";
inline constexpr std::string_view kDevUrl = "http://127.0.0.1:1420/";
inline constexpr std::string_view kPackageDescription = "OrvexLine \u2014 the AI agents' terminal";

static_assert(parse_semantic_version(kVersionText).has_value(), "the version must be a semantic version");
inline constexpr SemanticVersion kVersion = *parse_semantic_version(kVersionText);
static_assert(kVersion.major <= UINT16_MAX && kVersion.minor <= UINT16_MAX && kVersion.patch <= UINT16_MAX,
              "each version number must fit the desktop's 16-bit fields");
static_assert(parse_dev_address(kDevUrl).has_value(), "the development address must be a valid URL");
static_assert(kPackageDescription.size() == 37, "name, blank, dash, blank and tagline: 37 bytes");

inline constexpr AppConfig kAppConfig{
    .product_name = kProductName,
    .version = kVersionText,
    .identifier = kBundleIdentifier,
    .dev_url = kDevUrl,
    .dev_address = *parse_dev_address(kDevUrl),
    .frontend_dist = "../public",
    .configured_windows = 0,
    .configured_tray_icon = false,
    .global_page_bridge = true,
    .content_security_policy = std::nullopt,
    .dev_content_security_policy = std::nullopt,
    .file_path_access = true,
    .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                     "icons/icon.ico"},
    .bundle_resources = 0,
    .external_programs = 0,
    .plugin_settings = 0,
};

inline constexpr PackageMeta kPackageMeta{
    .name = kProductName,
    .version = kVersion,
    .authors = "OrvexLine",
    .description = kPackageDescription,
    .package_name = kPackageName,
};

inline constexpr VersionRecord kVersionRecord{
    .company_name = kPackageName,
    .file_description = kProductName,
    .file_version = kVersionText,
    .product_name = kProductName,
    .product_version = kVersionText,
    .numeric_version = {static_cast<uint16_t>(kVersion.major), static_cast<uint16_t>(kVersion.minor),
                        static_cast<uint16_t>(kVersion.patch), 0},
};

// Accessors for code that prefers functions to constants.
const AppConfig& app_config();
const PackageMeta& package_meta();

}  // namespace orvex
