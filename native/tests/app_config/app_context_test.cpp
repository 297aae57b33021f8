#include "app_context.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <png.h>

#include "embedded_sources.h"

namespace orvex {
namespace {

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Decoded decode_png(const uint8_t* data, size_t size) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, data, size)) return out;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  return out;
}

TEST(WindowIcon, IsTheFirstImageOfTheIconFileOpaque32By32) {
  DefaultWindowIcon icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 0xff) << "pixel " << i / 4;

  // The icon file lists 32, 16, 24, 48, 64 and 256 pixel images, each a PNG.
  auto ico = read_bytes(ORVEX_EMBEDDED_ICON_FILE);
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  ASSERT_EQ(ico[4], 6);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    const uint8_t* dir = &ico[6 + 16 * i];
    Decoded image = decode_png(&ico[le32(dir + 12)], le32(dir + 8));
    EXPECT_EQ(image.width, uint32_t(sizes[i]));
    EXPECT_EQ(image.height, uint32_t(sizes[i]));
    if (i == 0) {
      EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), image.rgba.begin(), image.rgba.end()));
    }
  }
}

TEST(AppContext, CarriesIdentityGrantsAssetsIconAndScripts) {
  AssetTable assets = embedded_asset_table();
  AppContext context = app_context(assets);
  EXPECT_EQ(context.config.product_name, "OrvexLine");
  EXPECT_EQ(context.config.identifier, "com.orvexline.terminal");
  EXPECT_EQ(context.package.version, *parse_semantic_version("0.2.11"));
  EXPECT_TRUE(context.config.global_page_bridge);
  EXPECT_FALSE(context.config.content_security_policy.has_value());
  ASSERT_NE(context.permissions, nullptr);
  EXPECT_EQ(context.permissions, &permission_catalogue());
  // Referred to, never copied.
  EXPECT_EQ(context.assets.entries.data(), assets.entries.data());
  EXPECT_EQ(context.default_window_icon.rgba.data(), default_window_icon().rgba.data());
  EXPECT_EQ(context.page_scripts.data(), page_scripts().data());
  EXPECT_FALSE(context.tray_icon.has_value());
  EXPECT_FALSE(context.isolated_commands);
  const std::array<std::string_view, 4> scope = {"**", "/**", "$HOME/**", "$TMPDIR/**"};
  EXPECT_EQ(context.file_path_scope, scope);
  for (std::string_view icon_path : context.config.bundle_icons)
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ORVEX_EMBEDDED_ICON_FILE).parent_path().parent_path() /
                                        std::string(icon_path)))
        << icon_path;
}

TEST(DesktopFiles, NameTheIdentityAndTheVersion) {
  auto entry = read_bytes(ORVEX_DESKTOP_ENTRY_FILE);
  std::string desktop(entry.begin(), entry.end());
  EXPECT_NE(desktop.find("Name=OrvexLine\n"), std::string::npos);
  EXPECT_NE(desktop.find("Icon=com.orvexline.terminal\n"), std::string::npos);
  EXPECT_NE(desktop.find("StartupWMClass=com.orvexline.terminal\n"), std::string::npos);
  auto meta = read_bytes(ORVEX_METAINFO_FILE);
  std::string metainfo(meta.begin(), meta.end());
  EXPECT_NE(metainfo.find("<id>com.orvexline.terminal</id>"), std::string::npos);
  EXPECT_NE(metainfo.find("<release version=\"" + std::string(kVersionText) + "\""), std::string::npos);
}

}  // namespace
}  // namespace orvex
