#include "identity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace orvex {
namespace {

constexpr SemanticVersion version(std::string_view text) { return *parse_semantic_version(text); }

TEST(Identity, PackageVersionComparesAsNumbers) {
  constexpr auto ours = kPackageMeta.version;
  static_assert(ours.major == 0 && ours.minor == 2 && ours.patch == 11);
  EXPECT_TRUE(ours.pre_release.empty());
  EXPECT_TRUE(ours.build.empty());
  EXPECT_GT(ours, version("0.2.9"));
  EXPECT_LT(ours, version("0.10.0"));
  EXPECT_EQ(ours, version("0.2.11+build.5"));
  EXPECT_LT(version("0.2.11-rc.1"), ours);
  EXPECT_LT(version("1.0.0-alpha"), version("1.0.0-alpha.1"));
  EXPECT_LT(version("1.0.0-alpha.1"), version("1.0.0-alpha.beta"));
  EXPECT_LT(version("1.0.0-beta.2"), version("1.0.0-beta.11"));
}

TEST(Identity, VersionTextMustBeSemantic) {
  for (const char* bad : {"", "0.2", "0.2.11.0", "00.2.11", "0.2.x", "0.2.11-", "0.2.11+", "0..11", "v0.2.11"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

TEST(Identity, NamesAgreeAcrossConfigPackageAndVersionRecord) {
  EXPECT_EQ(kAppConfig.product_name, "OrvexLine");
  EXPECT_EQ(kAppConfig.version, "0.2.11");
  EXPECT_EQ(kAppConfig.identifier, "com.orvexline.terminal");
  // The identifier's middle part is the lower-case product name, as is the company field.
  std::string lower;
  for (char c : kAppConfig.product_name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(kAppConfig.identifier.substr(4, lower.size()), lower);
  EXPECT_EQ(kVersionRecord.company_name, lower);
  EXPECT_EQ(kPackageMeta.package_name, lower);
  EXPECT_EQ(kVersionRecord.product_version, kAppConfig.version);
  EXPECT_EQ(kVersionRecord.numeric_version, (std::array<uint16_t, 4>{0, 2, 11, 0}));
  EXPECT_EQ(kPackageMeta.description.substr(0, 14), "OrvexLine \u2014 ");
  EXPECT_EQ(kPackageMeta.description.size(), 37u);
}

TEST(Identity, ConfigurationDeclaresNoWindowAndNoPolicy) {
  EXPECT_EQ(kAppConfig.configured_windows, 0u);
  EXPECT_FALSE(kAppConfig.configured_tray_icon);
  EXPECT_TRUE(kAppConfig.global_page_bridge);
  EXPECT_FALSE(kAppConfig.content_security_policy.has_value());
  EXPECT_EQ(kAppConfig.dev_address.port, 1420);
  EXPECT_EQ(kAppConfig.dev_address.path, "/");
  EXPECT_EQ(kAppConfig.bundle_icons.front(), "icons/32x32.png");
  EXPECT_EQ(kAppConfig.bundle_icons.back(), "icons/icon.ico");
}

}  // namespace
}  // namespace orvex
