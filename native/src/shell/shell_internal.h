#pragma once
// Inside the GTK 3 + WebKitGTK backend: what its files share. Nothing outside
// this folder includes it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell.h"

namespace orvex {

// One window with its web view. Main thread only.
struct ShellWindow {
  ShellApp* app = nullptr;
  std::string label;
  // Random per window; the page bridge names its window with it.
  std::string token;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The address the shell itself loaded last (the error page is a data address).
  std::string home_url;
  // Event names the page listens to, with the number of listeners.
  std::map<std::string, int> listened;
  bool drag_inside = false;
  guint drag_leave_source = 0;
};

// Runs page calls of the program's own commands one at a time, off the main
// thread, so a blocking body never freezes the window.
struct CommandThread {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool started = false;

  void post(std::function<void()> work);
};

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantRef = std::unique_ptr<GVariant, VariantUnref>;

// An event's JSON text as the text value the page is called with; null when
// the text is not UTF-8, which no page could read.
VariantRef payload_value(const std::string& payload_json);

// An event waiting for the main loop. Its payload was made into the value the
// page receives on the emitting thread, so the main thread neither copies nor
// checks the bytes again.
struct QueuedEvent {
  std::string name;
  VariantRef payload;
};

struct ShellApp {
  ShellBuilder builder;
  AppContext context;
  AppHandle handle;
  WebKitWebContext* web_context = nullptr;
  // The per-process secret that the bridge script closes over.
  std::string key;
  // The origins whose top-level pages get the bridge.
  std::vector<std::string> trusted_origins;
  // The verified companion server of this launch (0: none).
  uint16_t companion_port = 0;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows;
  std::optional<AppMenu> menu;
  int popup_count = 0;
  bool automation = false;
  bool quitting = false;
  bool loop_running = false;
  std::function<void(const RunEvent&)> on_event;

  std::mutex events_mutex;
  std::deque<QueuedEvent> pending_events;
  bool drain_scheduled = false;

  CommandThread commands;
};

// shell_app.cpp
std::string random_key();
void post_to_main(std::function<void()> work);
void request_exit(ShellApp& app);
void report_run_event(ShellApp& app, RunEvent event);
[[noreturn]] void shell_fatal(ShellApp& app, const std::string& message);
ShellWindow* find_window(ShellApp& app, const std::string& label);

// shell_window.cpp
Result<ShellWindow*> open_window(ShellApp& app, const WindowOptions& options, WebKitWebView* related);
void present_window(ShellWindow& window);
// Addresses the system's default programs may be handed: web pages, mail and
// telephone links; nothing that names a local file or a custom handler.
bool may_open_externally(const std::string& uri);
// Hands the address to its default program when it may be; otherwise nothing.
void open_externally(const std::string& uri);
bool is_trusted_page(const ShellApp& app, const std::string& url);
// Whether the window's top frame may show the address: a trusted origin, the
// shell's own page for it, or a blank one.
bool may_show_in_window(const ShellWindow& window, const std::string& url);

// app_menu.cpp
GtkWidget* build_menu_bar(ShellWindow& window, const AppMenu& menu);

// page_bridge.cpp
void install_page_bridge(ShellWindow& window);
// The bridge scripts again, for the origins trusted now.
void reinstall_page_scripts(ShellWindow& window);
// Delivers to every window whose page listens (or only to the labelled one).
void deliver_event(ShellApp& app, const std::string& event, GVariant* payload,
                   const std::string* only_label = nullptr);
void deliver_event(ShellApp& app, const std::string& event, const std::string& payload_json,
                   const std::string* only_label = nullptr);
// Hands the window's token to the page that was just committed in it.
void bind_page(ShellWindow& window);
void emit_shell_event(ShellWindow& window, const std::string& event, GVariant* payload);
void emit_shell_event(ShellWindow& window, const std::string& event, const std::string& payload_json);

// schemes.cpp
void register_schemes(ShellApp& app);

// notifications.cpp
// Shows a desktop notification through org.freedesktop.Notifications on the
// session bus, without waiting; `done` gets nothing or the failure's text, on
// the main thread.
void send_desktop_notification(const std::string& title, const std::string& body,
                               std::function<void(std::optional<std::string> error)> done);

}  // namespace orvex
