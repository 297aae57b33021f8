/*
 * Checks the path from a clipboard's raw RGBA pixels to base64 text of a PNG. The tests undo both
 * steps with a decoder of their own and libpng's reader, then compare the pixels with the input.
 * Others cover a missing image, buffers that do not fit their dimensions, and the base64 encoder
 * by itself.
 */
#include "host/clipboard_image.h"

#include <cstring>

#include <gtest/gtest.h>
#include <png.h>

namespace orvex {
namespace {

// Collects 6 bits per character and emits a byte whenever 8 are waiting. For "Zg==", Z is 25 and g
// is 32, so bits is 25 * 64 + 32 = 1632; shifting out the 4 spare bits gives 102, the letter f.
// Those spare bits are dropped at the first "=".
std::vector<uint8_t> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value(c);
    EXPECT_GE(v, 0) << "not in the alphabet: " << c;
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
    }
  }
  return out;
}

// `ok` turns true only after the whole file has been read; `rgba` holds the rows from top to
// bottom with no gaps.
struct Decoded {
  bool ok = false;
  uint32_t width = 0, height = 0;
  uint8_t color_type = 0, bit_depth = 0;
  std::vector<uint8_t> rgba;
};

// Decodes with libpng's full reader so the file's own header is checked.
Decoded decode(const std::vector<uint8_t>& file) {
  Decoded out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  struct Source {
    const std::vector<uint8_t>* bytes;
    size_t at;
  } source{&file, 0};
  // libpng reports an error by jumping back to this point. Values written to `out` after setjmp
  // cannot be relied on then, so a fresh result with `ok` false is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Decoded{};
  }
  // libpng expects exactly `length` bytes from each call. png_error does not return, so a short
  // file never reaches the copy.
  png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t length) {
    auto* src = static_cast<Source*>(png_get_io_ptr(p));
    if (src->at + length > src->bytes->size()) png_error(p, "short file");
    std::memcpy(data, src->bytes->data() + src->at, length);
    src->at += length;
  });
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.color_type = png_get_color_type(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  // Four bytes per pixel matches 8-bit RGBA, as no conversion is requested from libpng.
  out.rgba.resize(size_t(out.width) * out.height * 4);
  std::vector<png_bytep> rows(out.height);
  for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.rgba.data() + size_t(y) * out.width * 4;
  png_read_image(png, rows.data());
  // Reads on to the closing chunk, so a file cut off after its pixels fails as well.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  out.ok = true;
  return out;
}

TEST(ClipboardImage, RgbaImageRoundTripsThroughPngAndBase64) {
  const uint32_t width = 3, height = 2;
  // The third pixel is blue with alpha 0; it comes back blue only if colours are not multiplied by
  // alpha.
  std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,  //
                               1,   2, 3, 4,   250, 251, 252, 253, 9, 8, 7, 6};
  rgba.push_back(77);  // bytes beyond width * height * 4 are not part of the image
  auto reply = clipboard_image_png_base64(ClipboardImage{width, height, rgba});
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_TRUE(reply.value().has_value());
  const std::string& text = *reply.value();
  EXPECT_EQ(text.size() % 4, 0u);
  EXPECT_EQ(text.find('\n'), std::string::npos);

  Decoded image = decode(base64_decode(text));
  ASSERT_TRUE(image.ok);
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_RGBA);
  EXPECT_EQ(image.bit_depth, 8);
  // Removes the surplus byte again, leaving the 24 bytes of 3 * 2 pixels.
  rgba.pop_back();
  EXPECT_EQ(image.rgba, rgba);
}

TEST(ClipboardImage, OnePixelImageIsAValidPng) {
  auto reply = clipboard_image_png_base64(ClipboardImage{1, 1, {10, 20, 30, 255}});
  ASSERT_TRUE(reply.ok());
  Decoded image = decode(base64_decode(*reply.value()));
  ASSERT_TRUE(image.ok);
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.rgba, (std::vector<uint8_t>{10, 20, 30, 255}));
}

TEST(ClipboardImage, NoImageIsNullAndBadBuffersAreErrors) {
  auto none = clipboard_image_png_base64(std::nullopt);
  // An empty clipboard is a success without a value, not an error.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());

  // 2 * 2 * 4 is 16 bytes, so this buffer is one short.
  auto short_buffer = clipboard_image_png_base64(ClipboardImage{2, 2, std::vector<uint8_t>(15, 0)});
  ASSERT_FALSE(short_buffer.ok());
  EXPECT_EQ(short_buffer.error(), "invalid RGBA buffer from clipboard");

  // In 32-bit arithmetic 0xffffffff * 0xffffffff * 4 wraps to 4, which 16 bytes would satisfy; the
  // size check must not wrap like that.
  auto overflowing = encode_rgba_png(0xffffffffu, 0xffffffffu, std::vector<uint8_t>(16, 0));
  ASSERT_FALSE(overflowing.ok());
  EXPECT_EQ(overflowing.error(), "invalid RGBA buffer from clipboard");

  // The buffer is big enough here, so the failure has to come from the encoding step. Only the
  // prefix is fixed, with some reason after it.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 4}, {4, 0}, {0, 0}}) {
    auto empty = encode_rgba_png(w, h, std::vector<uint8_t>(64, 0));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().rfind("png encode: ", 0), 0u) << empty.error();
    EXPECT_GT(empty.error().size(), std::string("png encode: ").size());
  }
}

TEST(ClipboardImage, Base64LengthAndPadding) {
  struct Case {
    size_t bytes;
    size_t length;
    size_t padding;
  };
  // 1000 bytes are 333 groups of three and one byte over: 334 * 4 is 1336 characters, two of them
  // padding. 998 leaves two bytes over and needs one.
  for (auto c : {Case{1000, 1336, 2}, Case{999, 1332, 0}, Case{998, 1332, 1}, Case{0, 0, 0}}) {
    std::vector<uint8_t> data(c.bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    std::string text = base64_encode(data);
    EXPECT_EQ(text.size(), c.length) << c.bytes;
    size_t padding = text.size() - text.find_last_not_of('=') - 1;
    if (text.empty()) padding = 0;
    EXPECT_EQ(padding, c.padding) << c.bytes;
    EXPECT_EQ(base64_decode(text), data) << c.bytes;
  }
  // These 24 bits split into 62, 63, 62, 63, the two values outside letters and digits.
  const uint8_t all_sixes[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(all_sixes), "+/+/");
  const uint8_t word[] = {'f', 'o', 'o', 'b'};
  EXPECT_EQ(base64_encode(word), "Zm9vYg==");
}

}  // namespace
}  // namespace orvex
