#pragma once
// Which of the window shell's built-in commands a page may call.
//
// The catalogue lists every permission of every feature group of the shell;
// the application's one capability resolves to a grant list per command key
// ("plugin:<group>|<command>", e.g. "plugin:notification|notify"). The
// program's own named commands are not subject to grants.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// Feature groups of the shell, by catalogue name. The core group only
// collects the default sets of the other core groups and has no commands.
inline constexpr std::string_view kGroupApp = "app";
inline constexpr std::string_view kGroupEvent = "event";
inline constexpr std::string_view kGroupImage = "image";
inline constexpr std::string_view kGroupMenu = "menu";
inline constexpr std::string_view kGroupPath = "path";
inline constexpr std::string_view kGroupResources = "resources";
inline constexpr std::string_view kGroupTray = "tray";
inline constexpr std::string_view kGroupWebview = "webview";
inline constexpr std::string_view kGroupWindow = "window";
inline constexpr std::string_view kGroupCore = "core";
inline constexpr std::string_view kGroupClipboard = "clipboard-manager";
inline constexpr std::string_view kGroupLog = "log";
inline constexpr std::string_view kGroupNotification = "notification";
inline constexpr std::string_view kGroupShell = "shell";

// One permission: "allow-<command>" lists the command as allowed,
// "deny-<command>" as denied.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::string group;
  // Identifiers granted by "<group>:default" (for the core group: the default
  // sets of its member groups, "<member>:default").
  std::vector<std::string> default_set;
  // Keyed by identifier, in identifier order.
  std::map<std::string, Permission> permissions;
};

struct CommandGrant {
  enum class Context { local, remote };
  Context context = Context::local;
  std::vector<std::string> remote_urls;       // patterns, only for Context::remote
  std::vector<std::string> window_patterns;   // label patterns ("*" and "?" wild)
  std::vector<std::string> webview_patterns;  // none here
  bool has_scope = false;                     // no command scopes here
};

struct PermissionCatalogue {
  // 14 manifests, in catalogue order.
  std::vector<PermissionManifest> manifests;
  // Resolved grants: command key -> one grant per time the capability reaches it.
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
};

// The catalogue and the resolved grants of the application's capability
// (local pages, window "main"). Built once; the same value every call.
const PermissionCatalogue& permission_catalogue();

// "plugin:<group>|<command>".
std::string command_key(std::string_view group, std::string_view command);

// Whether the page at `page_url` counts as a local page: the application's
// asset scheme ("orvex://app/...") or the companion server's exact origin
// "http://127.0.0.1:<companion_port>" (never when the port is 0).
bool is_local_page(std::string_view page_url, uint16_t companion_port);

// Whether a built-in command may run for a page in the window `window_label`.
// `local_page` is is_local_page() of the calling page.
bool built_in_granted(const PermissionCatalogue& catalogue, std::string_view window_label, bool local_page,
                      std::string_view group, std::string_view command);
// The same against permission_catalogue().
bool built_in_granted(std::string_view window_label, bool local_page, std::string_view group,
                      std::string_view command);

// Label pattern matching of window patterns: "*" any run, "?" one byte.
bool label_pattern_matches(std::string_view pattern, std::string_view label);

}  // namespace orvex
