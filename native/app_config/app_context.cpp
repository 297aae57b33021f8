/*
 * Gathers separately built values into one AppContext; permissions is only a pointer, so the
 * catalogue behind it must outlive the context.
 */
#include "app_context.h"

namespace orvex {

AppContext app_context(AssetTable assets) {
  return AppContext{
      .config = app_config(),
      .package = package_meta(),
      .permissions = &permission_catalogue(),
      .assets = assets,
      .default_window_icon = default_window_icon(),
      .tray_icon = std::nullopt,
      .page_scripts = page_scripts(),
      .file_path_scope = {"**", "/**", "$HOME/**", "$TMPDIR/**"},
      .isolated_commands = false,
  };
}

}  // namespace orvex
