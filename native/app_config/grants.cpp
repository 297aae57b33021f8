/*
 * Decides whether a page in a given window may call one of the shell's built-in commands. The
 * command table is turned into one manifest per group, the capability's entries are expanded
 * against those manifests, and each permission reached leaves a grant under a command key. A check
 * builds the same key and consults the denied grants before the allowed ones, so a command that no
 * entry reaches is refused. The checks never see the page's address: the caller classifies it
 * first with is_local_page and passes the result in.
 */
#include "grants.h"

#include <string>

namespace orvex {

namespace {

// The views point at literals and constants, so they stay valid for the whole run. Each name in
// the defaults must also stand in the commands, because expand silently skips a default whose
// permission is not in the manifest.
struct GroupCommands {
  std::string_view group;
  std::vector<std::string_view> commands;
  // Commands whose "allow-" permission is in the group's default set.
  std::vector<std::string_view> defaults;
};

// The shell's built-in commands by feature group, and what each group grants
// by default: reading state, events and the page-facing plugin features; never
// changing or closing windows, the clipboard or anything outside the page.
const std::vector<GroupCommands>& shell_groups() {
  // The order here becomes the order of the manifests. A command left out of its group's defaults,
  // such as "set_focus" of the window group, is granted only if the capability names it.
  static const std::vector<GroupCommands> groups = {
      {kGroupApp,
       {"version", "name", "identifier", "default_window_icon", "show", "hide"},
       {"version", "name", "identifier", "default_window_icon"}},
      {kGroupEvent, {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
      {kGroupImage, {"from_bytes", "from_path", "rgba", "size"}, {"from_bytes", "from_path", "rgba", "size"}},
      {kGroupMenu,
       {"new", "append", "remove", "items", "popup", "set_text", "set_enabled", "set_accelerator"},
       {"new", "append", "remove", "items", "popup", "set_text", "set_enabled", "set_accelerator"}},
      {kGroupPath,
       {"resolve_directory", "join", "normalize", "dirname", "basename", "extname", "is_absolute"},
       {"resolve_directory", "join", "normalize", "dirname", "basename", "extname", "is_absolute"}},
      {kGroupResources, {"close"}, {"close"}},
      {kGroupTray,
       {"new", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible", "remove"},
       {"new", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible", "remove"}},
      {kGroupWebview,
       {"get_all_webviews", "webview_size", "webview_position", "set_webview_zoom", "webview_close", "print"},
       {"get_all_webviews", "webview_size", "webview_position"}},
      {kGroupWindow,
       {"get_all_windows", "title", "inner_size", "outer_size", "inner_position", "outer_position", "scale_factor",
        "is_visible", "is_focused", "is_minimized", "is_maximized", "is_fullscreen", "show", "hide", "set_focus",
        "unminimize", "minimize", "maximize", "unmaximize", "close", "destroy", "set_title", "set_size",
        "set_position", "set_fullscreen", "center"},
       {"get_all_windows", "title", "inner_size", "outer_size", "inner_position", "outer_position", "scale_factor",
        "is_visible", "is_focused", "is_minimized", "is_maximized", "is_fullscreen"}},
      {kGroupCore, {}, {}},
      {kGroupClipboard, {"read_text", "write_text", "read_image", "write_image", "write_html", "clear"}, {}},
      {kGroupLog, {"log"}, {"log"}},
      {kGroupNotification,
       {"is_permission_granted", "request_permission", "notify", "register_action_types", "cancel", "get_active",
        "remove_active", "get_pending", "list_channels", "create_channel", "delete_channel"},
       {"is_permission_granted", "request_permission", "notify", "register_action_types", "cancel", "get_active",
        "remove_active", "get_pending", "list_channels", "create_channel", "delete_channel"}},
      {kGroupShell, {"open", "execute", "spawn", "kill", "stdin_write"}, {"open"}},
  };
  return groups;
}

// The core group collects the default sets of these.
const std::vector<std::string_view> kCoreMembers = {kGroupApp,       kGroupEvent, kGroupImage,   kGroupMenu,  kGroupPath,
                                                    kGroupResources, kGroupTray,  kGroupWebview, kGroupWindow};

// The application's one capability: local pages in the window "main".
const std::vector<std::string_view> kCapabilityEntries = {
    "core:default",
    "window:allow-show",
    "window:allow-set-focus",
    "window:allow-unminimize",
    "clipboard-manager:allow-read-text",
    "clipboard-manager:allow-write-text",
    "clipboard-manager:allow-read-image",
    "clipboard-manager:allow-write-image",
    "notification:default",
    "shell:allow-open",
    // The page's native events depend on these; naming them again keeps them
    // if the core set ever shrinks (and adds nothing today).
    "event:default",
};
constexpr std::string_view kCapabilityWindow = "main";

// Underscores turn into hyphens in the identifier only: "allow" and "set_focus" give
// "allow-set-focus", while the permission itself keeps "set_focus", the spelling used in command
// keys.
std::string permission_name(std::string_view verb, std::string_view command) {
  std::string name(verb);
  name += '-';
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

// Every command gets both an allow and a deny permission; being listed here grants nothing until a
// capability entry reaches it.
PermissionManifest build_manifest(const GroupCommands& group) {
  PermissionManifest manifest;
  manifest.group = std::string(group.group);
  for (std::string_view command : group.commands) {
    std::string allow = permission_name("allow", command);
    std::string deny = permission_name("deny", command);
    manifest.permissions[allow] = Permission{allow, {std::string(command)}, {}};
    manifest.permissions[deny] = Permission{deny, {}, {std::string(command)}};
  }
  // The core group's defaults are references to other sets, such as "window:default", instead of
  // permissions of its own.
  if (group.group == kGroupCore) {
    for (std::string_view member : kCoreMembers) manifest.default_set.push_back(std::string(member) + ":default");
  } else {
    for (std::string_view command : group.defaults) manifest.default_set.push_back(permission_name("allow", command));
  }
  return manifest;
}

// The result points into the vector, so it must not outlive it or be kept across a change to it.
// Null means the group is unknown.
const PermissionManifest* manifest_of(const std::vector<PermissionManifest>& manifests, std::string_view group) {
  for (const auto& manifest : manifests)
    if (manifest.group == group) return &manifest;
  return nullptr;
}

// Expands "<group>:<identifier>" (a set or a permission) into permissions, in order.
void expand(const std::vector<PermissionManifest>& manifests, std::string_view entry,
            std::vector<std::pair<std::string, const Permission*>>& out) {
  size_t colon = entry.find(':');
  std::string_view group = entry.substr(0, colon);
  // Without a colon the whole entry is the group and the identifier is empty, which matches no
  // permission, so the entry adds nothing.
  std::string_view identifier = colon == std::string_view::npos ? std::string_view{} : entry.substr(colon + 1);
  // A three-part entry loses its "core:" prefix: "core:window:allow-show" is expanded as
  // "window:allow-show".
  if (group == "core" && identifier.find(':') != std::string_view::npos) {
    expand(manifests, identifier, out);
    return;
  }
  const PermissionManifest* manifest = manifest_of(manifests, group);
  if (!manifest) return;
  if (identifier == "default") {
    for (const auto& member : manifest->default_set) {
      // A colon marks a nested set. "core:default" leads to "app:default", whose members, such as
      // "allow-version", have no colon and are looked up directly, so the recursion ends there.
      if (member.find(':') != std::string::npos) {
        expand(manifests, member, out);
      } else if (auto found = manifest->permissions.find(member); found != manifest->permissions.end()) {
        out.emplace_back(manifest->group, &found->second);
      }
    }
    return;
  }
  if (auto found = manifest->permissions.find(std::string(identifier)); found != manifest->permissions.end())
    out.emplace_back(manifest->group, &found->second);
}

PermissionCatalogue build_catalogue() {
  PermissionCatalogue catalogue;
  // All manifests must exist before the first entry is expanded, since an entry whose group is not
  // found grants nothing and reports no error.
  for (const auto& group : shell_groups()) catalogue.manifests.push_back(build_manifest(group));
  const CommandGrant grant{CommandGrant::Context::local, {}, {std::string(kCapabilityWindow)}, {}, false};
  for (std::string_view entry : kCapabilityEntries) {
    std::vector<std::pair<std::string, const Permission*>> reached;
    expand(catalogue.manifests, entry, reached);
    for (const auto& [group, permission] : reached) {
      // Repeats are kept: the event commands are reached through both "core:default" and
      // "event:default", so "plugin:event|listen" holds two equal grants. No current entry reaches
      // a deny permission, so the denied map stays empty.
      for (const auto& command : permission->allow) catalogue.allowed[command_key(group, command)].push_back(grant);
      for (const auto& command : permission->deny) catalogue.denied[command_key(group, command)].push_back(grant);
    }
  }
  return catalogue;
}

// Only the context and the window patterns count here; a grant without window patterns applies to
// no window.
bool grant_applies(const CommandGrant& grant, std::string_view window_label, bool local_page) {
  // Remote grants would need the page's address; the application has none.
  if (grant.context != CommandGrant::Context::local || !local_page) return false;
  for (const auto& pattern : grant.window_patterns)
    if (label_pattern_matches(pattern, window_label)) return true;
  return false;
}

bool any_applies(const std::map<std::string, std::vector<CommandGrant>>& grants, const std::string& key,
                 std::string_view window_label, bool local_page) {
  auto found = grants.find(key);
  // A missing key means no grant at all: not denied when the denied map is asked, not allowed when
  // the allowed map is.
  if (found == grants.end()) return false;
  for (const auto& grant : found->second)
    if (grant_applies(grant, window_label, local_page)) return true;
  return false;
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// The first call builds the catalogue, and concurrent first calls wait for it. The build reads
// kCoreMembers and kCapabilityEntries, which are filled during start-up, so do not call this from
// another file's static initializer.
const PermissionCatalogue& permission_catalogue() {
  static const PermissionCatalogue catalogue = build_catalogue();
  return catalogue;
}

// Grants are stored and looked up by this exact text, so the command keeps its underscores:
// "plugin:clipboard-manager|read_text".
std::string command_key(std::string_view group, std::string_view command) {
  return "plugin:" + std::string(group) + "|" + std::string(command);
}

bool is_local_page(std::string_view page_url, uint16_t companion_port) {
  constexpr std::string_view asset_origin = "orvex://app";
  if (page_url.substr(0, asset_origin.size()) == asset_origin) {
    std::string_view rest = page_url.substr(asset_origin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
  }
  constexpr std::string_view companion_host = "http://127.0.0.1:";
  if (companion_port == 0 || page_url.substr(0, companion_host.size()) != companion_host) return false;
  // The whole authority must be the companion's: "127.0.0.1:<port>" and
  // nothing else (no other port, no user part, no longer host name).
  std::string_view rest = page_url.substr(companion_host.size());
  // With no delimiter the search gives npos and the whole rest is taken as the port.
  std::string_view port = rest.substr(0, rest.find_first_of("/?#"));
  // Comparing text instead of numbers also rejects leading zeros: for port 1420, "01420" does not
  // match.
  return is_digits(port) && port == std::to_string(companion_port);
}

// A single applicable deny outweighs any number of allows, so the denied map has to be asked
// first.
bool built_in_granted(const PermissionCatalogue& catalogue, std::string_view window_label, bool local_page,
                      std::string_view group, std::string_view command) {
  std::string key = command_key(group, command);
  if (any_applies(catalogue.denied, key, window_label, local_page)) return false;
  return any_applies(catalogue.allowed, key, window_label, local_page);
}

bool built_in_granted(std::string_view window_label, bool local_page, std::string_view group,
                      std::string_view command) {
  return built_in_granted(permission_catalogue(), window_label, local_page, group, command);
}

// Matches greedily and remembers only the latest star. For "m*n" against "main", the star first
// takes nothing, then grows over "a" and "i" until "n" matches at index 3.
bool label_pattern_matches(std::string_view pattern, std::string_view label) {
  size_t p = 0, l = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (star != std::string_view::npos) {
      // On a mismatch the star takes one more byte and matching restarts just after it. The resume
      // position only grows, so the loop ends.
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after the label has ended means no match: "main?" against "main" stops at 4
  // of 5.
  return p == pattern.size();
}

}  // namespace orvex
