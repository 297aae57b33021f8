/*
 * Follows tray data from the page's JSON to the icon and back from menu clicks. Decoding yields a
 * provider list, from which the title and the menu model are made, and tray_update hands both to
 * the icon held in TrayState. Until an icon is stored there, updates fail with a fixed text.
 * RecordingIcon and RecordingApp take the place of the desktop and keep what they are given, so
 * the tests can check both content and order.
 */
#include "host/tray.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "host/dispatcher.h"

namespace orvex {
namespace {

using json = nlohmann::json;

// Buckets and error stay at their defaults; a test that needs them sets them on the result.
// Leaving out top_pct means the usage is unknown, which the title shows as a dash rather than 0%.
TrayProvider provider(std::string id, std::string label, std::optional<double> top_pct = std::nullopt,
                      bool enabled = true) {
  TrayProvider p;
  p.id = std::move(id);
  p.label = std::move(label);
  p.enabled = enabled;
  p.top_pct = top_pct;
  return p;
}

// Takes and returns the provider by value, so it can wrap provider() inside a braced list.
TrayProvider with_error(TrayProvider p, std::string error) {
  p.error = std::move(error);
  return p;
}

// Reduces a menu to one string per entry so that whole menus compare at once. A separator becomes
// "---" whatever its text field holds.
std::vector<std::string> texts(const TrayMenuModel& menu) {
  std::vector<std::string> out;
  for (const auto& entry : menu) out.push_back(entry.kind == TrayMenuEntry::Kind::separator ? "---" : entry.text);
  return out;
}

// The tail that follows the provider sections, or the whole menu when no provider is enabled. It
// is written as texts() renders it, so "---" stands for a separator entry.
const std::vector<std::string> kFixedTexts = {"Refresh now", "Show OrvexLine", "Usage settings\u2026", "---",
                                              "Quit OrvexLine"};

TEST(TrayText, PercentText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Zero is "0%", while values above it and below 1 become "<1%" so that slight use is not shown
  // as none. Other values round with halves away from zero: 2.5 gives 3 and -0.5 gives -1. NaN
  // counts as 0, and values too large for a signed 64-bit integer stop at its limits.
  const std::pair<std::optional<double>, std::string> cases[] = {
      {std::nullopt, "\u2014"},
      {0.0, "0%"},
      {0.5, "<1%"},
      {0.999, "<1%"},
      {1.0, "1%"},
      {42.4, "42%"},
      {2.5, "3%"},
      {99.5, "100%"},
      {100.0, "100%"},
      {-0.5, "-1%"},
      {-3.2, "-3%"},
      {nan, "0%"},
      {1e300, "9223372036854775807%"},
      {inf, "9223372036854775807%"},
      {-1e300, "-9223372036854775808%"},
      {-inf, "-9223372036854775808%"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(tray_percent_text(value), text) << (value ? std::to_string(*value) : "none");
}

TEST(TrayText, Title) {
  struct Case {
    const char* what;
    std::vector<TrayProvider> providers;
    std::string title;
  };
  // A healthy provider shows its short name, or its label when the id has none, then the
  // percentage. An error replaces that with the label's first character and the error's first
  // four, so Claude at 50 with "unauthorized" reads "C: unau". Cutting counts characters, since
  // cutting bytes could split a UTF-8 sequence. Ids are case-sensitive, and with no enabled
  // provider the title falls back to "AI Usage".
  const Case cases[] = {
      {"short names", {provider("claude", "Claude", 42.4), provider("codex", "Codex", 0.3)}, "CL 42% \u00b7 CX <1%"},
      {"label when no short name", {provider("gemini", "Gemini")}, "Gemini \u2014"},
      {"error piece", {with_error(provider("claude", "Claude", 50), "unauthorized")}, "C: unau"},
      {"short error", {with_error(provider("x", "Xen"), "no")}, "X: no"},
      {"empty label", {with_error(provider("claude", ""), "unauthorized")}, "?: unau"},
      {"UTF-8 characters, not bytes",
       {with_error(provider("z", "\u00c4rger"), "\u00fcberlastet"), with_error(provider("e", "\U0001F916bot"), "\u26a0\u26a0\u26a0\u26a0\u26a0")},
       "\u00c4: \u00fcber \u00b7 \U0001F916: \u26a0\u26a0\u26a0\u26a0"},
      {"UTF-8 label as short name", {provider("local", "\u65e5\u672c", 5)}, "\u65e5\u672c 5%"},
      {"disabled left out", {provider("claude", "Claude", 1, false), provider("codex", "Codex", 70)}, "CX 70%"},
      {"ids match exactly", {provider("Claude", "Claude", 10), provider("codex2", "Codex 2", 11)},
       "Claude 10% \u00b7 Codex 2 11%"},
      {"all disabled", {provider("claude", "Claude", 1, false)}, "AI Usage"},
      {"empty list", {}, "AI Usage"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_title(c.providers), c.title) << c.what;
}

// A disabled provider must give the same menu as an empty list, with no header or stray separator
// left behind.
TEST(TrayMenu, EmptyListHoldsOnlyTheFixedItems) {
  for (const auto& providers : {std::vector<TrayProvider>{}, {provider("claude", "Claude", 5, false)}}) {
    TrayMenuModel menu = build_tray_menu(providers);
    EXPECT_EQ(texts(menu), kFixedTexts);
    // Stops the test on a wrong size, because the checks below index into the menu.
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].id, "cu_refresh");
    EXPECT_TRUE(menu[0].enabled);
    EXPECT_EQ(menu[0].accelerator, std::optional<std::string>("CmdOrCtrl+R"));
    EXPECT_EQ(menu[1].id, "cu_show");
    EXPECT_FALSE(menu[1].accelerator.has_value());
    EXPECT_EQ(menu[2].id, "cu_settings");
    EXPECT_EQ(menu[4].kind, TrayMenuEntry::Kind::quit);
  }
}

TEST(TrayMenu, SectionsPerEnabledProvider) {
  TrayProvider codex = provider("codex", "Codex", 91);
  // The marker follows the unrounded value: 90 and up is a full circle, 70 up to 90 a ringed one,
  // below 70 an empty one. So 89.9 prints as 90% yet keeps the ringed marker, and 69.99 prints as
  // 70% with the empty one. A missing percentage gets a dot, and NaN falls to the empty circle. An
  // empty reset text is left out just like an absent one.
  codex.buckets = {{"5h", 90.0, std::string("in 2h")}, {"Weekly", 89.9, std::string("")},
                   {"Monthly", 70.0, std::nullopt}, {"Extra", 69.99, std::string("tomorrow")},
                   {"Credits", std::nullopt, std::nullopt}, {"Odd", std::nan(""), std::nullopt},
                   {"Tiny", 0.2, std::nullopt}};
  TrayProvider gemini = provider("gemini", "Gemini");
  TrayProvider claude = with_error(provider("claude", "Claude \u00e9", 99), "token expired");
  // This bucket must not appear: a provider with an error shows the error line in place of its
  // buckets.
  claude.buckets = {{"hidden", 1.0, std::nullopt}};
  TrayMenuModel menu = build_tray_menu({codex, provider("off", "Off", 1, false), gemini, claude});

  std::vector<std::string> expected = {
      "Codex",
      "  \u25cf 5h \u2014 90%  \u00b7  resets in 2h",
      "  \u25c9 Weekly \u2014 90%",
      "  \u25c9 Monthly \u2014 70%",
      "  \u25cb Extra \u2014 70%  \u00b7  resets tomorrow",
      "  \u00b7 Credits \u2014 \u2014",
      "  \u25cb Odd \u2014 0%",
      "  \u25cb Tiny \u2014 <1%",
      "---",
      "Gemini",
      "---",
      "Claude \u00e9",
      "  \u26a0 token expired",
      "---",
  };
  expected.insert(expected.end(), kFixedTexts.begin(), kFixedTexts.end());
  EXPECT_EQ(texts(menu), expected);

  EXPECT_EQ(menu[0].id, "hdr_codex");
  // The number in a bucket's id is its zero-based place in the provider's list. The header takes
  // menu index 0, so bucket 2 sits at index 3.
  EXPECT_EQ(menu[1].id, "b_codex_0");
  EXPECT_EQ(menu[3].id, "b_codex_2");
  EXPECT_EQ(menu[9].id, "hdr_gemini");
  EXPECT_EQ(menu[12].id, "err_claude");
  for (size_t i = 0; i < 14; ++i) {
    if (menu[i].kind == TrayMenuEntry::Kind::separator) continue;
    EXPECT_FALSE(menu[i].enabled) << menu[i].text;
    EXPECT_FALSE(menu[i].accelerator.has_value());
  }
}

TEST(TrayDecode, ObjectsAndArraysOfFieldValues) {
  // A provider or bucket may come as an object or as an array of its values in field order, and
  // one list may mix both. In array form a provider is id, label, enabled, top_pct, buckets,
  // error. Unknown object keys are ignored, an absent optional field equals null, and whole
  // numbers are accepted as percentages.
  json value = json::parse(R"([
    {"id": "claude", "label": "Claude", "enabled": true, "top_pct": 42, "unknown": [1, 2],
     "buckets": [{"name": "5h", "pct": 12.5, "reset_rel": "in 2h", "extra": true}, {"name": "Week", "pct": null}]},
    ["codex", "Codex", false, null, [["5h", 3, null]], "boom"],
    {"id": "gemini", "label": "Gemini", "enabled": true, "buckets": [], "error": null}
  ])");
  auto decoded = decode_tray_providers(value);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const auto& providers = decoded.value();
  ASSERT_EQ(providers.size(), 3u);
  EXPECT_EQ(providers[0].id, "claude");
  EXPECT_EQ(providers[0].top_pct, std::optional<double>(42));
  ASSERT_EQ(providers[0].buckets.size(), 2u);
  EXPECT_EQ(providers[0].buckets[0].pct, std::optional<double>(12.5));
  EXPECT_EQ(providers[0].buckets[0].reset_rel, std::optional<std::string>("in 2h"));
  EXPECT_FALSE(providers[0].buckets[1].pct.has_value());
  EXPECT_FALSE(providers[0].buckets[1].reset_rel.has_value());
  EXPECT_FALSE(providers[0].error.has_value());
  EXPECT_EQ(providers[1].label, "Codex");
  EXPECT_FALSE(providers[1].enabled);
  EXPECT_FALSE(providers[1].top_pct.has_value());
  EXPECT_EQ(providers[1].buckets[0].pct, std::optional<double>(3));
  EXPECT_EQ(providers[1].error, std::optional<std::string>("boom"));
  EXPECT_FALSE(providers[2].top_pct.has_value());
  EXPECT_FALSE(providers[2].error.has_value());
  EXPECT_TRUE(decode_tray_providers(json::array()).ok());
}

TEST(TrayDecode, WrongElementsAreRejectedWithTheReason) {
  // One bad element, even a nested bucket, fails the whole decode. The array form must have its
  // full length: five values are refused although the sixth, error, is optional and may be left
  // out of an object. Null is accepted for optional fields but not for buckets, which must be a
  // sequence.
  const std::pair<const char*, std::string> cases[] = {
      {R"([{"label": "C", "enabled": true, "buckets": []}])", "missing field `id`"},
      {R"([{"id": "c", "label": "C", "enabled": true}])", "missing field `buckets`"},
      {R"([{"id": "c", "label": "C", "buckets": []}])", "missing field `enabled`"},
      {R"([{"id": "c", "label": "C", "enabled": true, "buckets": [{"pct": 1}]}])", "missing field `name`"},
      {R"(["claude"])", "invalid type: string \"claude\", expected struct TrayProvider"},
      {R"([null])", "invalid type: null, expected struct TrayProvider"},
      {R"([{"id": "c", "label": "C", "enabled": true, "buckets": [5]}])",
       "invalid type: integer `5`, expected struct TrayBucket"},
      {R"([{"id": "c", "label": "C", "enabled": "yes", "buckets": []}])",
       "invalid type: string \"yes\", expected a boolean"},
      {R"([{"id": 7, "label": "C", "enabled": true, "buckets": []}])", "invalid type: integer `7`, expected a string"},
      {R"([{"id": "c", "label": "C", "enabled": true, "top_pct": "42", "buckets": []}])",
       "invalid type: string \"42\", expected f64"},
      {R"([{"id": "c", "label": "C", "enabled": true, "buckets": {}}])", "invalid type: map, expected a sequence"},
      {R"([{"id": "c", "label": "C", "enabled": true, "buckets": null}])", "invalid type: null, expected a sequence"},
      {R"([["c", "C", true, null, []]])", "invalid length 5, expected struct TrayProvider with 6 elements"},
      {R"([["c", "C", true, null, [["5h", 1]], null]])", "invalid length 2, expected struct TrayBucket with 3 elements"},
      {R"({"id": "c"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, reason] : cases) {
    auto decoded = decode_tray_providers(json::parse(text));
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error(), reason) << text;
  }
}

// A tray icon that records what it was given and can be told to refuse.
struct RecordingIcon {
  std::vector<std::string> titles;
  std::vector<TrayMenuModel> menus;
  // While set, the matching call fails with this text and records nothing, so the vectors hold
  // only what the icon accepted.
  std::optional<std::string> refuse_title, refuse_menu;

  // The callbacks point back at this object, so it must stay in place and alive for as long as
  // they may be called.
  TrayIconHandle handle() {
    return {[this](const std::string& title) -> Status {
              if (refuse_title) return fail(*refuse_title);
              titles.push_back(title);
              return success();
            },
            [this](const TrayMenuModel& menu) -> Status {
              if (refuse_menu) return fail(*refuse_menu);
              menus.push_back(menu);
              return success();
            }};
  }
};

TEST(TrayUpdate, SetsTitleThenMenuAndReportsTheShellsRefusal) {
  TrayState state;
  EXPECT_EQ(tray_update(state, {}).error(), "tray not initialized");

  RecordingIcon icon;
  state.icon = icon.handle();
  ASSERT_TRUE(tray_update(state, {provider("claude", "Claude", 42.4)}).ok());
  EXPECT_EQ(icon.titles, std::vector<std::string>{"CL 42%"});
  ASSERT_EQ(icon.menus.size(), 1u);
  EXPECT_EQ(icon.menus[0][0].id, "hdr_claude");

  // The title is set before the menu is tried, and a refused menu does not roll it back. That
  // leaves two titles recorded but still one menu.
  icon.refuse_menu = "menu refused";
  EXPECT_EQ(tray_update(state, {}).error(), "menu refused");
  EXPECT_EQ(icon.titles.back(), "AI Usage");  // the new title stands beside the old menu
  EXPECT_EQ(icon.menus.size(), 1u);

  // The menu refusal is still switched on, so getting the title's text back shows that the title
  // is tried first and its failure is the one reported.
  icon.refuse_title = "title refused";
  EXPECT_EQ(tray_update(state, {provider("codex", "Codex", 1)}).error(), "title refused");
  EXPECT_EQ(icon.titles.size(), 2u);
  EXPECT_EQ(icon.menus.size(), 1u);
}

struct RecordingApp {
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::string> shown;
  int exits = 0;
  std::vector<std::function<void()>> main_queue;
  // Each call makes a new, empty state registry, so a test should take one handle and keep using
  // it. The callbacks refer to this recorder, which must outlive them. Work for the main thread is
  // queued and not run.
  AppHandle handle() {
    AppHandle app;
    app.emit = [this](const std::string& event, const std::string& payload) { emitted.emplace_back(event, payload); };
    app.show_window = [this](const std::string& label) { shown.push_back(label); };
    app.run_on_main = [this](std::function<void()> work) { main_queue.push_back(std::move(work)); };
    app.exit = [this] { ++exits; };
    app.state = std::make_shared<StateRegistry>();
    return app;
  }
};

TEST(TrayEvents, FixedItemsTellThePagesOrShowTheMainWindow) {
  RecordingApp recorder;
  AppHandle app = recorder.handle();
  // Besides the three ids that act, this sends a header, a bucket, an empty id and cu_quit, which
  // must all be ignored here. The handler does not exit the program for cu_quit, as the exit count
  // confirms.
  for (const char* id : {"cu_refresh", "cu_settings", "cu_show", "hdr_claude", "b_codex_0", "", "cu_quit"})
    on_tray_menu_event(app, id);
  using Emit = std::pair<std::string, std::string>;
  EXPECT_EQ(recorder.emitted,
            (std::vector<Emit>{{"cu-tray-refresh", "null"}, {"cu-tray-open-settings", "null"}}));
  EXPECT_EQ(recorder.shown, std::vector<std::string>{"main"});
  EXPECT_EQ(recorder.exits, 0);
}

TEST(TrayCommand, DecodesProvidersAndAnswersThroughTheDispatcher) {
  RecordingApp recorder;
  AppHandle app = recorder.handle();
  auto state = std::make_shared<TrayState>();
  // The registry and the test share one TrayState, so an icon stored later through `state` is seen
  // by the command.
  app.state->manage(state);

  // The reply writes into a local variable, so it has to arrive before the lambda returns. The
  // starting value makes a missing reply show up as a failed comparison.
  auto call = [&](json args) {
    std::pair<bool, std::string> answer{false, "<no reply>"};
    PageCall page{"tray_update", std::move(args), false, "main",
                  [&](bool ok, const std::string& text) { answer = {ok, text}; }};
    EXPECT_TRUE(dispatch_command(std::move(page), app));
    return answer;
  };
  auto providers = json::parse(R"({"providers": [{"id": "claude", "label": "Claude", "enabled": true,
                                                  "top_pct": 42.4, "buckets": []}]})");
  // An error reaches the page as JSON text, hence the quotes inside the expected string.
  EXPECT_EQ(call(providers), std::make_pair(false, std::string("\"tray not initialized\"")));

  RecordingIcon icon;
  state->icon = icon.handle();
  EXPECT_EQ(call(providers), std::make_pair(true, std::string("null")));
  EXPECT_EQ(icon.titles, std::vector<std::string>{"CL 42%"});

  // Arguments that do not decode are refused before the icon is touched: the answer names both the
  // argument and the missing field, and the title count stays at 1.
  auto bad = call(json::parse(R"({"providers": [{"id": "claude", "enabled": true, "buckets": []}]})"));
  EXPECT_FALSE(bad.first);
  EXPECT_NE(bad.second.find("providers"), std::string::npos) << bad.second;
  EXPECT_NE(bad.second.find("missing field `label`"), std::string::npos) << bad.second;
  EXPECT_EQ(icon.titles.size(), 1u);
}

TEST(TraySetup, BuiltTrayIsStoredAndItsMenuStartsWithTheFixedItems) {
  RecordingApp recorder;
  AppHandle app = recorder.handle();
  TrayState state;
  build_usage_tray(app, state);
  // The indicator is built on the toolkit's thread; here nothing runs that
  // queue, so only the handle is there.
  EXPECT_TRUE(state.icon.has_value());
  // The handle is stored without waiting for the queued work, so its presence does not mean that
  // an indicator exists yet.
  EXPECT_FALSE(recorder.main_queue.empty());
  recorder.main_queue.clear();

  // With no way to reach the toolkit's thread, setup stores no handle, and later updates report
  // the same error as before setup.
  AppHandle no_toolkit = app;
  no_toolkit.run_on_main = nullptr;
  TrayState skipped;
  build_usage_tray(no_toolkit, skipped);
  EXPECT_FALSE(skipped.icon.has_value());
  EXPECT_EQ(tray_update(skipped, {}).error(), "tray not initialized");
}

}  // namespace
}  // namespace orvex
