// The usage tray and the clipboard against the real toolkit: a private X
// display and session bus, a recording status-notifier watcher on that bus,
// and the indicator's own D-Bus item and menu read back as a tray host would.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "host/clipboard_image.h"
#include "host/tray.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// A child that dies with us (so no test run leaves it behind) and reports one
// line (display number, bus address) on a pipe.
pid_t spawn_reporting(std::vector<std::string> args, const std::string& fd_flag_prefix, std::string& line) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // The descriptor number is known only once the pipe exists. With descriptor 5 and an empty
  // prefix the argument becomes `5`; with `--print-address=` it becomes `--print-address=5`.
  for (auto& arg : args)
    if (arg == "@FD@") arg = fd_flag_prefix + std::to_string(fds[1]);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after the `prctl` call. A parent lost
    // between `fork` and that call shows up as a changed parent id, so the child leaves by itself.
    if (getppid() != parent) _exit(1);
    // Only the read end is closed here: the write end has to stay open across `execvp`, because
    // the started program reports on it.
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when the program could not be started. `_exit` skips the exit handlers and
    // buffers copied from the test process, and the closing pipe leaves `line` empty for the
    // caller.
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop would never see the end of the pipe
  // if the child died without reporting.
  close(fds[1]);
  line.clear();
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  return pid;
}

// The guard matters because `kill` gives 0 and -1 a wider meaning: the whole process group, or
// every process it may signal. Waiting reaps the child, and resetting the id makes a second call
// harmless.
void stop_child(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Runs the toolkit's loop until `done` or about five seconds passed.
bool pump_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, so the deadline is checked even when no event arrives. The
    // short sleep is taken only when nothing was dispatched, which avoids a busy loop.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// `g_idle_add` may be called from another thread, but the work runs only when the main loop is
// next pumped. The closure is moved to the heap because it outlives this call, and the callback
// deletes it after its single run.
void run_on_main(std::function<void()> work) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* task = static_cast<std::function<void()>*>(data);
        (*task)();
        delete task;
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)));
}

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Both fields stay empty until an item registers; the test polls `item_path` to learn that this
// has happened.
struct Watcher {
  std::string item_service;
  std::string item_path;
};

void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    // An item may register with an object path or with a bus name. A path such as `/a/b` says
    // nothing about the owner, so the caller's unique name serves as the service; a bus name is
    // paired with the protocol's default path instead.
    if (item[0] == '/') {
      watcher->item_service = sender;
      watcher->item_path = item;
    } else {
      watcher->item_service = item;
      watcher->item_path = "/StatusNotifierItem";
    }
  }
  // Both methods return nothing, but a reply is still due for each call; a null value stands for
  // the empty tuple.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                              GError**, gpointer) {
  // Tells the indicator that a tray host is present, although this test is the only reader.
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// Stands in for the application and records what the tray asks of it. The callbacks hold `this`,
// so the recorder must outlive each handle made from it.
struct RecordingApp {
  std::vector<std::string> emitted;
  std::vector<std::string> shown;
  int exits = 0;
  AppHandle handle() {
    AppHandle app;
    app.emit = [this](const std::string& event, const std::string&) { emitted.push_back(event); };
    app.show_window = [this](const std::string& label) { shown.push_back(label); };
    app.run_on_main = run_on_main;
    // Counting instead of leaving keeps the test process alive after the Quit row is clicked.
    app.exit = [this] { ++exits; };
    app.state = std::make_shared<StateRegistry>();
    return app;
  }
};

class DesktopSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test runs at the same time from sharing, or deleting, one
    // folder.
    runtime_dir_ = fs::temp_directory_path() / ("orvex-tray-" + std::to_string(getpid()));
    fs::create_directories(runtime_dir_);
    // Set before the tray is built, since the icon file is later expected below this folder.
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    std::string display, bus;
    xvfb_ = spawn_reporting({"Xvfb", "-displayfd", "@FD@", "-nolisten", "tcp", "-screen", "0", "320x240x24"}, "",
                            display);
    bus_ = spawn_reporting({"dbus-daemon", "--session", "--nofork", "--nopidfile", "@FD@"}, "--print-address=",
                           bus);
    // An empty line means that a helper failed to start or report. `ready_` then stays false and
    // the tests are skipped rather than failed.
    if (display.empty() || bus.empty()) return;
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    // The toolkit reads `DISPLAY` while it initialises, so both variables have to be set first.
    // The checking form returns false where `gtk_init` would end the process.
    ready_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    stop_child(bus_);
    stop_child(xvfb_);
    std::error_code ignored;
    fs::remove_all(runtime_dir_, ignored);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no virtual display or session bus (Xvfb, dbus-daemon)";
  }

  // Static because the display and bus are started once for the suite, while GoogleTest builds a
  // new fixture object for each test.
  static inline pid_t xvfb_ = -1, bus_ = -1;
  static inline bool ready_ = false;
  static inline fs::path runtime_dir_;
};

// An asynchronous call answered while the loop runs (the item lives in this
// very process, so a blocking call would wait on itself).
GVariant* call(GDBusConnection* bus, const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
  // Lives on this stack frame and is written by the callback. The call's limit of 3000 ms is below
  // the five seconds of `pump_until`, so even an unanswered call is meant to finish while this
  // still exists.
  struct Pending {
    GVariant* reply = nullptr;
    bool done = false;
  } pending;
  g_dbus_connection_call(
      bus, service.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        p->done = true;
      },
      &pending);
  pump_until([&] { return pending.done; });
  // The caller owns the reply and must unref it; it is null when the call failed or timed out.
  return pending.reply;
}

// Failures come back as readable marker text instead of an empty string, so a comparison with an
// expected empty value cannot pass by accident.
std::string item_property(GDBusConnection* bus, const Watcher& watcher, const char* name) {
  GVariant* reply = call(bus, watcher.item_service, watcher.item_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return "<no reply>";
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  // `Menu` is an object path and the other properties read here are strings;
  // `g_variant_get_string` accepts both types but not others.
  std::string value = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(boxed, nullptr)
                          : "<not a string>";
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return value;
}

struct MenuRow {
  // The id given by the menu's owner; a click has to name it, since a row's position is not part
  // of the protocol's events.
  int id = 0;
  std::string label;  // "---" for separators
  bool enabled = true;
  std::string shortcut;  // "Control+r" style, empty for none
};

std::vector<MenuRow> menu_rows(GDBusConnection* bus, const std::string& service, const std::string& path) {
  std::vector<MenuRow> rows;
  // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
  // properties.
  GVariant* reply = call(bus, service, path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return rows;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // The root is a tuple of id, properties and children, so index 2 holds the rows.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child travels inside a variant of its own and has to be unwrapped before its tuple can
    // be read.
    GVariant* child = g_variant_get_variant(boxed);
    MenuRow row;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &row.id, &props, nullptr);
    const gchar* text = nullptr;
    const gchar* type = nullptr;
    // The protocol leaves out properties that have their default value, so a row without `enabled`
    // counts as enabled, and one without `label` gets empty text.
    gboolean enabled = TRUE;
    // `&s` borrows the text from `props` without copying, so it must be copied into the row before
    // `props` is released.
    g_variant_lookup(props, "label", "&s", &text);
    g_variant_lookup(props, "enabled", "b", &enabled);
    bool separator = g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0;
    row.label = separator ? "---" : text ? text : "";
    row.enabled = enabled;
    // The value is a list of key combinations, each a list of parts: `[["Control", "r"]]` becomes
    // `Control+r`.
    if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
      for (gsize k = 0; k < g_variant_n_children(keys); ++k) {
        GVariant* combo = g_variant_get_child_value(keys, k);
        for (gsize j = 0; j < g_variant_n_children(combo); ++j) {
          GVariant* part = g_variant_get_child_value(combo, j);
          if (!row.shortcut.empty()) row.shortcut += "+";
          row.shortcut += g_variant_get_string(part, nullptr);
          g_variant_unref(part);
        }
        g_variant_unref(combo);
      }
      g_variant_unref(keys);
    }
    rows.push_back(row);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return rows;
}

std::vector<std::string> labels(const std::vector<MenuRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.label);
  return out;
}

TEST_F(DesktopSession, TrayShowsTitleTooltipIconAndMenuAndAnswersClicks) {
  // A connection of its own gives the watcher a unique bus name apart from the indicator's, so the
  // two talk through the bus although they share a process. The message-bus flag is needed to be
  // given that name.
  GDBusConnection* host = g_dbus_connection_new_for_address_sync(
      getenv("DBUS_SESSION_BUS_ADDRESS"),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  Watcher watcher;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_property, nullptr, {}};
  g_dbus_connection_register_object(host, "/StatusNotifierWatcher", node->interfaces[0], &vtable, &watcher, nullptr,
                                    nullptr);
  bool owned = false;
  g_bus_own_name_on_connection(
      host, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned,
      nullptr);
  // The name has to be owned before the tray is built, so that the indicator finds a watcher to
  // register with.
  ASSERT_TRUE(pump_until([&] { return owned; }));

  RecordingApp recorder;
  AppHandle app = recorder.handle();
  TrayState state;
  build_usage_tray(app, state);
  ASSERT_TRUE(state.icon.has_value());
  // Registration arrives as a D-Bus call, which is handled only while the loop runs.
  ASSERT_TRUE(pump_until([&] { return !watcher.item_path.empty(); })) << "the indicator never registered";

  EXPECT_EQ(item_property(host, watcher, "Title"), "OrvexLine \u2014 AI usage");
  EXPECT_EQ(item_property(host, watcher, "XAyatanaLabel"), "AI Usage");
  std::string icon_file = item_property(host, watcher, "IconName");
  EXPECT_EQ(icon_file, (runtime_dir_ / "orvexline" / "com.orvexline.terminal-tray.png").string());
  // The icon name is already an absolute file path, so no theme folder is needed.
  EXPECT_EQ(item_property(host, watcher, "IconThemePath"), "");
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(icon_file.c_str(), nullptr);
  ASSERT_NE(icon, nullptr) << icon_file;
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  g_object_unref(icon);

  std::string menu_path = item_property(host, watcher, "Menu");
  auto rows = menu_rows(host, watcher.item_service, menu_path);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"Refresh now", "Show OrvexLine", "Usage settings\u2026", "---",
                                                    "Quit OrvexLine"}));

  TrayProvider claude;
  claude.id = "claude";
  claude.label = "Claude";
  claude.enabled = true;
  // The fraction is dropped in the tray label: 42.4 must appear as 42%.
  claude.top_pct = 42.4;
  // The two buckets cover both forms of a row: a filled dot with a reset text at 93, and an empty
  // dot without one at 1.
  claude.buckets = {{"5h", 93.0, std::string("in 2h")}, {"gpt_5", 1.0, std::nullopt}};
  ASSERT_TRUE(tray_update(state, {claude}).ok());
  EXPECT_TRUE(pump_until([&] { return item_property(host, watcher, "XAyatanaLabel") == "CL 42%"; }));
  std::vector<MenuRow> updated;
  // The menu is read again until the update has arrived. One header, two buckets and one further
  // row go in front of the original five, 1 + 2 + 1 + 5 = 9, so Refresh moves to index 4 and Quit
  // to index 8.
  EXPECT_TRUE(pump_until([&] {
    updated = menu_rows(host, watcher.item_service, item_property(host, watcher, "Menu"));
    return updated.size() == 9;
  }));
  ASSERT_EQ(updated.size(), 9u);
  EXPECT_EQ(updated[0].label, "Claude");
  EXPECT_FALSE(updated[0].enabled);
  EXPECT_EQ(updated[1].label, "  \u25cf 5h \u2014 93%  \u00b7  resets in 2h");
  EXPECT_FALSE(updated[1].enabled);
  // The menu protocol marks mnemonics with "_", so a literal one travels doubled.
  EXPECT_EQ(updated[2].label, "  \u25cb gpt__5 \u2014 1%");
  EXPECT_TRUE(updated[4].enabled);
  EXPECT_EQ(updated[4].shortcut, "Control+r");
  EXPECT_EQ(updated[5].shortcut, "");

  // The event carries the row's id, its kind, an unused value and a timestamp of 0. Waiting for
  // the reply keeps successive clicks in order.
  auto click = [&](const MenuRow& row) {
    GVariant* reply = call(host, watcher.item_service, item_property(host, watcher, "Menu"),
                           "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  };
  click(updated[4]);  // Refresh now
  click(updated[6]);  // Usage settings…
  click(updated[5]);  // Show OrvexLine
  EXPECT_TRUE(pump_until([&] { return recorder.emitted.size() == 2 && recorder.shown.size() == 1; }));
  EXPECT_EQ(recorder.emitted, (std::vector<std::string>{"cu-tray-refresh", "cu-tray-open-settings"}));
  EXPECT_EQ(recorder.shown, std::vector<std::string>{"main"});
  // Clicked before Quit on purpose: by the time the exit is counted, this click has been delivered
  // too, so the unchanged count of two events shows that it did nothing.
  click(updated[0]);  // a header: display only
  click(updated[8]);  // Quit OrvexLine
  EXPECT_TRUE(pump_until([&] { return recorder.exits == 1; }));
  EXPECT_EQ(recorder.emitted.size(), 2u);

  g_dbus_node_info_unref(node);
  g_object_unref(host);
}

TEST_F(DesktopSession, ClipboardImageIsReadAsRgbaAndTextIsNoImage) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The read starts on a second thread, as a command would, and posts its toolkit work through
  // `run_on_main`. This thread has to pump the loop meanwhile, or that work would never run.
  auto read_from_command_thread = [] {
    std::optional<ClipboardImage> image;
    bool done = false;
    std::thread command([&] {
      image = read_clipboard_image(run_on_main);
      done = true;
    });
    pump_until([&] { return done; });
    command.join();
    return image;
  };

  gtk_clipboard_set_text(clipboard, "just text", -1);
  EXPECT_FALSE(read_from_command_thread().has_value());

  // 2 x 1, without alpha: red and blue; rows padded by the pixbuf.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 1);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // The six bytes fill the two pixels of the only row, so the row padding never comes into play in
  // this copy.
  const guchar rgb[] = {255, 0, 0, 0, 0, 255};
  std::copy(std::begin(rgb), std::end(rgb), pixels);
  gtk_clipboard_set_image(clipboard, pixbuf);
  // The clipboard holds its own reference, so the test can give up its one here.
  g_object_unref(pixbuf);
  auto image = read_from_command_thread();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  // Two pixels of four bytes make eight; the source has no alpha, so each pixel gains a fully
  // opaque 255.
  EXPECT_EQ(image->rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));

  auto reply = clipboard_image_png_base64(image);
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(reply.value().has_value());
  EXPECT_EQ(reply.value()->rfind("iVBORw0KGgo", 0), 0u);  // the PNG signature in Base64
}

}  // namespace
}  // namespace orvex
