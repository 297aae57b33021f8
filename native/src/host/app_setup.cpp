/*
 * Sets up the application's frame and decides what its main window shows. setup_app creates the
 * window on a blank page, and show_companion later loads the real address into it; the two are
 * tied together by kMainWindowLabel, so the window has to exist under that label by the time of
 * the load. main_window_url chooses between the local server and an error page that travels whole
 * inside the address, so it needs no server or file.
 */
#include "host/app_setup.h"

#include <cstdint>
#include <span>

#include "host/clipboard_image.h"

namespace orvex {

std::string error_page_html(SidecarFailure failure) {
  static constexpr std::string_view head =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>OrvexLine</title><style>"
      "html,body{height:100%;margin:0;background:#0b0d12;color:#c8cad0;"
      "font:14px/1.5 -apple-system,BlinkMacSystemFont,sans-serif;-webkit-font-smoothing:antialiased}\n"
      ".w{height:100%;box-sizing:border-box;display:flex;flex-direction:column;align-items:center;"
      "justify-content:center;gap:14px;padding:24px;text-align:center}\n"
      ".n{font-weight:600;font-size:20px;color:#e8eaf0}\n"
      ".e{color:#ffb4a9;font-size:13px;max-width:520px}\n"
      ".h{opacity:.6;font-size:12px;max-width:520px}\n"
      "code{font-family:ui-monospace,monospace;background:#1a1d24;padding:2px 6px;border-radius:4px}\n"
      "</style></head><body><div class=\"w\">\n"
      "<div class=\"n\">OrvexLine</div>\n"
      "<div class=\"e\">Local services failed to start.</div>\n";
  static constexpr std::string_view node_hint =
      "<div class=\"h\">Node.js 22+ is required. Check <code>~/.orvex/sidecar.log</code> for details, "
      "install Node from <code>nodejs.org</code> or <code>brew install node</code>, then relaunch.</div>\n";
  // The server is never started on a port another program holds: that
  // program would be taken for it.
  static constexpr std::string_view ports_hint =
      "<div class=\"h\">Every port from <code>3030</code> to <code>3049</code> is in use by other programs. "
      "Close what holds them, then relaunch.</div>\n";
  static constexpr std::string_view tail = "</div></body></html>";
  std::string page(head);
  // Every failure other than ports_taken gets the Node hint, so a new SidecarFailure value would
  // show that text until it has a branch here.
  page += failure == SidecarFailure::ports_taken ? ports_hint : node_hint;
  page += tail;
  return page;
}

std::string main_window_url(uint16_t companion_port, SidecarFailure failure) {
  if (companion_port != 0) return "http://127.0.0.1:" + std::to_string(companion_port) + "/";
  std::string page = error_page_html(failure);
  // Base64 is needed because the page holds characters with a meaning in addresses: the "#" of a
  // colour such as #0b0d12 would otherwise start a fragment and cut the document short. The span
  // only views page, which must live until the encoding is done.
  auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(page.data()), page.size());
  return "data:text/html;base64," + base64_encode(bytes);
}

AppMenu app_menu() {
  using R = MenuRole;
  return {
      {"OrvexLine",
       {{R::about, "About OrvexLine"},
        {R::separator, {}},
        {R::services, {}},
        {R::separator, {}},
        {R::hide, {}},
        {R::hide_others, {}},
        {R::show_all, {}},
        {R::separator, {}},
        {R::quit, {}}}},
      {"Edit", {{R::copy, {}}, {R::paste, {}}, {R::select_all, {}}}},
      {"View", {{R::toggle_full_screen, {}}, {R::minimize, {}}, {R::maximize, {}}}},
      {"Window", {{R::minimize, {}}, {R::close_window, {}}}},
  };
}

WindowOptions main_window_options() {
  return WindowOptions{
      .label = std::string(kMainWindowLabel),
      .url = "about:blank",
      .title = "OrvexLine",
      .width = 1200,
      .height = 800,
      .min_width = 400,
      .min_height = 300,
  };
}

Status setup_app(ShellApp& app, TrayState& tray) {
  // The menu goes first, so its failure returns before a tray or a window has been made.
  if (Status menu = set_app_menu(app, app_menu()); !menu.ok()) return menu;
  build_usage_tray(app_handle(app), tray);
  return create_window(app, main_window_options());
}

void show_companion(ShellApp& app, uint16_t port, const std::string& secret, SidecarFailure failure) {
  std::string url = main_window_url(port, failure);
  // The load sits in the callback so that it is not requested ahead of the trust step. url is
  // copied and outlives this call, but app is held by reference and must still exist whenever the
  // callback runs.
  trust_companion(app, port, secret, [&app, url] { load_window(app, std::string(kMainWindowLabel), url); });
}

}  // namespace orvex
