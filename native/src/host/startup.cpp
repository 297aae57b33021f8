#include "host/startup.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <source_location>

#include "app_context.h"
#include "host/app_setup.h"
#include "asset_table.h"
#include "common/thread_start.h"
#include "host/crash_log.h"
#include "host/dispatcher.h"
#include "host/instance_lock.h"
#include "pty_manager/pty_manager.h"
#include "host/tray.h"

namespace orvex {

namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// The companion server, for the exit path when a library ends the process
// through exit(), which runs the atexit handlers, and when start-up fails.
// (A display that goes away is the shell's: it delivers the exit event itself.)
std::shared_ptr<Sidecar> g_sidecar_at_exit;
std::atomic<bool> g_exit_path_done{false};

void exit_path(Sidecar& sidecar) {
  if (g_exit_path_done.exchange(true)) return;
  stop_sidecar(sidecar);
  release_instance_lock();
}

void exit_path_at_exit() {
  if (g_sidecar_at_exit) {
    exit_path(*g_sidecar_at_exit);
  } else if (!g_exit_path_done.exchange(true)) {
    release_instance_lock();
  }
}

// Records the fault in the crash log (and on standard error) and ends the
// process; the lock and the companion server go with it, as on any exit the
// program controls (no display, say).
[[noreturn]] void fatal(const std::string& message, std::source_location where = std::source_location::current()) {
  crash_log_hook(Fault{where.file_name(), where.line(), where.column(), message});
  exit_path_at_exit();
  std::_Exit(101);
}

struct ContextJob {
  std::optional<AppContext> context;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  with_alternate_signal_stack(
      [job] { run_guarded("app context", [job] { job->context = app_context(embedded_asset_table()); }); });
  return nullptr;
}

// The application context is built on a thread of its own with a large stack.
AppContext build_app_context() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  ContextJob job;
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "error: creating the generated application context failed\n");
    std::fflush(stderr);
    exit_path_at_exit();
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

void handle_run_event(const RunEvent& event, Sidecar& sidecar) {
  if (event.kind != RunEventKind::exit) return;
  exit_path(sidecar);
}

int run() {
  prepare_web_engine_environment();
  // A closed pipe (a companion or a reader gone) must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  install_crash_handler();
  if (acquire_instance_lock()) return 0;
  // From here on the lock file and the companion server must be cleaned up
  // however the process is asked to end.
  catch_exit_signals();

  auto pty_manager = std::make_shared<PtyManager>();
  auto tray = std::make_shared<TrayState>();
  auto sidecar = std::make_shared<Sidecar>();
  g_sidecar_at_exit = sidecar;
  std::atexit(exit_path_at_exit);
  // The companion server starts while the toolkit, the window and its web
  // engine come up, each of which takes a good part of a second; the window
  // loads the server's page once the server answers.
  auto starting = std::make_shared<std::thread>(start_thread("companion-start", [sidecar] { start_sidecar(*sidecar); }));

  ShellBuilder builder = default_shell_builder();
  builder.state->manage(pty_manager);
  builder.state->manage(tray);
  builder.state->manage(sidecar);
  builder.plugins = {ShellPlugin::shell_open, ShellPlugin::clipboard, ShellPlugin::notification};
  builder.setup = [tray, sidecar, starting](ShellApp& app) mutable {
    Status done = setup_app(app, *tray);
    // The window follows the server once it has started (or shows the error
    // page), and again when a server that ends while the app runs is
    // replaced; the old origin is trusted no more.
    ShellApp* shell = &app;
    std::weak_ptr<Sidecar> watched = sidecar;
    SidecarReplaced show = [shell, watched](uint16_t port, const std::string& secret) {
      auto held = watched.lock();
      SidecarFailure failure = SidecarFailure::not_started;
      if (held) {
        std::lock_guard lock(held->child_mutex);
        failure = held->failure;
      }
      app_handle(*shell).run_on_main(
          [shell, port, secret, failure] { show_companion(*shell, port, secret, failure); });
    };
    start_thread("companion-wait", [starting, sidecar, show] {
      starting->join();
      uint16_t port = 0;
      std::string secret;
      {
        std::lock_guard lock(sidecar->child_mutex);
        port = sidecar->port;
        secret = sidecar->secret;
      }
      show(port, secret);
      watch_sidecar(sidecar, SidecarPlaces::from_process(), show);
    }).detach();
    // The hook runs once; it lets go of its references afterwards.
    tray.reset();
    sidecar.reset();
    starting.reset();
    return done;
  };
  builder.invoke = [](PageCall call, const AppHandle& app) { return dispatch_command(std::move(call), app); };
  builder.fatal = [](const std::string& message) { fatal(message); };

  AppContext context = build_app_context();
  auto app = build_shell_app(std::move(builder), context);
  // The exit path ends a server that is still starting as well.
  if (!app.ok()) fatal("building the application failed: " + app.error());
  run_shell_app(app.value(), [sidecar](const RunEvent& event) { handle_run_event(event, *sidecar); });
}

}  // namespace orvex
