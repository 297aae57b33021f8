#pragma once
// The clipboard's image as the Base64 text of a PNG file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/app_handle.h"
#include "common/result.h"
#include "shell/clipboard.h"

namespace orvex {

// PNG (RGBA, 8 bits per channel) of the first width * height * 4 bytes;
// "invalid RGBA buffer from clipboard" when fewer bytes are given (or the
// size overflows), "png encode: <reason>" when the encoder refuses.
Result<std::vector<uint8_t>> encode_rgba_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::span<const uint8_t> bytes);

// The reply for an image as the clipboard delivered it: null (nullopt) for no image.
Result<std::optional<std::string>> clipboard_image_png_base64(const std::optional<ClipboardImage>& image);

// The command body: reads the clipboard on the toolkit's thread.
Result<std::optional<std::string>> clipboard_read_image_png_base64(const AppHandle& app);

}  // namespace orvex
