/*
 * Converts raw RGBA pixels to a PNG in memory through libpng's simplified interface, and bytes to
 * Base64 text. The clipboard command chains the two, and having no image counts as success with an
 * empty optional, not as an error. base64_encode also serves the error page address in
 * app_setup.cpp.
 */
#include "host/clipboard_image.h"

#include <cstring>

#include <png.h>

namespace orvex {

Result<std::vector<uint8_t>> encode_rgba_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  size_t pixels = 0, bytes = 0;
  // Both products are checked for overflow before the comparison, since a wrapped size could let a
  // short buffer through. A 2 x 2 image needs 16 bytes; surplus bytes are ignored.
  if (__builtin_mul_overflow(size_t(width), size_t(height), &pixels) || __builtin_mul_overflow(pixels, 4, &bytes) ||
      rgba.size() < bytes)
    return fail("invalid RGBA buffer from clipboard");

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  auto encoder_error = [&image] {
    std::string reason = image.message[0] ? image.message : "unknown error";
    png_image_free(&image);
    return fail("png encode: " + reason);
  };
  // First the size, then the file itself.
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed. The row stride of 0 means tightly
  // packed rows.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return encoder_error();
  std::vector<uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr)) return encoder_error();
  // The second call sets size to the bytes really written, so the vector is trimmed to that.
  png.resize(size);
  return png;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes fill 24 bits, read out as four 6-bit indexes. A lone "M" (0x4D) gives indexes 19
    // and 16, hence "TQ==".
    uint32_t chunk = uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= bytes[i + 2];
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
  }
  return out;
}

Result<std::optional<std::string>> clipboard_image_png_base64(const std::optional<ClipboardImage>& image) {
  if (!image) return std::optional<std::string>{};
  Result<std::vector<uint8_t>> png = encode_rgba_png(image->width, image->height, image->rgba);
  if (!png.ok()) return Error{png.error()};
  return std::optional<std::string>(base64_encode(png.value()));
}

Result<std::optional<std::string>> clipboard_read_image_png_base64(const AppHandle& app) {
  return clipboard_image_png_base64(read_clipboard_image(app.run_on_main));
}

}  // namespace orvex
