// Windows by label: the web view with its settings, the navigation and
// window.open policy, file drops, and closing.
#include <nlohmann/json.hpp>

#include "common/own_environment.h"
#include "grants.h"
#include "scheme_rules.h"
#include "shell_internal.h"

namespace orvex {

namespace {

std::string current_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

bool same_origin(const std::string& a, const std::string& b) {
  auto left = origin_of(a);
  auto right = origin_of(b);
  return left && right && *left == *right;
}

// Kept inside the page: same-origin addresses, in-page addresses and the
// schemes the page itself uses for data.
bool stays_in_window(const std::string& from, const std::string& to) {
  if (same_origin(from, to)) return true;
  for (std::string_view scheme : {"about:", "data:", "blob:", "javascript:", "asset://"})
    if (g_ascii_strncasecmp(to.c_str(), scheme.data(), scheme.size()) == 0) return true;
  return false;
}

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The top frame never leaves the trusted origin, however it is asked to (a
// script, a frame setting top.location, a redirect): a page of another origin
// in this window would be taken for ours. Decided on the answer for the top
// frame's document, the one decision that tells the top frame from the
// others; frames load what they like. (A link the user follows elsewhere
// went to the default program before it got here.)
gboolean refuse_foreign_top_document(ShellWindow& window, WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (uri && may_show_in_window(window, uri)) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return refuse_foreign_top_document(*static_cast<ShellWindow*>(data), WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  std::string target = request_uri(action);
  std::string from = current_uri(view);
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // A new window of the page's own origin opens in the shell (see on_create);
  // a link to anywhere else opens with the system's default program.
  bool leaves = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? !stays_in_window(from, target)
                                                                      : link && !stays_in_window(from, target);
  if (!leaves) return FALSE;
  webkit_policy_decision_ignore(decision);
  open_externally(target);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  std::string target = request_uri(action);
  std::string from = current_uri(view);
  if (!target.empty() && target != "about:blank" && !same_origin(from, target)) {
    open_externally(target);
    return nullptr;
  }
  ShellApp& app = *window.app;
  WindowOptions options{"popup-" + std::to_string(++app.popup_count), "", "OrvexLine", 1000, 700, 400, 300};
  auto popup = open_window(app, options, view);
  if (!popup.ok()) return nullptr;
  return GTK_WIDGET(popup.value()->view);
}

// A new page starts without listeners; the old page's are gone with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  window.listened.clear();
  // The token (and with it the key) goes to trusted pages only.
  if (is_trusted_page(*window.app, current_uri(window.view))) bind_page(window);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  gtk_widget_destroy(GTK_WIDGET(window.window));
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Notifications are always granted; the microphone (not the camera) serves
  // voice input and the clipboard the page's paste handling.
  bool microphone = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
                    webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                    !webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) || microphone ||
      WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  ShellApp& app = *window->app;
  std::string label = window->label;
  if (window->drag_leave_source) g_source_remove(window->drag_leave_source);
  // The view goes after this handler; it must not call back into the record.
  if (window->view) g_signal_handlers_disconnect_by_data(window->view, window);
  window->window = nullptr;
  window->view = nullptr;
  report_run_event(app, {RunEventKind::window_event, label});
  // Destroyed last: the entry owns the record the signal handlers point at.
  auto found = app.windows.find(label);
  if (found != app.windows.end()) {
    std::unique_ptr<ShellWindow> gone = std::move(found->second);
    app.windows.erase(found);
    if (gone->content) g_object_unref(gone->content);
  }
  if (app.windows.empty()) request_exit(app);
}

// ---- File drops: native file drags are the shell's, not the page's ----

GtkTargetList* uri_list_targets() {
  static GtkTargetList* targets = [] {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(list, 0);
    return list;
  }();
  return targets;
}

bool carries_files(GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_dest_find_target(widget, context, uri_list_targets()) != GDK_NONE;
}

nlohmann::json drop_position(int x, int y) { return {{"x", x}, {"y", y}}; }

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  if (!carries_files(widget, context)) return FALSE;
  auto& window = *static_cast<ShellWindow*>(data);
  if (window.drag_leave_source) {
    g_source_remove(window.drag_leave_source);
    window.drag_leave_source = 0;
  }
  if (!window.drag_inside) {
    window.drag_inside = true;
    nlohmann::json payload = {{"paths", nlohmann::json::array()}, {"position", drop_position(x, y)}};
    emit_shell_event(window, "orvex://drag-enter", payload.dump());
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean emit_drag_leave(gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  window.drag_leave_source = 0;
  if (window.drag_inside) {
    window.drag_inside = false;
    emit_shell_event(window, "orvex://drag-leave", "null");
  }
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  if (!window.drag_inside || !carries_files(widget, context)) return;
  // GTK sends a leave just before every drop; wait a moment to tell them apart.
  if (!window.drag_leave_source) window.drag_leave_source = g_timeout_add(50, emit_drag_leave, &window);
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer) {
  GdkAtom target = gtk_drag_dest_find_target(widget, context, uri_list_targets());
  if (target == GDK_NONE) return FALSE;
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, int x, int y, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  gchar** uris = selection ? gtk_selection_data_get_uris(selection) : nullptr;
  if (!uris) return;  // not ours: the page's own drag and drop
  nlohmann::json paths = nlohmann::json::array();
  for (gchar** uri = uris; *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.push_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (window.drag_leave_source) {
    g_source_remove(window.drag_leave_source);
    window.drag_leave_source = 0;
  }
  window.drag_inside = false;
  nlohmann::json payload = {{"paths", paths}, {"position", drop_position(x, y)}};
  emit_shell_event(window, "orvex://drag-drop", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // Finished here, so the page does not see the drop twice and the view does
  // not navigate to the file.
  gtk_drag_finish(context, TRUE, FALSE, time);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

void set_window_icon(GtkWindow* window, const DefaultWindowIcon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < size_t(icon.width) * icon.height * 4) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                int(icon.height), int(icon.width) * 4);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

bool may_open_externally(const std::string& uri) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
    if (g_ascii_strncasecmp(uri.c_str(), scheme.data(), scheme.size()) == 0) return true;
  return false;
}

bool is_trusted_page(const ShellApp& app, const std::string& url) { return is_local_page(url, app.companion_port); }

bool may_show_in_window(const ShellWindow& window, const std::string& url) {
  if (url == "about:blank" || url == window.home_url) return true;
  if (is_trusted_page(*window.app, url)) return true;
  // Downloads the page makes of its own data.
  constexpr std::string_view blob = "blob:";
  return url.rfind(blob, 0) == 0 && is_trusted_page(*window.app, url.substr(blob.size()));
}

void load_window(ShellApp& app, const std::string& label, const std::string& url) {
  ShellWindow* window = find_window(app, label);
  if (!window || !window->view) return;
  window->home_url = url;
  webkit_web_view_load_uri(window->view, url.c_str());
}

void open_externally(const std::string& uri) {
  if (!may_open_externally(uri)) return;
  // The program that opens it is the user's, not a process of our engine.
  GAppLaunchContext* launch = g_app_launch_context_new();
  for (const std::string& name : own_environment_names()) g_app_launch_context_unsetenv(launch, name.c_str());
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), launch, &error)) g_clear_error(&error);
  g_object_unref(launch);
}

void present_window(ShellWindow& window) {
  if (!window.window) return;
  gtk_widget_show(GTK_WIDGET(window.window));
  gtk_window_deiconify(window.window);
  gtk_window_present(window.window);
}

Result<ShellWindow*> open_window(ShellApp& app, const WindowOptions& options, WebKitWebView* related) {
  if (app.windows.count(options.label)) return Error{"a window with the label `" + options.label + "` already exists"};
  auto record = std::make_unique<ShellWindow>();
  ShellWindow& window = *record;
  window.app = &app;
  window.label = options.label;
  window.home_url = options.url;
  window.token = random_key();
  window.content = webkit_user_content_manager_new();
  install_page_bridge(window);

  auto* view = static_cast<GObject*>(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         window.content, "is-controlled-by-automation", app.automation, nullptr)
                          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                         "user-content-manager", window.content, "is-controlled-by-automation",
                                         app.automation, nullptr));
  window.view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(window.view);
  g_object_set(settings, "javascript-can-access-clipboard", TRUE, "javascript-can-open-windows-automatically", TRUE,
               "enable-media-stream", TRUE, "enable-developer-extras", app.automation, nullptr);

  window.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window.window, options.title.c_str());
  set_window_icon(window.window, app.context.default_window_icon);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  int menu_height = 0;
  if (app.menu) {
    GtkWidget* bar = build_menu_bar(window, *app.menu);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    gtk_widget_get_preferred_height(bar, nullptr, &menu_height);
  }
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(window.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window.window), box);
  // Sizes are the page's (inner) sizes; the menu bar comes on top.
  gtk_window_set_default_size(window.window, options.width, options.height + menu_height);
  if (options.min_width > 0 || options.min_height > 0) {
    // GTK keeps the window at least this large itself, with or without a
    // window manager that honours the hints below.
    gtk_widget_set_size_request(GTK_WIDGET(window.view), options.min_width, options.min_height);
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height + menu_height;
    gtk_window_set_geometry_hints(window.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.view, "create", G_CALLBACK(on_create), &window);
  g_signal_connect(window.view, "close", G_CALLBACK(on_view_close), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.view, "permission-request", G_CALLBACK(on_permission_request), &window);
  g_signal_connect(window.view, "drag-motion", G_CALLBACK(on_drag_motion), &window);
  g_signal_connect(window.view, "drag-leave", G_CALLBACK(on_drag_leave), &window);
  g_signal_connect(window.view, "drag-drop", G_CALLBACK(on_drag_drop), &window);
  g_signal_connect(window.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &window);
  g_signal_connect(window.window, "destroy", G_CALLBACK(on_window_destroy), &window);

  if (!related && !options.url.empty()) webkit_web_view_load_uri(window.view, options.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window.window));
  gtk_widget_grab_focus(GTK_WIDGET(window.view));
  app.windows.emplace(options.label, std::move(record));
  return &window;
}

Status create_window(ShellApp& app, const WindowOptions& options) {
  auto opened = open_window(app, options, nullptr);
  if (!opened.ok()) return Error{opened.error()};
  return success();
}

Status set_app_menu(ShellApp& app, const AppMenu& menu) {
  for (const Submenu& submenu : menu)
    if (submenu.caption.empty()) return Error{"a submenu needs a caption"};
  app.menu = menu;
  return success();
}

}  // namespace orvex
