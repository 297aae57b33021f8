#pragma once
// The system tray icon, in plain C++ types: a label beside the icon, a
// tooltip, a menu of items and separators, and a handler for chosen items.
// The GTK side (libayatana-appindicator) stays in tray_indicator.cpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace orvex {

struct TrayMenuEntry {
  enum class Kind { item, separator, quit };
  Kind kind = Kind::item;
  std::string id;    // empty for separators
  std::string text;  // for the quit item its caption
  bool enabled = true;
  // Shown beside the item, e.g. "CmdOrCtrl+R"; never bound as a key.
  std::optional<std::string> accelerator;
};
using TrayMenuModel = std::vector<TrayMenuEntry>;

// An icon that was built; its title and menu can be replaced later. Each
// function may be called from any thread.
struct TrayIconHandle {
  std::function<Status(const std::string& title)> set_title;
  std::function<Status(const TrayMenuModel& menu)> set_menu;
};

struct TrayIndicatorSpec {
  std::string id;
  std::string tooltip;
  std::string title;
  TrayMenuModel menu;
  // 8-bit RGBA pixels, rows top to bottom; empty for no icon.
  uint32_t icon_width = 0;
  uint32_t icon_height = 0;
  std::span<const uint8_t> icon_rgba;
  // Runs on the toolkit's thread with the chosen item's id.
  std::function<void(const std::string& id)> on_menu_event;
  // The quit item was chosen.
  std::function<void()> on_quit;
  // Puts work on the toolkit's thread (AppHandle::run_on_main).
  std::function<void(std::function<void()>)> run_on_main;
};

// Builds the indicator (on the toolkit's thread), or answers why there is no
// tray in this build or session.
Result<TrayIconHandle> create_tray_indicator(TrayIndicatorSpec spec);

}  // namespace orvex
