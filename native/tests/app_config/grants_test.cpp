#include "grants.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

struct GrantCase {
  const char* what;
  const char* window;
  bool local_page;
  std::string_view group;
  const char* command;
  bool granted;
};

TEST(Grants, BuiltInCommandsFollowTheCapability) {
  const GrantCase cases[] = {
      {"notifications from the main window", "main", true, kGroupNotification, "notify", true},
      {"notification permission check", "main", true, kGroupNotification, "is_permission_granted", true},
      {"notification permission request", "main", true, kGroupNotification, "request_permission", true},
      {"listening to events", "main", true, kGroupEvent, "listen", true},
      {"stopping to listen", "main", true, kGroupEvent, "unlisten", true},
      {"emitting to another window", "main", true, kGroupEvent, "emit_to", true},
      {"showing the window", "main", true, kGroupWindow, "show", true},
      {"focusing the window", "main", true, kGroupWindow, "set_focus", true},
      {"unminimising the window", "main", true, kGroupWindow, "unminimize", true},
      {"reading window state", "main", true, kGroupWindow, "is_minimized", true},
      {"clipboard text", "main", true, kGroupClipboard, "read_text", true},
      {"clipboard image", "main", true, kGroupClipboard, "write_image", true},
      {"opening with the default program", "main", true, kGroupShell, "open", true},
      {"tray", "main", true, kGroupTray, "set_title", true},
      {"closing a window", "main", true, kGroupWindow, "close", false},
      {"destroying a window", "main", true, kGroupWindow, "destroy", false},
      {"the logging plugin", "main", true, kGroupLog, "log", false},
      {"clearing the clipboard", "main", true, kGroupClipboard, "clear", false},
      {"running programs", "main", true, kGroupShell, "execute", false},
      {"unknown command", "main", true, kGroupEvent, "no_such_command", false},
      {"unknown group", "main", true, "fs", "read_file", false},
      {"a command name passed as group", "main", true, "notification|notify", "", false},
      {"another window label", "popup-1", true, kGroupEvent, "listen", false},
      {"a label that only starts with main", "main2", true, kGroupNotification, "notify", false},
      {"label case matters", "Main", true, kGroupNotification, "notify", false},
      {"empty label", "", true, kGroupEvent, "listen", false},
      {"remote page in the main window", "main", false, kGroupNotification, "notify", false},
      {"remote page listening", "main", false, kGroupEvent, "listen", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(built_in_granted(c.window, c.local_page, c.group, c.command), c.granted) << c.what;
}

TEST(Grants, LocalPagesAreTheAssetSchemeAndTheCompanionOrigin) {
  struct Case {
    const char* url;
    uint16_t port;
    bool local;
  };
  const Case cases[] = {
      {"orvex://app/", 0, true},
      {"orvex://app/index.html?x=1", 4301, true},
      {"orvex://app", 0, true},
      {"http://127.0.0.1:4301/", 4301, true},
      {"http://127.0.0.1:4301", 4301, true},
      {"http://127.0.0.1:4301/?tab=2#x", 4301, true},
      {"orvex://application/", 0, false},
      {"orvex://app.evil/", 0, false},
      {"ORVEX://app/", 0, false},
      {"http://127.0.0.1:4302/", 4301, false},
      {"http://127.0.0.1:43010/", 4301, false},
      {"http://127.0.0.1:4301.evil.example/", 4301, false},
      {"http://127.0.0.1:4301@evil.example/", 4301, false},
      {"http://127.0.0.1:/", 0, false},
      {"http://127.0.0.1:0/", 0, false},
      {"https://127.0.0.1:4301/", 4301, false},
      {"http://localhost:4301/", 4301, false},
      {"http://127.0.0.1/", 4301, false},
      {"https://example.com/", 4301, false},
      {"file:///etc/passwd", 4301, false},
      {"", 4301, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_page(c.url, c.port), c.local) << c.url << " port " << c.port;
}

TEST(Grants, CatalogueHoldsAnAllowAndADenyPerCommandAndResolvedGrantsAreLocalMain) {
  const auto& catalogue = permission_catalogue();
  ASSERT_EQ(catalogue.manifests.size(), 14u);
  for (const auto& manifest : catalogue.manifests) {
    for (const auto& [identifier, permission] : manifest.permissions) {
      EXPECT_EQ(identifier, permission.identifier);
      EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u) << manifest.group << ":" << identifier;
    }
    for (const auto& member : manifest.default_set) {
      if (manifest.group == kGroupCore) continue;
      EXPECT_TRUE(manifest.permissions.count(member)) << manifest.group << ":" << member;
    }
  }
  EXPECT_TRUE(catalogue.denied.empty());
  for (const auto& [key, grants] : catalogue.allowed) {
    EXPECT_EQ(key.rfind("plugin:", 0), 0u) << key;
    ASSERT_FALSE(grants.empty()) << key;
    for (const auto& grant : grants) {
      EXPECT_EQ(grant.context, CommandGrant::Context::local);
      EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"});
      EXPECT_TRUE(grant.webview_patterns.empty());
      EXPECT_FALSE(grant.has_scope);
    }
  }
  // Reached twice (by the core set and on its own): two identical grants.
  EXPECT_EQ(catalogue.allowed.at("plugin:event|listen").size(), 2u);
  EXPECT_EQ(catalogue.allowed.at("plugin:notification|notify").size(), 1u);
  EXPECT_FALSE(catalogue.allowed.count("plugin:log|log"));
}

}  // namespace
}  // namespace orvex
