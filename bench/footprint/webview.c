// The web engine's floor: a window with nothing in it but a web view of the
// same engine, with the app's cache model, showing a page of one box. What it
// costs is what the app cannot go below while it draws in this engine.
// `webview [WIDTH HEIGHT [URI]]` opens it at the app's window size (400x300
// when none is given), showing the page at URI instead when one is given.
//
// The page behaves like a terminal running the key toggler: at load it shows
// a box of the probe's colour (the "prompt"); Return hides it (the toggler
// starting), and from then on every key toggles a second box, which the
// latency probe watches.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><body style='margin:0;background:#000'>"
    "<div id='prompt' style='position:absolute;left:8px;top:8px;width:40px;height:16px;background:#ff00ff'></div>"
    "<div id='cells' style='position:absolute;left:24px;top:40px;width:64px;height:16px;background:#000'></div>"
    "<script>"
    "let armed = false, on = false;"
    "addEventListener('keydown', (e) => {"
    "  if (!armed) {"
    "    if (e.key === 'Enter') { armed = true; document.getElementById('prompt').style.display = 'none'; }"
    "    return;"
    "  }"
    "  on = !on;"
    "  document.getElementById('cells').style.background = on ? '#ff00ff' : '#000';"
    "});"
    "</script></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "web view");
  int width = argc > 2 ? atoi(argv[1]) : 0, height = argc > 2 ? atoi(argv[2]) : 0;
  gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : 400, height > 0 ? height : 300);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (argc > 3)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[3]);
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
