// The application menu as a GtkMenuBar on top of each window. Accelerators
// are shown beside the items but never bound: GTK would handle them before
// the web view, and Ctrl+C, Ctrl+V, Ctrl+A, Ctrl+H and Ctrl+M belong to the
// terminals in the page.
#include "shell_internal.h"

namespace orvex {

namespace {

// How one menu role looks on Linux. A key of 0 means the item shows no shortcut, and an
// unavailable role is drawn greyed out with no handler behind it.
struct RoleForm {
  const char* caption;  // "_" marks the access key
  guint key;
  GdkModifierType modifiers;
  bool available;  // false: no Linux form, shown disabled
};

// Maps each role to its fixed form. The switch has no default on purpose of coverage: a role added
// to the enum needs its own case here, or it falls through to the empty, disabled form at the end.
RoleForm form_of(MenuRole role) {
  switch (role) {
    case MenuRole::about: return {"About", 0, GdkModifierType(0), true};
    case MenuRole::services: return {"Services", 0, GdkModifierType(0), false};
    case MenuRole::hide: return {"_Hide", GDK_KEY_h, GDK_CONTROL_MASK, true};
    case MenuRole::hide_others:
      return {"Hide Others", GDK_KEY_h, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK), false};
    case MenuRole::show_all: return {"Show All", 0, GdkModifierType(0), false};
    case MenuRole::quit: return {"_Exit", 0, GdkModifierType(0), true};
    case MenuRole::copy: return {"_Copy", GDK_KEY_c, GDK_CONTROL_MASK, true};
    case MenuRole::paste: return {"_Paste", GDK_KEY_v, GDK_CONTROL_MASK, true};
    case MenuRole::select_all: return {"Select _All", GDK_KEY_a, GDK_CONTROL_MASK, true};
    case MenuRole::toggle_full_screen: return {"Toggle Full Screen", 0, GdkModifierType(0), true};
    case MenuRole::minimize: return {"_Minimize", GDK_KEY_m, GDK_CONTROL_MASK, true};
    case MenuRole::maximize: return {"Ma_ximize", 0, GdkModifierType(0), true};
    case MenuRole::close_window: return {"Close", GDK_KEY_F4, GDK_MOD1_MASK, true};
    case MenuRole::separator: break;
  }
  // Reached for the separator, which build_item turns into its own widget before asking for a
  // form.
  return {"", 0, GdkModifierType(0), false};
}

// What a click needs to know. One is allocated per enabled item and belongs to that item's signal
// connection; the window is only pointed to, so it has to outlive the menu.
struct ItemAction {
  ShellWindow* window;
  MenuRole role;
};

// Shows the dialog without a nested main loop: the call returns at once, and the response signal
// later destroys the dialog.
void show_about(ShellWindow& window) {
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog),
                                    std::string(window.app->context.config.product_name).c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), window.window);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void on_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  ShellWindow& window = *action->window;
  // With no native window left, the branches below would hand GTK a null pointer, so a late click
  // does nothing.
  if (!window.window) return;
  switch (action->role) {
    case MenuRole::about: show_about(window); break;
    case MenuRole::hide: gtk_widget_hide(GTK_WIDGET(window.window)); break;
    case MenuRole::quit: request_exit(*window.app); break;
    case MenuRole::copy: webkit_web_view_execute_editing_command(window.view, WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuRole::paste: webkit_web_view_execute_editing_command(window.view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuRole::select_all:
      webkit_web_view_execute_editing_command(window.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case MenuRole::toggle_full_screen: {
      // Asked of the window itself: the window manager or the user may have
      // left full screen without this menu.
      GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.window));
      // Before the window is realized there is no GdkWindow; that counts as not full screen, so
      // the click asks for full screen.
      bool full = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full) {
        gtk_window_unfullscreen(window.window);
      } else {
        gtk_window_fullscreen(window.window);
      }
      break;
    }
    case MenuRole::minimize: gtk_window_iconify(window.window); break;
    case MenuRole::maximize:
      if (gtk_window_is_maximized(window.window)) {
        gtk_window_unmaximize(window.window);
      } else {
        gtk_window_maximize(window.window);
      }
      break;
    // Asks for closing the way the title bar button does, so close handlers still run and may
    // refuse.
    case MenuRole::close_window: gtk_window_close(window.window); break;
    // Roles with no Linux form land here; build_item never connects them to this handler.
    default: break;
  }
}

// GLib calls this when the connection goes away, normally with the widget, which is what ends the
// life of the ItemAction.
void free_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

GtkWidget* build_item(ShellWindow& window, const MenuItem& item) {
  if (item.role == MenuRole::separator) return gtk_separator_menu_item_new();
  RoleForm form = form_of(item.role);
  // The built-in captions use an underscore for the access key, while a caption from the menu
  // description is taken literally: "a_b" keeps its underscore on screen.
  GtkWidget* widget = item.caption.empty() ? gtk_menu_item_new_with_mnemonic(form.caption)
                                           : gtk_menu_item_new_with_label(item.caption.c_str());
  if (form.key != 0) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
    // Sets only the text drawn beside the caption, for example Ctrl+M for minimize; no accelerator
    // group is involved. The type check covers an item whose child is some other widget.
    if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), form.key, form.modifiers);
  }
  gtk_widget_set_sensitive(widget, form.available);
  if (form.available) {
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemAction{&window, item.role},
                          free_action, GConnectFlags(0));
  }
  return widget;
}

}  // namespace

// Builds the bar in the order of the description, one top-level item per submenu. The result has
// no parent yet, so the caller has to place it in a container.
GtkWidget* build_menu_bar(ShellWindow& window, const AppMenu& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.caption.c_str());
    GtkWidget* items = gtk_menu_new();
    for (const MenuItem& item : submenu.items) gtk_menu_shell_append(GTK_MENU_SHELL(items), build_item(window, item));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace orvex
