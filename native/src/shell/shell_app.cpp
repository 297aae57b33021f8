// The application: toolkit start, web context, run loop with its events,
// thread-safe event queue, signals and the exit path.
#include <dlfcn.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <utility>

#include "common/own_environment.h"
#include "common/thread_start.h"
#include "scheme_rules.h"
#include "shell_internal.h"

namespace orvex {

// 32 random bytes as hex from the kernel's generator.
std::string random_key() {
  unsigned char bytes[32] = {};
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  if (!urandom) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 15]);
  }
  return key;
}

namespace {

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void drain_events(ShellApp& app) {
  std::deque<QueuedEvent> batch;
  {
    std::lock_guard lock(app.events_mutex);
    batch.swap(app.pending_events);
    app.drain_scheduled = false;
  }
  for (auto& queued : batch) deliver_event(app, queued.name, queued.payload.get());
}

void queue_event(ShellApp& app, const std::string& event, const std::string& payload_json) {
  VariantRef payload = payload_value(payload_json);
  if (!payload) return;
  bool schedule = false;
  {
    std::lock_guard lock(app.events_mutex);
    app.pending_events.push_back({event, std::move(payload)});
    schedule = !app.drain_scheduled;
    app.drain_scheduled = true;
  }
  if (schedule) post_to_main([&app] { drain_events(app); });
}

// The application whose loop runs; the signal sources reach it through this.
ShellApp* g_running_app = nullptr;
// The exit event goes out once, however the run ends.
bool g_exit_reported = false;

gboolean on_exit_signal(gpointer) {
  // Sources dispatch only inside the loop, so the application exists by then.
  if (g_running_app) request_exit(*g_running_app);
  return G_SOURCE_CONTINUE;
}

// The X server went away (the session ended, the display was killed). The
// toolkit's own handler ends the process at once, without the exit path, so
// the companion server and the lock file would stay behind.
int on_display_lost(void*) {
  if (g_running_app && !g_exit_reported) {
    g_exit_reported = true;
    report_run_event(*g_running_app, {RunEventKind::exit, {}});
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(1);
}

// Xlib is loaded with the toolkit but not linked here; its handler is set by name.
void catch_display_loss() {
  using IoErrorHandler = int (*)(void*);
  using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
  if (auto set = reinterpret_cast<SetIoErrorHandler>(dlsym(RTLD_DEFAULT, "XSetIOErrorHandler"))) set(on_display_lost);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  // The driver's first browsing context is the main window; further ones
  // become windows of their own.
  static bool main_given = false;
  if (!main_given) {
    if (ShellWindow* main = find_window(app, "main")) {
      main_given = true;
      return main->view;
    }
  }
  WindowOptions options{"popup-" + std::to_string(++app.popup_count), "about:blank", "OrvexLine", 800, 600, 0, 0};
  auto opened = open_window(app, options, nullptr);
  return opened.ok() ? opened.value()->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(app.context.config.product_name).c_str());
  webkit_application_info_set_version(info, guint64(app.context.package.version.major),
                                      guint64(app.context.package.version.minor),
                                      guint64(app.context.package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), &app);
}

void set_trusted_companion(ShellApp& app, uint16_t port) {
  app.companion_port = port;
  app.trusted_origins = {std::string(kAssetOrigin)};
  if (port != 0) app.trusted_origins.push_back("http://127.0.0.1:" + std::to_string(port));
}

struct CookieJob {
  std::function<void()> then;
};

void on_cookie_added(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieJob> job(static_cast<CookieJob*>(data));
  GError* error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error)) {
    std::fprintf(stderr, "the companion server's cookie could not be set: %s\n", error ? error->message : "");
    g_clear_error(&error);
  }
  if (job->then) job->then();
}

gboolean run_setup(gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  if (app.builder.setup) {
    Status done = app.builder.setup(app);
    if (!done.ok()) shell_fatal(app, "Failed to setup app: " + done.error());
  }
  report_run_event(app, {RunEventKind::ready, {}});
  // A set-up that opened no window leaves nothing to run for.
  if (app.windows.empty()) request_exit(app);
  return G_SOURCE_REMOVE;
}

}  // namespace

void CommandThread::post(std::function<void()> work) {
  std::unique_lock lock(mutex);
  queue.push_back(std::move(work));
  if (!started) {
    started = true;
    start_thread("orvex-commands", [this] {
      for (;;) {
        std::function<void()> next;
        {
          std::unique_lock inner(mutex);
          wake.wait(inner, [this] { return !queue.empty(); });
          next = std::move(queue.front());
          queue.pop_front();
        }
        next();
      }
    }).detach();
  }
  lock.unlock();
  wake.notify_one();
}

void post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

void report_run_event(ShellApp& app, RunEvent event) {
  if (app.on_event) app.on_event(event);
}

void request_exit(ShellApp& app) {
  if (app.quitting) return;
  app.quitting = true;
  report_run_event(app, {RunEventKind::exit_requested, {}});
  if (app.loop_running) gtk_main_quit();
}

void shell_fatal(ShellApp& app, const std::string& message) {
  if (app.builder.fatal) app.builder.fatal(message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

ShellWindow* find_window(ShellApp& app, const std::string& label) {
  auto found = app.windows.find(label);
  return found == app.windows.end() ? nullptr : found->second.get();
}

ShellBuilder default_shell_builder() { return ShellBuilder{}; }

void catch_exit_signals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  // Taken from here on; a signal that comes before the loop runs is kept and
  // ends the application as soon as the loop starts.
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal_number, on_exit_signal, nullptr);
}

const AppHandle& app_handle(const ShellApp& app) { return app.handle; }

namespace {

// Stores the secret as the cookie of http://127.0.0.1:<port>; `then` runs
// when it is stored (also when storing failed).
void set_companion_cookie(ShellApp& app, uint16_t port, const std::string& secret, std::function<void()> then) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(app.web_context);
  WebKitCookieManager* cookies = data ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
  if (!cookies || port == 0 || secret.empty()) {
    if (then) then();
    return;
  }
  // Cookies name no port: the one of the server before is replaced, so no
  // other server on the machine ever sees the current secret from this view.
  SoupCookie* cookie = soup_cookie_new("orvex_token", secret.c_str(), "127.0.0.1", "/", -1);
  soup_cookie_set_http_only(cookie, TRUE);
  soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
  webkit_cookie_manager_add_cookie(cookies, cookie, nullptr, on_cookie_added, new CookieJob{std::move(then)});
  soup_cookie_free(cookie);
}

// Windows that are being emptied before the new cookie is set; `then` runs
// once the last one shows a blank page.
struct Blanking {
  ShellApp* app;
  uint16_t port;
  std::string secret;
  std::function<void()> then;
  int pending = 0;
};

struct BlankWait {
  std::shared_ptr<Blanking> blanking;
  gulong handler = 0;
};

void blanked(const std::shared_ptr<Blanking>& blanking) {
  if (--blanking->pending > 0) return;
  set_companion_cookie(*blanking->app, blanking->port, blanking->secret, std::move(blanking->then));
}

void on_blank_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* wait = static_cast<BlankWait*>(data);
  g_signal_handler_disconnect(view, wait->handler);
  auto blanking = std::move(wait->blanking);
  delete wait;
  blanked(blanking);
}

}  // namespace

void trust_companion(ShellApp& app, uint16_t port, const std::string& secret, std::function<void()> then) {
  // The old origin loses the bridge at once.
  set_trusted_companion(app, port);
  for (auto& [label, window] : app.windows) reinstall_page_scripts(*window);
  // Cookies name no port: a page of the old origin still open would carry the
  // new secret to whatever now answers on the old port. Every window shows a
  // blank page before the new cookie exists.
  auto blanking = std::make_shared<Blanking>(Blanking{&app, port, secret, std::move(then), 1});
  for (auto& [label, window] : app.windows) {
    if (!window->view) continue;
    ++blanking->pending;
    auto* wait = new BlankWait{blanking, 0};
    wait->handler = g_signal_connect(window->view, "load-changed", G_CALLBACK(on_blank_loaded), wait);
    window->home_url = "about:blank";
    webkit_web_view_load_uri(window->view, "about:blank");
  }
  blanked(blanking);
}

// The page's script engine collects once the page has allocated this much
// since its last collection. By default it lets a page with a small heap
// allocate about 180 MB between collections while terminal output streams
// in, nearly all of it the text of messages already drawn: a 200 MB `cat`
// took the web process to 410 MB and left it 25 to 50 MB larger for seconds
// after. Collecting every 48 MB keeps it near 350 MB and 15 to 20 MB larger,
// and the `cat` is no slower. It is not a limit: a page whose live heap is
// larger simply collects more often.
constexpr const char* kScriptCollectionBytes = "50331648";

void prepare_web_engine_environment() { set_own_environment_variable("JSC_gcMaxHeapSize", kScriptCollectionBytes); }

Result<std::shared_ptr<ShellApp>> build_shell_app(ShellBuilder builder, const AppContext& context) {
  g_set_prgname(std::string(context.config.identifier).c_str());
  g_set_application_name(std::string(context.config.product_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  catch_display_loss();
  // F10 would open the menu bar; terminals need the key.
  g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", "", nullptr);

  auto app = std::make_shared<ShellApp>();
  app->builder = std::move(builder);
  app->context = context;
  app->key = random_key();
  set_trusted_companion(*app, 0);

  ShellApp* raw = app.get();
  app->handle.state = app->builder.state;
  app->handle.emit = [raw](const std::string& event, const std::string& payload) { queue_event(*raw, event, payload); };
  app->handle.run_on_main = [](std::function<void()> work) { post_to_main(std::move(work)); };
  app->handle.exit = [raw] { post_to_main([raw] { request_exit(*raw); }); };
  app->handle.show_window = [raw](const std::string& label) {
    post_to_main([raw, label] {
      if (ShellWindow* window = find_window(*raw, label)) present_window(*window);
    });
  };

  app->web_context = webkit_web_context_get_default();
  // The window shows one page of our own, loaded once: the document-viewer
  // cache model keeps no memory cache or page cache for pages it never goes
  // back to.
  webkit_web_context_set_cache_model(app->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The engine starts its network process on first need, which would be the
  // companion's cookie once the server is up; a question to the cookie store
  // starts it now, while the server is still starting.
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(app->web_context);
  if (WebKitCookieManager* cookies = data ? webkit_website_data_manager_get_cookie_manager(data) : nullptr)
    webkit_cookie_manager_get_accept_policy(cookies, nullptr, nullptr, nullptr);
  register_schemes(*app);
  const char* automation = std::getenv("ORVEX_AUTOMATION");
  app->automation = automation && std::string(automation) == "1";
  if (app->automation) {
    webkit_web_context_set_automation_allowed(app->web_context, TRUE);
    g_signal_connect(app->web_context, "automation-started", G_CALLBACK(on_automation_started), raw);
  }
  return app;
}

void run_shell_app(std::shared_ptr<ShellApp> app, std::function<void(const RunEvent&)> on_event) {
  ShellApp& shell = *app;
  shell.on_event = std::move(on_event);
  catch_exit_signals();
  g_running_app = &shell;
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, &shell, nullptr);
  shell.loop_running = true;
  if (!shell.quitting) gtk_main();
  shell.loop_running = false;
  g_exit_reported = true;
  report_run_event(shell, {RunEventKind::exit, {}});
  std::fflush(stdout);
  std::fflush(stderr);
  // Workers and readers may still block on the network or a terminal; the
  // process ends here without waiting for them.
  _exit(0);
}

}  // namespace orvex
