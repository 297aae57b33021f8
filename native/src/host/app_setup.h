#pragma once
// The set-up hook: the application menu, the usage tray and the main window,
// which shows the companion server's page once it answers or, without one,
// the built-in error page.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/shell.h"
#include "host/sidecar.h"
#include "host/tray.h"

namespace orvex {

// The error page document (963 bytes of UTF-8 when the server could not be
// started; its hint names the taken ports when none was free).
std::string error_page_html(SidecarFailure failure = SidecarFailure::not_started);

// "http://127.0.0.1:<port>/" when the port is not 0, else the error page as
// "data:text/html;base64,…".
std::string main_window_url(uint16_t companion_port, SidecarFailure failure = SidecarFailure::not_started);

// The four submenus with their predefined items, left to right.
AppMenu app_menu();

// The main window opens on a blank page: its web engine starts while the
// companion server does, and the server's page follows when it answers.
WindowOptions main_window_options();

// Menu, tray (skipped quietly when it cannot be built), main window. A failure
// of the menu or the window is returned and is fatal.
Status setup_app(ShellApp& app, TrayState& tray);

// When the companion server has started, or was replaced, or is gone for good
// (port 0), the window trusts that origin alone and loads its page, or the
// error page.
void show_companion(ShellApp& app, uint16_t port, const std::string& secret, SidecarFailure failure);

}  // namespace orvex
