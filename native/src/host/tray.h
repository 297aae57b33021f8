#pragma once
// The usage tray: a title text and a menu summarising each enabled AI
// provider's usage, kept current by the page through `tray_update`.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_handle.h"
#include "common/result.h"
#include "shell/tray_indicator.h"

namespace orvex {

struct TrayBucket {
  std::string name;
  std::optional<double> pct;
  std::optional<std::string> reset_rel;
};

struct TrayProvider {
  std::string id;
  std::string label;
  bool enabled = false;
  std::optional<double> top_pct;
  std::vector<TrayBucket> buckets;
  std::optional<std::string> error;
};

// Shared for the whole run (managed in the application's state registry);
// empty until set-up has built the icon, and for the whole run when it could not.
struct TrayState {
  std::mutex mutex;
  std::optional<TrayIconHandle> icon;
};

inline constexpr std::string_view kTrayIconId = "cu-tray";
inline constexpr std::string_view kTrayTooltip = "OrvexLine \u2014 AI usage";
inline constexpr std::string_view kTrayInitialTitle = "AI Usage";
inline constexpr std::string_view kTrayRefreshEvent = "cu-tray-refresh";
inline constexpr std::string_view kTrayOpenSettingsEvent = "cu-tray-open-settings";

// Decodes `tray_update`'s `providers` argument: an array whose elements are
// provider objects (or arrays of the 6 field values in field order). The
// reason of the first wrong element is the argument error's text.
Result<std::vector<TrayProvider>> decode_tray_providers(const nlohmann::json& value);

// "—" for none, "<1%" above 0 and below 1, else the nearest whole number
// (halves away from zero, saturating, NaN as 0) and "%".
std::string tray_percent_text(std::optional<double> pct);

// The title beside the icon: one piece per enabled provider joined by " · ",
// "AI Usage" when there is none.
std::string tray_title(const std::vector<TrayProvider>& providers);

// The whole tray menu: a section per enabled provider, then the fixed items
// (refresh, show, settings) and the quit item.
TrayMenuModel build_tray_menu(const std::vector<TrayProvider>& providers);

// Set-up step: builds the icon with the fixed items and stores it in `state`.
// A tray that cannot be built is skipped (state stays empty).
void build_usage_tray(const AppHandle& app, TrayState& state);

// The tray menu's handler: refresh and settings tell the pages, show brings
// the main window forward; other ids do nothing.
void on_tray_menu_event(const AppHandle& app, std::string_view id);

// The command body: new title, then new menu, under the state's lock.
// "tray not initialized" when no icon was built.
Status tray_update(TrayState& state, const std::vector<TrayProvider>& providers);

}  // namespace orvex
