#pragma once
// Reads the system clipboard's image as tight RGBA rows.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvex {

struct ClipboardImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // RGBA, 8 bits per channel, rows top to bottom, no padding between rows.
  std::vector<uint8_t> rgba;
};

// Asks the toolkit's thread (through run_on_main) for the clipboard's image
// and waits for the answer; nothing when the clipboard holds no image or it
// cannot be read in time. Must not be called on the toolkit's thread.
std::optional<ClipboardImage> read_clipboard_image(const std::function<void(std::function<void()>)>& run_on_main);

}  // namespace orvex
