/*
 * Page calls are turned into native work and answered here. A name is looked up in an index over
 * one static table, and the row found decodes the JSON arguments, runs its body and yields a
 * Reply. dispatch_command_with chooses where that happens, in the caller's thread for sync rows or
 * inside a spawned task for the rest, and answer_page_call does the work in both cases. A value,
 * an error and an exception all end as a success flag with JSON text. Table and index are built on
 * first use and only read afterwards, so tasks can share them without a lock.
 */
#include "host/dispatcher.h"

#include <exception>
#include <string>
#include <unordered_map>

#include "host/ai_commands.h"
#include "host/clipboard_image.h"
#include "host/crash_log.h"
#include "host/desktop_helpers.h"
#include "common/home_dir.h"
#include "host/own_settings.h"
#include "pty_manager/pty_manager.h"
#include "pty_manager/session_log.h"
#include "pty_manager/shell_env_scan.h"
#include "host/sidecar.h"
#include "host/task_runtime.h"
#include "host/tray.h"

namespace orvex {

namespace {

using json = nlohmann::json;

// One row per command. A row reads its arguments in table order (context
// first, then the JSON keys left to right), stops at the first failing one,
// and then runs the body.
const std::vector<CommandRow>& build_table() {
  // The index and the spawned tasks keep pointers and references into this vector, so it must not
  // grow or be reordered once built. Names must be unique: rows_by_name keeps the first row of a
  // repeated name, and a later one could not be reached.
  static const std::vector<CommandRow> table = {
      // ---- Terminal sessions ----
      {"create_session", CommandMode::sync,
       [](CallArgs& in, const AppHandle& app) -> Reply {
         auto pty = in.state<PtyManager>(app, "PtyManager");
         auto cols = in.u16("cols");
         auto rows = in.u16("rows");
         auto title = in.optional_text("title");
         // This check has to stand before the first use of pty or the decoded values. A failed
         // decode is kept in `in` instead of being thrown, so without the check the body would go
         // on to dereference a manager that was not found.
         if (!in) return in.error();
         // A fault in the session's reader thread goes to the crash log and ends only that thread.
         auto guard = [](const std::function<void()>& body) { run_guarded("pty reader", body); };
         // The guard is passed along because the one in answer_page_call covers just the thread
         // that runs this row, not a reader thread that goes on after the reply.
         return reply_value(create_session(app, *pty, cols, rows, std::move(title), user_home_dir(), guard));
       }},
      {"write_input", CommandMode::sync,
       [](CallArgs& in, const AppHandle& app) -> Reply {
         auto pty = in.state<PtyManager>(app, "PtyManager");
         auto session_id = in.text("sessionId");
         auto data = in.text("data");
         if (!in) return in.error();
         // A plain Status has no value to send, so success is answered as JSON null and failure as
         // the error text.
         return reply_null(write_input(*pty, session_id, data));
       }},
      {"resize_session", CommandMode::sync,
       [](CallArgs& in, const AppHandle& app) -> Reply {
         auto pty = in.state<PtyManager>(app, "PtyManager");
         auto session_id = in.text("sessionId");
         auto cols = in.u16("cols");
         auto rows = in.u16("rows");
         if (!in) return in.error();
         return reply_null(resize_session(*pty, session_id, cols, rows));
       }},
      {"rename_session", CommandMode::sync,
       [](CallArgs& in, const AppHandle& app) -> Reply {
         auto pty = in.state<PtyManager>(app, "PtyManager");
         auto session_id = in.text("sessionId");
         auto title = in.text("title");
         if (!in) return in.error();
         return reply_null(rename_session(*pty, session_id, std::move(title)));
       }},
      {"close_session", CommandMode::sync,
       [](CallArgs& in, const AppHandle& app) -> Reply {
         auto pty = in.state<PtyManager>(app, "PtyManager");
         auto session_id = in.text("sessionId");
         if (!in) return in.error();
         return reply_null(close_session(*pty, session_id));
       }},
      {"list_sessions", CommandMode::sync,
       [](CallArgs& in, const AppHandle& app) -> Reply {
         auto pty = in.state<PtyManager>(app, "PtyManager");
         if (!in) return in.error();
         // The list converts straight to JSON because the call returns no Result; the failure left
         // to report is that of finding the manager, checked above.
         return CommandValue(list_sessions(*pty));
       }},
      {"mark_session_dead", CommandMode::sync,
       [](CallArgs& in, const AppHandle& app) -> Reply {
         auto pty = in.state<PtyManager>(app, "PtyManager");
         auto session_id = in.text("sessionId");
         if (!in) return in.error();
         return reply_null(mark_session_dead(*pty, session_id));
       }},
      {"save_session_log", CommandMode::sync,
       [](CallArgs& in, const AppHandle&) -> Reply {
         // The page sends the text itself, so this row needs neither a session id nor the
         // PtyManager.
         auto content = in.text("content");
         auto raw_content = in.optional_text("rawContent");
         if (!in) return in.error();
         return reply_value(save_session_log(user_home_dir(), content, raw_content));
       }},
      {"shell_env_scan", CommandMode::sync,
       [](CallArgs& in, const AppHandle&) -> Reply {
         auto keys = in.texts("keys");
         if (!in) return in.error();
         return reply_value(shell_env_scan(user_home_dir(), keys));
       }},

      // ---- AI tools ----
      {"claude_get_usage", CommandMode::task, [](CallArgs&, const AppHandle&) -> Reply { return claude_get_usage_command(); }},
      {"codex_get_usage", CommandMode::task, [](CallArgs&, const AppHandle&) -> Reply { return codex_get_usage_command(); }},
      {"codex_refresh_token", CommandMode::task,
       [](CallArgs&, const AppHandle&) -> Reply { return codex_refresh_token_command(); }},
      {"claude_get_account", CommandMode::sync,
       [](CallArgs&, const AppHandle&) -> Reply { return claude_get_account_command(); }},
      {"codex_get_account", CommandMode::task, [](CallArgs&, const AppHandle&) -> Reply { return codex_get_account_command(); }},
      {"orvex_cli_status", CommandMode::sync, [](CallArgs&, const AppHandle&) -> Reply { return orvex_cli_status_command(); }},
      {"claude_read_settings", CommandMode::sync,
       [](CallArgs&, const AppHandle&) -> Reply { return claude_read_settings_command(); }},
      {"claude_set_env", CommandMode::sync,
       [](CallArgs& in, const AppHandle&) -> Reply {
         auto key = in.text("key");
         auto value = in.optional_text("value");
         if (!in) return in.error();
         // The optional is handed on as it is: what an absent value means is settled in the
         // command, not in this row.
         return claude_set_env_command(key, value);
       }},
      {"claude_set_top_string", CommandMode::sync,
       [](CallArgs& in, const AppHandle&) -> Reply {
         auto key = in.text("key");
         auto value = in.optional_text("value");
         if (!in) return in.error();
         return claude_set_top_string_command(key, value);
       }},
      {"claude_set_attribution", CommandMode::sync,
       [](CallArgs& in, const AppHandle&) -> Reply {
         auto hide = in.boolean("hide");
         if (!in) return in.error();
         return claude_set_attribution_command(hide);
       }},
      {"claude_live_state", CommandMode::sync, [](CallArgs&, const AppHandle&) -> Reply { return claude_live_state_command(); }},
      {"codex_read_config", CommandMode::sync, [](CallArgs&, const AppHandle&) -> Reply { return codex_read_config_command(); }},
      {"ai_get_models_dir", CommandMode::sync, [](CallArgs&, const AppHandle&) -> Reply { return ai_get_models_dir_command(); }},
      {"ai_list_models", CommandMode::sync, [](CallArgs&, const AppHandle&) -> Reply { return ai_list_models_command(); }},
      {"ai_download_model", CommandMode::task,
       [](CallArgs& in, const AppHandle& app) -> Reply {
         auto url = in.text("url");
         auto filename = in.text("filename");
         if (!in) return in.error();
         // As a task row this gets the copy of app held by the task's closure, so the reference is
         // good until the command returns and no longer.
         return ai_download_model_command(app, url, filename);
       }},

      // ---- Host: own settings and desktop helpers ----
      {"orvex_read_config", CommandMode::sync,
       [](CallArgs&, const AppHandle&) -> Reply { return reply_value(orvex_read_config(user_home_dir())); }},
      {"orvex_set_config_bool", CommandMode::sync,
       [](CallArgs& in, const AppHandle&) -> Reply {
         auto key = in.text("key");
         auto value = in.boolean("value");
         if (!in) return in.error();
         // The home folder is looked up on every call. When there is none, own_config_path turns
         // that into the error "no home dir", which reaches the page like any other.
         return reply_null(orvex_set_config_bool(user_home_dir(), key, value));
       }},
      {"orvex_sidecar_port", CommandMode::sync,
       [](CallArgs&, const AppHandle& app) -> Reply {
         // Cannot fail: without a registered companion state there is no port.
         auto sidecar = app.state ? app.state->get<Sidecar>() : nullptr;
         // The conditional yields an int, so the page gets a JSON number either way, with 0
         // meaning no port.
         return CommandValue(sidecar ? orvex_sidecar_port(*sidecar) : 0);
       }},
      {"orvex_sidecar_ready", CommandMode::sync,
       [](CallArgs&, const AppHandle& app) -> Reply {
         auto sidecar = app.state ? app.state->get<Sidecar>() : nullptr;
         return CommandValue(sidecar ? orvex_sidecar_ready(*sidecar) : false);
       }},
      {"reveal_in_finder", CommandMode::sync,
       [](CallArgs& in, const AppHandle&) -> Reply {
         auto path = in.text("path");
         if (!in) return in.error();
         // No runner is given, so the default run_desktop_opener applies. It matters here because
         // a sync row holds the caller's thread until the opener call returns.
         return reply_null(reveal_in_finder(path));
       }},
      {"open_with_default", CommandMode::sync,
       [](CallArgs& in, const AppHandle&) -> Reply {
         auto path = in.text("path");
         if (!in) return in.error();
         return reply_null(open_with_default(path));
       }},
      {"take_interactive_screenshot", CommandMode::sync,
       [](CallArgs&, const AppHandle&) -> Reply { return reply_null(take_interactive_screenshot()); }},

      // ---- Window: clipboard and tray ----
      {"clipboard_read_image_png_base64", CommandMode::sync,
       [](CallArgs&, const AppHandle& app) -> Reply {
         auto image = clipboard_read_image_png_base64(app);
         // The result wraps an optional, so there are three outcomes to keep apart: a failed read
         // is an error, no image is a successful null, and an image is its base64 text.
         if (!image.ok()) return Error{image.error()};
         if (!image.value()) return CommandValue(nullptr);
         return CommandValue(*image.value());
       }},
      {"tray_update", CommandMode::sync,
       [](CallArgs& in, const AppHandle& app) -> Reply {
         // Decoded before the tray is looked up, so malformed providers are reported as such even
         // when there is no tray.
         auto providers = in.custom<std::vector<TrayProvider>>("providers", decode_tray_providers);
         if (!in) return in.error();
         // Start-up manages an empty TrayState; without one there is no tray either.
         auto tray = app.state ? app.state->get<TrayState>() : nullptr;
         if (!tray) return Error{"tray not initialized"};
         return reply_null(tray_update(*tray, providers));
       }},
  };
  return table;
}

// Keys are views of the names in the table and values point at its rows, so nothing is copied and
// the index depends on the table staying in place.
const std::unordered_map<std::string_view, const CommandRow*>& rows_by_name() {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandRow*> rows;
    for (const auto& row : build_table()) rows.emplace(row.name, &row);
    return rows;
  }();
  return index;
}

// Compact output with non-ASCII text left unescaped. The replace handler puts U+FFFD where bytes
// are not valid UTF-8; the default handler would throw, and since encoding happens outside
// run_guarded, the page would then get no answer.
std::string encode_value(const CommandValue& value) {
  return value.dump(-1, ' ', false, CommandValue::error_handler_t::replace);
}

// Errors are sent as a JSON string, so both kinds of reply parse the same way: the text no "x"
// becomes "no \"x\"", quotes included.
std::string encode_error(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// A body that throws is recorded in the crash log and answers an error text
// instead of leaving the page waiting.
void answer_page_call(const CommandRow& row, const PageCall& call, const AppHandle& app) {
  // A placeholder: it is replaced by the row's reply or, after an exception, by the text below.
  Reply reply = Error{""};
  bool finished = run_guarded("command", [&] {
    // Built inside the guarded body so that an exception while decoding is caught as well as one
    // from the command.
    CallArgs in(call);
    reply = row.run(in, app);
  });
  if (!finished) reply = Error{"command " + std::string(row.name) + " failed unexpectedly"};
  // A call may carry no reply function. The command has still run for its effect, and the answer
  // is dropped.
  if (!call.reply) return;
  if (reply.ok()) {
    call.reply(true, encode_value(reply.value()));
  } else {
    call.reply(false, encode_error(reply.error()));
  }
}

const std::vector<CommandRow>& command_table() { return build_table(); }

// The call is taken by value and discarded when the name is unknown, so a caller that wants to
// handle a false result must keep what it needs. Sync rows have replied by the time this returns.
bool dispatch_command_with(PageCall call, const AppHandle& app, const TaskSpawner& spawn) {
  auto found = rows_by_name().find(call.command);
  if (found == rows_by_name().end()) return false;
  // A task uses this reference after the function has returned, which works because rows live in
  // the static table. The call and app are locals or borrowed, so the closure holds its own.
  const CommandRow& row = *found->second;
  if (row.mode == CommandMode::sync) {
    answer_page_call(row, call, app);
    return true;
  }
  // The task owns the call; nothing keeps a handle to it.
  spawn([&row, call = std::move(call), app]() { answer_page_call(row, call, app); });
  // True here says that the task was handed to spawn, not that the command succeeded; its outcome
  // goes through the call's reply.
  return true;
}

bool dispatch_command(PageCall call, const AppHandle& app) {
  // The task travels as a std::function, which requires a copyable closure, so PageCall must stay
  // copyable even though it is moved along.
  return dispatch_command_with(std::move(call), app, [](std::function<void()> task) { spawn_task(std::move(task)); });
}

}  // namespace orvex
