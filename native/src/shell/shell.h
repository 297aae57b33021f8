#pragma once
// The window shell as the host sees it, in plain C++ types: an application
// builder with a state registry, a set-up hook, the page-call handler, the run
// loop with its events, the application menu and windows by label. The GTK 3 +
// WebKitGTK backend lives in the other files of this folder.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_context.h"
#include "common/app_handle.h"
#include "common/result.h"

namespace orvex {

enum class RunEventKind { ready, window_event, exit_requested, exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::ready;
  std::string window_label;  // for window events
};

// The shell's own features that the page reaches through "plugin:<group>|…".
enum class ShellPlugin { shell_open, clipboard, notification };

struct ShellApp;

struct ShellBuilder {
  std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>();
  std::vector<ShellPlugin> plugins;
  // Runs once on the main thread when the loop is ready; an error is fatal.
  std::function<Status(ShellApp& app)> setup;
  // Page calls of the program's own commands, on the command thread. False:
  // no such command; the shell then rejects the call naming it.
  std::function<bool(PageCall call, const AppHandle& app)> invoke;
  // Ends the process after a fatal error of the shell (after it was recorded).
  std::function<void(const std::string& message)> fatal;
};

// The builder with the shell's defaults: an empty registry, no plugins, no
// hooks, fatal errors printed to standard error with exit status 101.
ShellBuilder default_shell_builder();

// The predefined menu roles; each has its standard caption, accelerator
// (shown, never bound) and action.
enum class MenuRole {
  about,
  services,
  separator,
  hide,
  hide_others,
  show_all,
  quit,
  copy,
  paste,
  select_all,
  toggle_full_screen,
  minimize,
  maximize,
  close_window,
};

struct MenuItem {
  MenuRole role = MenuRole::separator;
  std::string caption;  // only for About; empty keeps the standard caption
};

struct Submenu {
  std::string caption;
  std::vector<MenuItem> items;
};

using AppMenu = std::vector<Submenu>;

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

// From this call on SIGTERM, SIGHUP and SIGINT take the orderly exit path,
// also when they arrive before the loop runs (they then end it at its start).
void catch_exit_signals();

// Puts the web engine's own settings in the environment, which the engine's
// processes inherit and the programs started for the user do not. Call it
// first, before any other thread starts.
void prepare_web_engine_environment();

// Builds the application (toolkit, web context, schemes, bridge). Fails when
// there is no display.
Result<std::shared_ptr<ShellApp>> build_shell_app(ShellBuilder builder, const AppContext& context);

// Runs the loop; the callback gets every run event on the main thread. When
// the loop ends (last window closed, exit asked for, SIGTERM/SIGHUP/SIGINT)
// the exit event is delivered and the process ends with status 0.
[[noreturn]] void run_shell_app(std::shared_ptr<ShellApp> app, std::function<void(const RunEvent&)> on_event);

// What commands see of the application.
const AppHandle& app_handle(const ShellApp& app);

// Set-up operations, on the main thread.
Status set_app_menu(ShellApp& app, const AppMenu& menu);
Status create_window(ShellApp& app, const WindowOptions& options);

// Main thread: trusts the companion server at this port (0: none) instead of
// the one before, whose origin gets nothing from here on; its secret becomes
// the cookie of the new origin, and `then` runs once the cookie is in place.
void trust_companion(ShellApp& app, uint16_t port, const std::string& secret, std::function<void()> then);
// Main thread: loads the address in the labelled window, if it is open.
void load_window(ShellApp& app, const std::string& label, const std::string& url);

}  // namespace orvex
