// The page bridge: the scripts that make `window.__ORVEX__`, the message
// handler that receives page calls, the grant check and bodies of the shell's
// built-in commands, and the delivery of events to listening pages.
#include <atomic>
#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

#include "grants.h"
#include "scheme_rules.h"
#include "shell_internal.h"

namespace orvex {

namespace {

using json = nlohmann::json;

// The signal detail in install_page_bridge spells this name out again; the two must stay equal, or
// no message arrives.
constexpr const char* kHandlerName = "orvex";
constexpr std::string_view kConfigPlaceholder = "__ORVEX_BRIDGE_CONFIG__";

// Invalid UTF-8 inside a string is replaced instead of making the JSON library throw, so any text
// can be sent to the page.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// One pending answer to the page. It is answered exactly once, on the main
// thread; a call that is dropped without an answer is rejected rather than
// leaving the page waiting.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  // Atomic because answers may come from the command thread as well as the main thread.
  std::atomic<bool> answered{false};

  // Takes its own references, since the answer is usually given after the message handler has
  // returned.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The last holder may let go on any thread, while WebKit objects belong to the main one. The raw
  // pointers are therefore copied out and released in a posted task, which does not touch this
  // object again.
  ~PendingReply() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    bool dropped = !answered.load();
    post_to_main([r, c, dropped] {
      if (dropped) webkit_script_message_reply_return_error_message(r, "the call was dropped without an answer");
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

// The reply envelope the script unpacks: {"ok":true,"value":…} or {"ok":false,"error":…}.
void answer(const std::shared_ptr<PendingReply>& pending, bool ok, const std::string& value_json) {
  // The first answer wins; later ones are ignored. This lets a command's own reply and a fallback
  // rejection coexist.
  if (pending->answered.exchange(true)) return;
  // The value must already be JSON, as it is pasted in unchanged: "5" gives {"ok":true,"value":5},
  // and an empty string stands for null.
  std::string envelope = std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":") +
                         (value_json.empty() ? "null" : value_json) + "}";
  // The task holds the pending reply, so its destructor cannot run before the answer has been
  // handed to WebKit.
  post_to_main([pending, envelope = std::move(envelope)] {
    JSCValue* value = jsc_value_new_string(pending->context, envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  });
}

void reject(const std::shared_ptr<PendingReply>& pending, const std::string& text) {
  answer(pending, false, dump(json(text)));
}

void resolve(const std::shared_ptr<PendingReply>& pending, const json& value) { answer(pending, true, dump(value)); }

// Collects the differences of all bytes before deciding, so the time taken does not show where two
// keys of equal length first differ.
bool keys_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Tells whether a command group exists in this application. Optional groups depend on the plugins
// the builder was given; the log group and unknown names count as absent.
bool is_plugin_registered(const ShellApp& app, std::string_view group) {
  auto has = [&](ShellPlugin plugin) {
    for (ShellPlugin p : app.builder.plugins)
      if (p == plugin) return true;
    return false;
  };
  if (group == kGroupClipboard) return has(ShellPlugin::clipboard);
  if (group == kGroupNotification) return has(ShellPlugin::notification);
  if (group == kGroupShell) return has(ShellPlugin::shell_open);
  if (group == kGroupLog) return false;
  // The shell's core groups are always there.
  for (std::string_view core : {kGroupApp, kGroupEvent, kGroupImage, kGroupMenu, kGroupPath, kGroupResources,
                                kGroupTray, kGroupWebview, kGroupWindow})
    if (group == core) return true;
  return false;
}

// Accepts non-empty names of ASCII letters, digits and the characters - / : _ only; "a b" or
// "tab.open" is refused.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Gives nothing both for a missing key and for a value that is not a string, so callers need no
// type checks of their own. Arguments that are not an object are fine too.
std::optional<std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void read_clipboard_text(const std::shared_ptr<PendingReply>& pending) {
  // The toolkit's callback takes a plain pointer, so a heap-held shared pointer keeps the reply
  // alive until the clipboard's owner has answered.
  auto* holder = new std::shared_ptr<PendingReply>(pending);
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<std::shared_ptr<PendingReply>> owned(static_cast<std::shared_ptr<PendingReply>*>(data));
        if (text) {
          resolve(*owned, json(text));
        } else {
          reject(*owned, "the clipboard holds no text");
        }
      },
      holder);
}

// The bodies of the built-ins this shell offers. The grant check has passed.
void run_built_in(ShellWindow& window, const std::string& group, const std::string& command, const json& args,
                  const std::shared_ptr<PendingReply>& pending) {
  ShellApp& app = *window.app;
  std::string key = command_key(group, command);
  auto missing = [&](const char* name) { reject(pending, "invalid argument `" + std::string(name) + "` of " + key); };

  if (group == kGroupEvent) {
    auto event = text_arg(args, "event");
    // Checked once for the whole group, before any command uses the name as a key in the listener
    // counts.
    if (!event || !valid_event_name(*event)) return missing("event");
    if (command == "listen") {
      static int next_id = 0;
      // Counts listeners per window and event. After two listens, one unlisten leaves the count at
      // 1 and events still flow; the second removes the entry, and emit_shell_event then skips
      // this window.
      ++window.listened[*event];
      // Ids start at 1 and are shared by all windows. The plain static counter relies on built-ins
      // running on the main thread.
      return resolve(pending, ++next_id);
    }
    if (command == "unlisten") {
      auto found = window.listened.find(*event);
      // An unlisten for an event without an entry changes nothing and still succeeds.
      if (found != window.listened.end() && --found->second <= 0) window.listened.erase(found);
      return resolve(pending, nullptr);
    }
    // An event sent without a payload carries JSON null.
    json payload = args.is_object() && args.contains("payload") ? args["payload"] : json(nullptr);
    if (command == "emit") {
      deliver_event(app, *event, dump(payload));
      return resolve(pending, nullptr);
    }
    if (command == "emit_to") {
      const json* target = args.contains("target") ? &args["target"] : nullptr;
      // The target may be a bare label, "main", or an object with one, {"label":"main"}. Any other
      // shape is reported as an invalid argument.
      std::optional<std::string> label;
      if (target && target->is_string()) label = target->get<std::string>();
      if (target && target->is_object()) label = text_arg(*target, "label");
      if (!label) return missing("target");
      deliver_event(app, *event, dump(payload), &*label);
      return resolve(pending, nullptr);
    }
  }
  if (group == kGroupNotification) {
    if (command == "is_permission_granted") return resolve(pending, true);
    if (command == "request_permission") return resolve(pending, "granted");
    if (command == "notify") {
      // The options may be nested under "options" or be the arguments themselves, and a bare
      // string is taken as the title with an empty body.
      const json options = args.is_object() && args.contains("options") ? args["options"] : args;
      std::string title, body;
      if (options.is_string()) {
        title = options.get<std::string>();
      } else {
        title = text_arg(options, "title").value_or("");
        body = text_arg(options, "body").value_or("");
      }
      if (title.empty()) return missing("options.title");
      // The page's call stays open until the notification service has answered; the callback's
      // copy of the pending reply keeps it alive until then.
      send_desktop_notification(title, body, [pending](std::optional<std::string> error) {
        if (error) {
          reject(pending, "notification failed: " + *error);
        } else {
          resolve(pending, nullptr);
        }
      });
      return;
    }
    // These queries expect a list, so they get an empty one instead of the null that the group's
    // remaining commands receive.
    if (command == "get_active" || command == "get_pending" || command == "list_channels")
      return resolve(pending, json::array());
    return resolve(pending, nullptr);
  }
  if (group == kGroupClipboard) {
    if (command == "write_text") {
      auto text = text_arg(args, "text");
      if (!text) return missing("text");
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(), int(text->size()));
      return resolve(pending, nullptr);
    }
    if (command == "read_text") return read_clipboard_text(pending);
  }
  if (group == kGroupShell && command == "open") {
    auto path = text_arg(args, "path");
    if (!path) return missing("path");
    // The address has to be checked before it is handed over, because open_externally passes it
    // out of the application.
    if (!may_open_externally(*path)) return reject(pending, "only web, mail and telephone addresses can be opened");
    open_externally(*path);
    return resolve(pending, nullptr);
  }
  if (group == kGroupApp) {
    if (command == "version") return resolve(pending, std::string(app.context.config.version));
    if (command == "name") return resolve(pending, std::string(app.context.config.product_name));
    if (command == "identifier") return resolve(pending, std::string(app.context.config.identifier));
  }
  // All three requests come down to bringing the window to the user, so they share one action.
  if (group == kGroupWindow && (command == "show" || command == "set_focus" || command == "unminimize")) {
    present_window(window);
    return resolve(pending, nullptr);
  }
  // Also reached by an unknown command of a known group, since the group blocks above fall through
  // when nothing matches.
  reject(pending, key + " is not available in this shell");
}

// Splits "plugin:event|listen" into the group "event" and the command "listen". A missing bar or
// an empty half counts as an unknown command. The caller has already checked the "plugin:" prefix.
void handle_built_in(ShellWindow& window, const std::string& name, const json& args,
                     const std::shared_ptr<PendingReply>& pending) {
  std::string_view rest = std::string_view(name).substr(std::string_view("plugin:").size());
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size())
    return reject(pending, "command " + name + " not found");
  std::string group(rest.substr(0, bar));
  std::string command(rest.substr(bar + 1));
  // Comes before the grant check, so a plugin the application lacks is reported as not found and
  // not as forbidden.
  if (!is_plugin_registered(*window.app, group)) return reject(pending, "plugin " + group + " not found");
  // Only trusted pages get this far, and both trusted origins count as local pages.
  if (!built_in_granted(window.label, true, group, command))
    return reject(pending, name + " not allowed on window \"" + window.label + "\"");
  run_built_in(window, group, command, args, pending);
}

// Finds the sending window by the token its page presents. Without a token, or with one that no
// window has, the result is null and the call is refused.
ShellWindow* window_of_token(ShellApp& app, const std::optional<std::string>& token) {
  if (!token) return nullptr;
  for (auto& [label, window] : app.windows)
    if (keys_equal(window->token, *token)) return window.get();
  return nullptr;
}

// Pop-up windows share their opener's script handler, so the handler cannot
// tell the windows apart; each page says which one it is with the token that
// the shell handed to its own window (see bind_page).
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  ShellApp& app = *static_cast<ShellApp*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  // Stays null when the message is not an object, and becomes a discarded value when its text does
  // not parse. In both cases the lookups below find nothing and the call is refused.
  json message;
  if (jsc_value_is_object(value)) {
    gchar* text = jsc_value_to_json(value, 0);
    if (text) message = json::parse(text, nullptr, false);
    g_free(text);
  }
  // Only the bridge script knows the key; frames and other scripts do not.
  auto key = text_arg(message, "key");
  auto name = text_arg(message, "cmd");
  ShellWindow* sender = window_of_token(app, text_arg(message, "view"));
  // The address is read from the window's view at the time of the call, so a page that has since
  // navigated elsewhere is judged by where it is now.
  const char* uri = sender && sender->view ? webkit_web_view_get_uri(sender->view) : nullptr;
  bool trusted = uri && is_trusted_page(app, uri);
  // One message covers every reason, so the caller does not learn which check failed. Past this
  // point the message is an object and sender is not null.
  if (!key || !keys_equal(*key, app.key) || !name || !trusted) {
    reject(pending, "the page bridge refused the call");
    return TRUE;
  }
  json args = message.contains("args") ? message["args"] : json::object();
  bool raw = message.contains("raw") && message["raw"] == true;

  ShellWindow& window = *sender;
  // Built-ins run right here on the main thread, which their GTK calls need; all other commands go
  // to the command thread below.
  if (name->rfind("plugin:", 0) == 0) {
    handle_built_in(window, *name, args, pending);
    return TRUE;
  }

  PageCall call;
  call.command = *name;
  // A raw call has no JSON arguments; the flag set next tells the command so.
  call.args = raw ? json(nullptr) : std::move(args);
  call.raw_body = raw;
  call.window_label = window.label;
  call.reply = [pending](bool ok, const std::string& reply_json) { answer(pending, ok, reply_json); };
  // The hook and the handle are set before the loop runs and never change, so
  // the command thread reads them in place instead of copying them per call.
  ShellApp* shell = &app;
  // The task keeps its own hold on the pending reply, because the call, and the reply function in
  // it, is moved into the hook and yet an unhandled command must still be rejected.
  app.commands.post([shell, call = std::move(call), pending]() mutable {
    // Copied first, as the name is needed for the error text after the call has been moved away.
    std::string command = call.command;
    // False both when no hook is set and when the hook does not know the command. A hook that
    // accepts the call but loses the reply function is covered by the destructor of PendingReply.
    bool handled = shell->builder.invoke && shell->builder.invoke(std::move(call), shell->handle);
    if (!handled) reject(pending, "command " + command + " not found");
  });
  return TRUE;
}

// The call has to be finished to release its result. Failures are dropped, since a page may close
// or navigate before the script has run.
void on_delivered(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  g_clear_error(&error);
}

// Calls a function of the bridge with named arguments: values travel as
// arguments, never as script text. Floating values are taken over; others are
// shared.
void call_in_page(ShellWindow& window, const char* body, std::initializer_list<std::pair<const char*, GVariant*>> values) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : values) g_variant_builder_add(&arguments, "{sv}", name, value);
  // The null world name means the page's own script world, where window.__ORVEX__ lives.
  webkit_web_view_call_async_javascript_function(window.view, body, -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, on_delivered, nullptr);
}

// Returns a floating value, meant to be taken over by the builder in call_in_page.
GVariant* text(const std::string& value) { return g_variant_new_string(value.c_str()); }

// Written into the script source in place of the placeholder; JSON text also reads as a JavaScript
// literal there.
std::string bridge_config(const ShellApp& app) {
  json config = {{"key", app.key}, {"origins", app.trusted_origins}, {"fileScheme", std::string(kFileSchemePrefix)}};
  return dump(config);
}

}  // namespace

void install_page_bridge(ShellWindow& window) {
  ShellApp& app = *window.app;
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, kHandlerName, nullptr);
  // The handler gets the application and not the window, since one content manager can serve
  // several windows.
  g_signal_connect(window.content, "script-message-with-reply-received::orvex", G_CALLBACK(on_message), &app);
  reinstall_page_scripts(window);
}

// Can be called again when the origins change: the old scripts are removed first, so none is
// injected twice or keeps an outdated configuration.
void reinstall_page_scripts(ShellWindow& window) {
  ShellApp& app = *window.app;
  webkit_user_content_manager_remove_all_scripts(window.content);

  // Only top-level pages of the trusted origins get the scripts.
  std::vector<std::string> patterns;
  // Patterns carry no port; the script itself checks the exact origin.
  for (const std::string& origin : app.trusted_origins) {
    size_t host = origin.find("://") + 3;
    size_t port = origin.find(':', host);
    patterns.push_back(origin.substr(0, port) + "/*");
  }
  // Holds pointers into the strings of patterns, so that vector must be complete before this one
  // is filled. WebKit expects the list to end with a null.
  std::vector<const char*> allow;
  for (const std::string& pattern : patterns) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  std::string config = bridge_config(app);
  for (const PageScript& script : app.context.page_scripts) {
    std::string source(script.source);
    // The search resumes behind the inserted configuration, so text inside it is never replaced in
    // turn.
    for (size_t at = source.find(kConfigPlaceholder); at != std::string::npos;
         at = source.find(kConfigPlaceholder, at + config.size()))
      source.replace(at, kConfigPlaceholder.size(), config);
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(window.content, user_script);
    // The content manager keeps its own reference.
    webkit_user_script_unref(user_script);
  }
}

// Wraps the payload's JSON text as a string value and gives null for text that is not valid UTF-8;
// callers then drop the event. The text {"a":1} has 7 bytes and becomes 8 with its terminator. The
// string is freed with the last reference to the bytes.
VariantRef payload_value(const std::string& payload_json) {
  if (!g_utf8_validate_len(payload_json.data(), payload_json.size(), nullptr)) return nullptr;
  // Checked just above (UTF-8 without NUL bytes), the text with the string's
  // own terminator is already the value's serialised form: no copy, no second check.
  auto* owned = new std::string(payload_json);
  GBytes* bytes = g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return VariantRef(g_variant_ref_sink(value));
}

namespace {

// Gives the page the token it must present with each call. The script tests for the bridge first,
// since a page may have been loaded without it.
void hand_over_token(ShellWindow& window) {
  static constexpr const char* body =
      "const b = window.__ORVEX__;"
      "if (b && typeof b.__bind === 'function') b.__bind(key, token);";
  call_in_page(window, body, {{"key", text(window.app->key)}, {"token", text(window.token)}});
}

// The page whose origin is being checked; the window may be gone or show
// another page by the time the answer comes.
struct OriginCheck {
  ShellApp* app;
  std::string label;
  std::string token;
};

void on_origin_checked(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OriginCheck> check(static_cast<OriginCheck*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  g_clear_error(&error);
  std::optional<std::string> origin;
  if (value && jsc_value_is_string(value)) {
    gchar* found = jsc_value_to_string(value);
    if (found) origin = std::string(found);
    g_free(found);
  }
  if (value) g_object_unref(value);
  ShellWindow* window = find_window(*check->app, check->label);
  // A window with the same label may have replaced the one that was asked, which only the token
  // reveals.
  if (!window || window->token != check->token || !window->view) return;
  const char* uri = webkit_web_view_get_uri(window->view);
  if (!uri || !is_trusted_page(*window->app, uri)) return;
  auto expected = origin_of(uri);
  // A sandboxed document reports its origin as "null", which never equals the origin of its
  // address. A failed script leaves no origin at all and ends the same way.
  if (!origin || !expected || *origin != *expected) return;
  hand_over_token(*window);
}

}  // namespace

// Starts the check and returns; the token is handed over later, from on_origin_checked, if
// everything still matches.
void bind_page(ShellWindow& window) {
  // A sandboxed document (a frame's pop-up, a page served with a sandbox
  // policy) sits at one of our addresses with an origin that is not ours; it
  // gets no token. Its origin is read in a world of the shell's own, where the
  // page's scripts cannot dress it up.
  static constexpr const char* body = "return self.origin;";
  auto* check = new OriginCheck{window.app, window.label, window.token};
  webkit_web_view_call_async_javascript_function(window.view, body, -1, nullptr, "orvex-shell", nullptr, nullptr,
                                                 on_origin_checked, check);
}

// The same payload value goes to every receiving window and is shared, not copied. It must not be
// floating, or the first window would take it over.
void deliver_event(ShellApp& app, const std::string& event, GVariant* payload, const std::string* only_label) {
  for (auto& [label, window] : app.windows) {
    if (!only_label || label == *only_label) emit_shell_event(*window, event, payload);
  }
}

void deliver_event(ShellApp& app, const std::string& event, const std::string& payload_json,
                   const std::string* only_label) {
  // Converts once for all windows. The local VariantRef holds the value until the loop is done.
  if (VariantRef payload = payload_value(payload_json)) deliver_event(app, event, payload.get(), only_label);
}

void emit_shell_event(ShellWindow& window, const std::string& event, GVariant* payload) {
  static constexpr const char* body =
      "const b = window.__ORVEX__;"
      "if (b && typeof b.__deliver === 'function') b.__deliver(key, event, payload);";
  // Windows without a listener for this event are skipped before any script call is made.
  if (!window.view || !window.listened.count(event)) return;
  call_in_page(window, body, {{"key", text(window.app->key)}, {"event", text(event)}, {"payload", payload}});
}

// For a single window and a payload still in JSON form; to reach several windows, deliver_event
// saves repeated conversions.
void emit_shell_event(ShellWindow& window, const std::string& event, const std::string& payload_json) {
  if (VariantRef payload = payload_value(payload_json)) emit_shell_event(window, event, payload.get());
}

}  // namespace orvex
