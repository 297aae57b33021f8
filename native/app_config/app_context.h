#pragma once
// The one value that tells the window shell who the application is: identity,
// package description, permission grants, front-end assets, window icon and
// page-bridge scripts. Built once by start-up and handed to the shell.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "asset_table.h"
#include "grants.h"
#include "identity.h"
#include "window_icon.h"

namespace orvex {

struct AppContext {
  AppConfig config;
  PackageMeta package;
  // Catalogue and resolved grants (a reference to the one built value).
  const PermissionCatalogue* permissions = nullptr;
  AssetTable assets;
  DefaultWindowIcon default_window_icon;
  // The usage tray takes the default window icon; there is none of its own.
  std::optional<DefaultWindowIcon> tray_icon;
  // In the order the shell installs them in every page.
  std::span<const PageScript> page_scripts;
  // Paths a page may turn into loadable addresses, in this order; "$HOME" and
  // "$TMPDIR" stand for the user's home and temporary directories.
  std::array<std::string_view, 4> file_path_scope;
  // Page calls reach the command handler directly (no isolating frame).
  bool isolated_commands = false;
};

// Called once by start-up with the table it built (embedded_asset_table()).
AppContext app_context(AssetTable assets);

}  // namespace orvex
