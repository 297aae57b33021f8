#pragma once
// The default window icon: the first (32 by 32) image of icons/icon.ico,
// decoded at build time to RGBA. The main window and the usage tray show it.

#include <cstdint>
#include <span>

namespace orvex {

struct DefaultWindowIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  // 8-bit RGBA, rows from top to bottom, width * height * 4 bytes, in the
  // executable's read-only data.
  std::span<const uint8_t> rgba;
};

DefaultWindowIcon default_window_icon();

}  // namespace orvex
