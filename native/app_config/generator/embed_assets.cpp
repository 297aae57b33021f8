// Build-time generator of the embedded data: the asset table (every file of
// the built front-end as a Brotli stream), the page-bridge scripts and the
// default window icon (first image of icon.ico decoded to RGBA).
//
//   embed_assets <public dir> <page scripts dir> <icon.ico> <output dir>
//
// Writes into the output dir: assets.bin, page_scripts.bin, window_icon.rgba
// (the raw bytes, joined), and embedded_data.cpp, which pulls the .bin files
// into read-only data with .incbin and describes them (keys, offsets,
// lengths). A missing front-end directory gives an empty table.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> brotli_compress(const std::vector<uint8_t>& input) {
  size_t capacity = BrotliEncoderMaxCompressedSize(input.size());
  if (capacity == 0) capacity = input.size() + 1024;
  std::vector<uint8_t> output(capacity);
  size_t size = output.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             input.data(), &size, output.data()))
    throw std::runtime_error("brotli compression failed");
  output.resize(size);
  return output;
}

std::string base64(const unsigned char* data, size_t size) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    uint32_t chunk = uint32_t(data[i]) << 16;
    if (i + 1 < size) chunk |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) chunk |= data[i + 2];
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? alphabet[chunk & 63] : '=';
  }
  return out;
}

std::string csp_sha256(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr))
    throw std::runtime_error("sha256 failed");
  return "'sha256-" + base64(digest, length) + "'";
}

// A C++ string literal for any bytes.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    }
  }
  return out + "\"";
}

// A file name quoted for the assembler's .incbin.
std::string asm_quoted(const std::string& text) {
  std::string out = "\\\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += "\\\\\\";
    out += c;
  }
  return out + "\\\"";
}

struct Asset {
  std::string key;
  fs::path path;
  std::vector<uint8_t> stored;
};

std::vector<Asset> collect_assets(const fs::path& root) {
  std::vector<Asset> assets;
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    std::cerr << "embed_assets: no front-end directory at " << root << ", the asset table is empty\n";
    return assets;
  }
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    std::string key = "/" + it->path().lexically_relative(root).generic_string();
    assets.push_back({key, it->path(), {}});
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  return assets;
}

// Brotli at its best quality is slow on the fonts and images; the files are
// independent, so they are compressed side by side.
void compress_all(std::vector<Asset>& assets) {
  std::atomic<size_t> next{0};
  std::string failure;
  std::mutex failure_lock;
  auto work = [&] {
    for (size_t i = next++; i < assets.size(); i = next++) {
      try {
        assets[i].stored = brotli_compress(read_file(assets[i].path));
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(failure_lock);
        failure = assets[i].key + ": " + e.what();
      }
    }
  };
  unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  for (auto& thread : threads) thread.join();
  if (!failure.empty()) throw std::runtime_error(failure);
}

struct Script {
  std::string name;
  std::string source;
};

std::vector<Script> collect_scripts(const fs::path& dir) {
  std::vector<Script> scripts;
  std::error_code error;
  if (!fs::is_directory(dir, error)) return scripts;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".js") continue;
    auto bytes = read_file(entry.path());
    scripts.push_back({entry.path().filename().string(), std::string(bytes.begin(), bytes.end())});
  }
  std::sort(scripts.begin(), scripts.end(), [](const Script& a, const Script& b) { return a.name < b.name; });
  return scripts;
}

struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

Rgba decode_png_rgba(const uint8_t* data, size_t size) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size))
    throw std::runtime_error(std::string("icon image: ") + image.message);
  image.format = PNG_FORMAT_RGBA;
  Rgba out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
    throw std::runtime_error(std::string("icon image: ") + image.message);
  return out;
}

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The first image of an icon file; our icon file stores its images as PNG.
Rgba first_icon_image(const fs::path& path) {
  auto file = read_file(path);
  if (file.size() < 6 + 16 || le16(&file[0]) != 0 || le16(&file[2]) != 1 || le16(&file[4]) == 0)
    throw std::runtime_error(path.string() + " is not an icon file");
  uint32_t length = le32(&file[6 + 8]);
  uint32_t offset = le32(&file[6 + 12]);
  if (offset > file.size() || length > file.size() - offset)
    throw std::runtime_error(path.string() + ": first image lies outside the file");
  static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (length < 8 || std::memcmp(&file[offset], png_signature, 8) != 0)
    throw std::runtime_error(path.string() + ": first image is not stored as PNG");
  return decode_png_rgba(&file[offset], length);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed_assets <public dir> <page scripts dir> <icon.ico> <output dir>\n";
    return 2;
  }
  try {
    fs::path public_dir = argv[1];
    fs::path scripts_dir = argv[2];
    fs::path icon_path = argv[3];
    fs::path out_dir = argv[4];
    fs::create_directories(out_dir);

    auto assets = collect_assets(public_dir);
    compress_all(assets);
    auto scripts = collect_scripts(scripts_dir);
    Rgba icon = first_icon_image(icon_path);

    std::string asset_blob;
    std::vector<size_t> asset_offsets;
    for (const auto& asset : assets) {
      asset_offsets.push_back(asset_blob.size());
      asset_blob.append(asset.stored.begin(), asset.stored.end());
    }
    std::string script_blob;
    std::vector<size_t> script_offsets;
    for (const auto& script : scripts) {
      script_offsets.push_back(script_blob.size());
      script_blob += script.source;
    }
    const fs::path asset_file = fs::absolute(out_dir / "assets.bin");
    const fs::path script_file = fs::absolute(out_dir / "page_scripts.bin");
    const fs::path icon_file = fs::absolute(out_dir / "window_icon.rgba");
    write_file(asset_file, asset_blob);
    write_file(script_file, script_blob);
    write_file(icon_file, std::string(icon.pixels.begin(), icon.pixels.end()));

    std::ostringstream cpp;
    cpp << "// Generated by embed_assets from the built front-end; do not edit.\n"
        << "#include \"asset_table.h\"\n#include \"window_icon.h\"\n\n";
    // One incbin per blob; a trailing zero byte gives empty blobs an address.
    auto incbin = [&](const char* symbol, const fs::path& file) {
      cpp << "__asm__(\".section .rodata\\n.balign 16\\n.global " << symbol << "\\n" << symbol
          << ":\\n.incbin " << asm_quoted(file.string()) << "\\n.byte 0\\n.previous\\n\");\n";
    };
    incbin("orvex_embedded_assets", asset_file);
    incbin("orvex_embedded_page_scripts", script_file);
    incbin("orvex_embedded_window_icon", icon_file);
    cpp << "\nextern \"C\" const uint8_t orvex_embedded_assets[];\n"
        << "extern \"C\" const char orvex_embedded_page_scripts[];\n"
        << "extern \"C\" const uint8_t orvex_embedded_window_icon[];\n\n"
        << "namespace orvex {\nnamespace {\n\n";
    cpp << "const AssetEntry kEntries[] = {\n";
    for (size_t i = 0; i < assets.size(); ++i)
      cpp << "    {" << literal(assets[i].key) << ", {orvex_embedded_assets + " << asset_offsets[i] << ", "
          << assets[i].stored.size() << "}},\n";
    if (assets.empty()) cpp << "    {\"\", {orvex_embedded_assets, 0}},\n";
    cpp << "};\nconstexpr size_t kEntryCount = " << assets.size() << ";\n\n";
    cpp << "const std::string_view kScriptHashes[] = {\n";
    for (const auto& script : scripts) cpp << "    " << literal(csp_sha256(script.source)) << ",\n";
    if (scripts.empty()) cpp << "    \"\",\n";
    cpp << "};\n\nconst PageScript kScripts[] = {\n";
    for (size_t i = 0; i < scripts.size(); ++i)
      cpp << "    {" << literal(scripts[i].name) << ", {orvex_embedded_page_scripts + " << script_offsets[i]
          << ", " << scripts[i].source.size() << "}},\n";
    if (scripts.empty()) cpp << "    {\"\", {}},\n";
    cpp << "};\nconstexpr size_t kScriptCount = " << scripts.size() << ";\n\n"
        << "}  // namespace\n\n"
        << "AssetTable embedded_asset_table() {\n"
        << "  return {std::span<const AssetEntry>(kEntries, kEntryCount),\n"
        << "          std::span<const std::string_view>(kScriptHashes, kScriptCount)};\n}\n\n"
        << "std::span<const PageScript> page_scripts() { return {kScripts, kScriptCount}; }\n\n"
        << "DefaultWindowIcon default_window_icon() {\n"
        << "  return {" << icon.width << ", " << icon.height << ", {orvex_embedded_window_icon, "
        << icon.pixels.size() << "}};\n}\n\n"
        << "}  // namespace orvex\n";
    write_file(out_dir / "embedded_data.cpp", cpp.str());

    size_t stored = asset_blob.size(), plain = 0;
    for (const auto& asset : assets) plain += fs::file_size(asset.path);
    std::cout << "embed_assets: " << assets.size() << " assets (" << plain << " bytes, " << stored
              << " stored), " << scripts.size() << " page scripts, icon " << icon.width << "x" << icon.height
              << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
}
