#include "tray_indicator.h"

#if __has_include(<libayatana-appindicator/app-indicator.h>)
#define ORVEX_HAVE_APPINDICATOR 1
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <memory>
#include <string>

namespace orvex {

#ifdef ORVEX_HAVE_APPINDICATOR

namespace {

// Everything GTK about the indicator; touched on the toolkit's thread only.
struct Indicator {
  AppIndicator* indicator = nullptr;
  std::function<void(const std::string& id)> on_menu_event;
  std::function<void()> on_quit;
};

struct ItemAction {
  std::shared_ptr<Indicator> owner;
  TrayMenuEntry::Kind kind;
  std::string id;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  if (action->kind == TrayMenuEntry::Kind::quit) {
    if (action->owner->on_quit) action->owner->on_quit();
  } else if (action->owner->on_menu_event) {
    action->owner->on_menu_event(action->id);
  }
}

void free_item_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

// "CmdOrCtrl+R" and the like, shown beside the item; an accelerator that
// cannot be read leaves the item without one. The accelerator group belongs to
// the menu alone (no window), so it never takes keys from the terminal.
void show_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& text) {
  guint modifiers = 0;
  std::string rest = text;
  for (;;) {
    size_t plus = rest.find('+');
    if (plus == std::string::npos || plus + 1 == rest.size()) break;
    std::string part = rest.substr(0, plus);
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      modifiers |= GDK_CONTROL_MASK;
    } else if (part == "Shift") {
      modifiers |= GDK_SHIFT_MASK;
    } else if (part == "Alt" || part == "Option") {
      modifiers |= GDK_MOD1_MASK;
    } else {
      return;
    }
    rest = rest.substr(plus + 1);
  }
  guint key = rest.size() == 1 ? gdk_unicode_to_keyval(g_ascii_tolower(rest[0])) : gdk_keyval_from_name(rest.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return;
  gtk_widget_add_accelerator(item, "activate", group, key, GdkModifierType(modifiers), GTK_ACCEL_VISIBLE);
}

GtkWidget* render_menu(const std::shared_ptr<Indicator>& owner, const TrayMenuModel& model) {
  GtkWidget* menu = gtk_menu_new();
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  // The menu lets go of its group while it is torn down, before its items drop
  // their accelerators; the group must outlive them, so the menu's own data
  // holds the last reference until the menu is finalized.
  g_object_set_data_full(G_OBJECT(menu), "orvex-accelerators", accelerators, g_object_unref);
  for (const TrayMenuEntry& entry : model) {
    GtkWidget* item = nullptr;
    if (entry.kind == TrayMenuEntry::Kind::separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      if (entry.accelerator) show_accelerator(item, accelerators, *entry.accelerator);
      auto* action = new ItemAction{owner, entry.kind, entry.id};
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activated), action, free_item_action,
                            GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// The icon as a PNG file under the user's runtime directory, written once per
// run and named by its absolute path. An icon theme folder would also serve,
// but the library's fallback for desktops without a tray host reads past the
// end of the theme search path when one is set, and crashes.
std::string write_icon_file(const TrayIndicatorSpec& spec) {
  if (spec.icon_rgba.empty() || spec.icon_rgba.size() < size_t(spec.icon_width) * spec.icon_height * 4) return {};
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string base = runtime && *runtime ? runtime : g_get_user_runtime_dir();
  const std::string folder = base + "/orvexline";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
  const std::string path = folder + "/com.orvexline.terminal-tray.png";
  // The pixel bytes are read-only data; the pixbuf only reads them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(const_cast<guchar*>(spec.icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                               int(spec.icon_width), int(spec.icon_height),
                                               int(spec.icon_width * 4), nullptr, nullptr);
  if (!pixbuf) return {};
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    if (error) g_error_free(error);
    return {};
  }
  return path;
}

void build_on_main(const std::shared_ptr<Indicator>& owner, const TrayIndicatorSpec& spec) {
  std::string icon_file = write_icon_file(spec);
  owner->indicator = app_indicator_new(spec.id.c_str(), icon_file.empty() ? "utilities-terminal" : icon_file.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(owner->indicator, spec.tooltip.c_str());
  app_indicator_set_label(owner->indicator, spec.title.c_str(), spec.title.c_str());
  app_indicator_set_menu(owner->indicator, GTK_MENU(render_menu(owner, spec.menu)));
  app_indicator_set_status(owner->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

}  // namespace

Result<TrayIconHandle> create_tray_indicator(TrayIndicatorSpec spec) {
  if (!spec.run_on_main) return fail("tray needs the toolkit's thread");
  auto owner = std::make_shared<Indicator>();
  owner->on_menu_event = std::move(spec.on_menu_event);
  owner->on_quit = std::move(spec.on_quit);
  auto run_on_main = spec.run_on_main;
  // The toolkit's queue runs posted work in order, so later title and menu
  // changes always land on the built indicator.
  run_on_main([owner, spec = std::move(spec)] { build_on_main(owner, spec); });

  TrayIconHandle handle;
  handle.set_title = [owner, run_on_main](const std::string& title) -> Status {
    run_on_main([owner, title] {
      if (owner->indicator) app_indicator_set_label(owner->indicator, title.c_str(), title.c_str());
    });
    return success();
  };
  handle.set_menu = [owner, run_on_main](const TrayMenuModel& menu) -> Status {
    run_on_main([owner, menu] {
      // The indicator takes the new menu and lets go of the old one.
      if (owner->indicator) app_indicator_set_menu(owner->indicator, GTK_MENU(render_menu(owner, menu)));
    });
    return success();
  };
  return handle;
}

#else

Result<TrayIconHandle> create_tray_indicator(TrayIndicatorSpec) {
  return fail("this build has no tray (libayatana-appindicator missing)");
}

#endif

}  // namespace orvex
