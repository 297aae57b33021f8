#include "asset_table.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "embedded_sources.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> public_keys() {
  std::set<std::string> keys;
  fs::path root = ORVEX_EMBEDDED_PUBLIC_DIR;
  if (!fs::is_directory(root)) return keys;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) keys.insert("/" + entry.path().lexically_relative(root).generic_string());
  return keys;
}

TEST(AssetTable, HoldsEveryFrontEndFileByteForByte) {
  AssetTable table = embedded_asset_table();
  std::set<std::string> keys;
  for (const auto& entry : table.entries) keys.insert(std::string(entry.key));
  EXPECT_EQ(keys, public_keys());

  size_t visited = 0;
  for_each_asset(table, [&](std::string_view key, const std::vector<uint8_t>& bytes) {
    ++visited;
    auto file = read_bytes(fs::path(ORVEX_EMBEDDED_PUBLIC_DIR) / std::string(key).substr(1));
    // Compared as a whole (a byte dump of a bundle helps nobody).
    EXPECT_TRUE(bytes == file) << key << ": " << bytes.size() << " bytes embedded, " << file.size()
                               << " in the file (rebuild after the front-end changed)";
    auto looked_up = asset_lookup(table, key);
    ASSERT_TRUE(looked_up.has_value()) << key;
    EXPECT_TRUE(*looked_up == bytes) << key;
  });
  EXPECT_EQ(visited, table.entries.size());
}

TEST(AssetTable, PageBeginsWithItsDoctype) {
  auto page = asset_lookup(embedded_asset_table(), "/index.html");
  if (!fs::exists(fs::path(ORVEX_EMBEDDED_PUBLIC_DIR) / "index.html")) GTEST_SKIP() << "front-end not built";
  ASSERT_TRUE(page.has_value());
  std::string head(page->begin(), page->begin() + std::min<size_t>(page->size(), 15));
  EXPECT_EQ(head, "<!DOCTYPE html>");
}

TEST(AssetTable, KeysMatchExactlyAndIgnoreTheQuery) {
  AssetTable table = embedded_asset_table();
  if (table.entries.empty()) GTEST_SKIP() << "front-end not built";
  std::string key(table.entries.front().key);
  auto expected = asset_lookup(table, key);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(asset_lookup(table, key + "?v=20260419-forge"), expected);
  EXPECT_EQ(asset_lookup(table, key + "?t=1712345678"), expected);
  EXPECT_EQ(asset_lookup(table, key + "#top"), expected);

  struct Miss {
    std::string key;
    const char* why;
  };
  std::string upper = key;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') {
      c = char(c - 'a' + 'A');
      break;
    }
  for (const Miss& miss : std::vector<Miss>{{key.substr(1), "without the leading slash"},
                                            {upper, "a letter in another case"},
                                            {"/lucide.svg", "no such file"},
                                            {"/", "the folder itself"},
                                            {"", "empty"},
                                            {key + "/", "trailing slash"},
                                            {"/./" + key.substr(1), "dot segment"}}) {
    EXPECT_FALSE(asset_lookup(table, miss.key).has_value()) << miss.why << ": " << miss.key;
  }
}

TEST(AssetTable, KeyOfRequestDropsQueryAndFragmentOnly) {
  EXPECT_EQ(asset_key_of("/bundle.js?v=x"), "/bundle.js");
  EXPECT_EQ(asset_key_of("/lucide.woff2?t=17"), "/lucide.woff2");
  EXPECT_EQ(asset_key_of("/a#b?c"), "/a");
  EXPECT_EQ(asset_key_of("/index.html"), "/index.html");
  EXPECT_EQ(asset_key_of("?x"), "");
}

std::vector<uint8_t> compress(const std::string& text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(AssetTable, DamagedOrEmptyTableGivesNothing) {
  std::string big(300000, 'x');  // decompresses to far more than its stored size
  auto good = compress(big);
  auto truncated = std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2);
  auto trailing = good;
  trailing.push_back(0x42);
  const std::vector<uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00};
  auto empty = compress("");
  const AssetEntry entries[] = {{"/big.txt", good},
                                {"/empty", empty},
                                {"/garbage", garbage},
                                {"/trailing", trailing},
                                {"/truncated", truncated}};
  AssetTable table{entries, {}};

  auto found = asset_lookup(table, "/big.txt");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::string(found->begin(), found->end()), big);
  auto empty_file = asset_lookup(table, "/empty");
  ASSERT_TRUE(empty_file.has_value());
  EXPECT_TRUE(empty_file->empty());
  EXPECT_FALSE(asset_lookup(table, "/garbage").has_value());
  EXPECT_FALSE(asset_lookup(table, "/trailing").has_value());
  EXPECT_FALSE(asset_lookup(table, "/truncated").has_value());

  std::vector<std::string> visited;
  for_each_asset(table, [&](std::string_view key, const std::vector<uint8_t>&) { visited.emplace_back(key); });
  EXPECT_EQ(visited, (std::vector<std::string>{"/big.txt", "/empty"}));

  EXPECT_FALSE(asset_lookup(AssetTable{}, "/index.html").has_value());
}

TEST(PageScripts, AreTheScriptFilesInNameOrderWithTheirHashes) {
  std::vector<fs::path> files;
  if (fs::is_directory(ORVEX_EMBEDDED_PAGE_SCRIPTS_DIR))
    for (const auto& entry : fs::directory_iterator(ORVEX_EMBEDDED_PAGE_SCRIPTS_DIR))
      if (entry.path().extension() == ".js") files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  auto scripts = page_scripts();
  ASSERT_EQ(scripts.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(scripts[i].name, files[i].filename().string());
    auto bytes = read_bytes(files[i]);
    EXPECT_EQ(scripts[i].source, std::string(bytes.begin(), bytes.end()));
  }
  auto hashes = embedded_asset_table().script_hashes;
  ASSERT_EQ(hashes.size(), scripts.size());
  for (std::string_view hash : hashes) {
    EXPECT_EQ(hash.size(), 1 + 7 + 44 + 1) << hash;
    EXPECT_EQ(hash.substr(0, 8), "'sha256-");
    EXPECT_EQ(hash.back(), '\'');
  }
}

}  // namespace
}  // namespace orvex
