/*
 * Turns a JSON list of usage records into the tray's title and menu, and routes menu clicks back
 * to the application. Decoding runs first and stops at the first wrong element; the title and menu
 * are then computed from the decoded records alone, without touching the icon. The icon is created
 * once with an empty provider list, and later updates replace its title and menu through the
 * shared state, whose mutex guards the handle. Clicks come back as id strings, so the ids written
 * into the menu and those the handler compares must stay the same.
 */
#include "host/tray.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "window_icon.h"

namespace orvex {

namespace {

using json = nlohmann::json;

// How a JSON value is named in a type error.
std::string describe(const json& value) {
  // Scalars are quoted with their value, arrays and objects only by kind, so a large record cannot
  // flood the message. A label of 42 ends up as "invalid type: integer `42`, expected a string".
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const json& value, std::string_view expected) {
  return Error{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

// Reads the fields of one record, from an object by key or from an array by
// position; the first failure is kept.
class FieldReader {
 public:
  // The record is held by reference and must outlive the reader. The order of the names matters
  // twice: an index picks the key in an object and the position in an array.
  FieldReader(const json& record, std::vector<std::string_view> fields) : record_(record), fields_(std::move(fields)) {}

  // Once an error is kept, this returns null and the typed readers hand back empty defaults.
  // Callers can therefore read every field in a row and check failed() once at the end. A required
  // field that is present but null is not missing here; it goes on to the type check and fails
  // there.
  const json* field(size_t index) {
    if (error_) return nullptr;
    const json* value = find(index);
    if (!value) error_ = Error{"missing field `" + std::string(fields_[index]) + "`"};
    return value;
  }

  std::string text(size_t index) {
    const json* value = field(index);
    if (!value) return {};
    if (!value->is_string()) {
      mismatch(*value, "a string");
      return std::string{};
    }
    return value->get<std::string>();
  }

  std::optional<std::string> optional_text(size_t index) {
    const json* value = optional(index);
    if (!value) return std::nullopt;
    if (!value->is_string()) {
      mismatch(*value, "a string");
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  bool boolean(size_t index) {
    const json* value = field(index);
    if (!value) return false;
    if (!value->is_boolean()) {
      mismatch(*value, "a boolean");
      return false;
    }
    return value->get<bool>();
  }

  std::optional<double> optional_number(size_t index) {
    const json* value = optional(index);
    if (!value) return std::nullopt;
    // Integers pass as well as fractions, so 42 is read as 42.0.
    if (!value->is_number()) {
      mismatch(*value, "f64");
      return std::nullopt;
    }
    return value->get<double>();
  }

  const json* array(size_t index) {
    const json* value = field(index);
    if (!value) return nullptr;
    if (!value->is_array()) {
      mismatch(*value, "a sequence");
      return nullptr;
    }
    return value;
  }

  void fail_with(Error error) {
    if (!error_) error_ = std::move(error);
  }
  bool failed() const { return error_.has_value(); }
  // Call only after failed() has returned true; the optional is dereferenced unchecked.
  Error error() const { return *error_; }

 private:
  // The value in the field's place; null when an object lacks the key.
  const json* find(size_t index) const {
    // No bounds check here: check_record_shape must already have matched the array's length to the
    // field count.
    if (record_.is_array()) return &record_[index];
    auto found = record_.find(fields_[index]);
    return found == record_.end() ? nullptr : &*found;
  }

  // An optional field: absent (object form) or null means none.
  const json* optional(size_t index) {
    if (error_) return nullptr;
    const json* value = find(index);
    return value && !value->is_null() ? value : nullptr;
  }

  void mismatch(const json& value, std::string_view expected) { fail_with(invalid_type(value, expected)); }

  const json& record_;
  std::vector<std::string_view> fields_;
  std::optional<Error> error_;
};

// Objects by key, or arrays of exactly the field values in field order.
std::optional<Error> check_record_shape(const json& record, std::string_view name, size_t field_count) {
  // Keys are not looked at yet. A missing required one is reported when its field is read, and
  // unknown ones are ignored.
  if (record.is_object()) return std::nullopt;
  if (record.is_array()) {
    if (record.size() == field_count) return std::nullopt;
    return Error{"invalid length " + std::to_string(record.size()) + ", expected " + std::string(name) + " with " +
                 std::to_string(field_count) + " elements"};
  }
  return invalid_type(record, name);
}

Result<TrayBucket> decode_bucket(const json& record) {
  if (auto shape = check_record_shape(record, "struct TrayBucket", 3)) return *shape;
  FieldReader in(record, {"name", "pct", "reset_rel"});
  TrayBucket bucket;
  bucket.name = in.text(0);
  bucket.pct = in.optional_number(1);
  bucket.reset_rel = in.optional_text(2);
  // Must come before the bucket is returned, since after a failure its fields hold defaults rather
  // than data.
  if (in.failed()) return in.error();
  return bucket;
}

Result<TrayProvider> decode_provider(const json& record) {
  if (auto shape = check_record_shape(record, "struct TrayProvider", 6)) return *shape;
  FieldReader in(record, {"id", "label", "enabled", "top_pct", "buckets", "error"});
  TrayProvider provider;
  provider.id = in.text(0);
  provider.label = in.text(1);
  provider.enabled = in.boolean(2);
  provider.top_pct = in.optional_number(3);
  // Null means the field was missing or of the wrong type, or an earlier field failed; the reader
  // already holds that error, so the loop is just skipped.
  if (const json* buckets = in.array(4)) {
    for (const json& element : *buckets) {
      Result<TrayBucket> bucket = decode_bucket(element);
      if (!bucket.ok()) {
        // The bucket's own message becomes the provider's error, without the bucket's position.
        // The optional read after the loop then does nothing, and the failed() check returns this
        // message.
        in.fail_with(Error{bucket.error()});
        break;
      }
      provider.buckets.push_back(std::move(bucket.value()));
    }
  }
  provider.error = in.optional_text(5);
  if (in.failed()) return in.error();
  return provider;
}

// The first `count` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t taken = 0; taken < count && end < text.size(); ++taken) {
    // Takes the lead byte, then the continuation bytes (10xxxxxx) that belong to it, so a cut
    // never splits a character: "é" is C3 A9, and one character moves end from 0 to 2.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::string title_piece(const TrayProvider& provider) {
  // An error replaces the percentage and is cut short to keep the title narrow: label "Claude"
  // with error "timeout" gives "C: time".
  if (provider.error) {
    std::string initial = provider.label.empty() ? "?" : first_characters(provider.label, 1);
    return initial + ": " + first_characters(*provider.error, 4);
  }
  std::string short_name = provider.id == "claude" ? "CL" : provider.id == "codex" ? "CX" : provider.label;
  return short_name + " " + tray_percent_text(provider.top_pct);
}

std::string_view level_glyph(std::optional<double> pct) {
  // The thresholds apply to the unrounded value, so 89.6 is printed as 90% but still gets the
  // glyph of the 70 level. NaN fails both comparisons and gets the lowest level's glyph.
  if (!pct) return "\u00b7";
  if (*pct >= 90) return "\u25cf";
  if (*pct >= 70) return "\u25c9";
  return "\u25cb";
}

TrayMenuEntry display_item(std::string id, std::string text) {
  return TrayMenuEntry{TrayMenuEntry::Kind::item, std::move(id), std::move(text), false, std::nullopt};
}

TrayMenuEntry separator() { return TrayMenuEntry{TrayMenuEntry::Kind::separator, {}, {}, false, std::nullopt}; }

}  // namespace

Result<std::vector<TrayProvider>> decode_tray_providers(const nlohmann::json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<TrayProvider> providers;
  providers.reserve(value.size());
  for (const json& element : value) {
    Result<TrayProvider> provider = decode_provider(element);
    // One bad element discards the providers decoded before it; the caller gets a full list or an
    // error.
    if (!provider.ok()) return Error{provider.error()};
    providers.push_back(std::move(provider.value()));
  }
  return providers;
}

std::string tray_percent_text(std::optional<double> pct) {
  if (!pct) return "\u2014";
  double value = *pct;
  // Tested before rounding, otherwise 0.4 would read "0%" and 0.7 "1%". Exactly 0 still gives
  // "0%".
  if (value > 0 && value < 1) return "<1%";
  int64_t whole = 0;
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, so those cases
  // are settled before the cast.
  if (std::isnan(value)) {
    whole = 0;
  } else {
    double rounded = std::round(value);  // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (rounded >= limit) {
      // The largest int64_t is 2^63 - 1, so 2^63 itself must saturate; -2^63 does fit, which is
      // why the lower test is strict.
      whole = std::numeric_limits<int64_t>::max();
    } else if (rounded < -limit) {
      whole = std::numeric_limits<int64_t>::min();
    } else {
      whole = static_cast<int64_t>(rounded);
    }
  }
  return std::to_string(whole) + "%";
}

std::string tray_title(const std::vector<TrayProvider>& providers) {
  std::string title;
  for (const auto& provider : providers) {
    if (!provider.enabled) continue;
    // Each piece holds at least a space, so an empty title here means no enabled provider has come
    // before.
    if (!title.empty()) title += " \u00b7 ";
    title += title_piece(provider);
  }
  return title.empty() ? std::string(kTrayInitialTitle) : title;
}

TrayMenuModel build_tray_menu(const std::vector<TrayProvider>& providers) {
  TrayMenuModel menu;
  for (const auto& provider : providers) {
    if (!provider.enabled) continue;
    menu.push_back(display_item("hdr_" + provider.id, provider.label));
    // An error takes the place of the bucket lines, even when buckets were sent along with it.
    if (provider.error) {
      menu.push_back(display_item("err_" + provider.id, "  \u26a0 " + *provider.error));
    } else {
      for (size_t i = 0; i < provider.buckets.size(); ++i) {
        const TrayBucket& bucket = provider.buckets[i];
        std::string reset;
        if (bucket.reset_rel && !bucket.reset_rel->empty()) reset = "  \u00b7  resets " + *bucket.reset_rel;
        // The position in the id keeps buckets of one provider apart even if their names repeat:
        // "b_claude_0", "b_claude_1".
        menu.push_back(display_item("b_" + provider.id + "_" + std::to_string(i),
                                    "  " + std::string(level_glyph(bucket.pct)) + " " + bucket.name + " \u2014 " +
                                        tray_percent_text(bucket.pct) + reset));
      }
    }
    menu.push_back(separator());
  }
  // These three ids are the ones on_tray_menu_event acts on; renaming one here alone would leave
  // its item without effect.
  menu.push_back({TrayMenuEntry::Kind::item, "cu_refresh", "Refresh now", true, "CmdOrCtrl+R"});
  menu.push_back({TrayMenuEntry::Kind::item, "cu_show", "Show OrvexLine", true, std::nullopt});
  menu.push_back({TrayMenuEntry::Kind::item, "cu_settings", "Usage settings\u2026", true, std::nullopt});
  menu.push_back(separator());
  menu.push_back({TrayMenuEntry::Kind::quit, {}, "Quit OrvexLine", true, std::nullopt});
  return menu;
}

void build_usage_tray(const AppHandle& app, TrayState& state) {
  TrayIndicatorSpec spec;
  spec.id = std::string(kTrayIconId);
  spec.tooltip = std::string(kTrayTooltip);
  spec.title = std::string(kTrayInitialTitle);
  spec.menu = build_tray_menu({});
  DefaultWindowIcon icon = default_window_icon();
  spec.icon_width = icon.width;
  spec.icon_height = icon.height;
  spec.icon_rgba = icon.rgba;
  // The handle is captured by value because the callbacks run after this function has returned.
  spec.on_menu_event = [app](const std::string& id) { on_tray_menu_event(app, id); };
  spec.on_quit = [app] {
    if (app.exit) app.exit();
  };
  spec.run_on_main = app.run_on_main;
  Result<TrayIconHandle> built = create_tray_indicator(std::move(spec));
  // Without a tray the application runs on; tray_update then says so.
  if (!built.ok()) return;
  // The lock is taken only to store the finished handle, not while the indicator is being created.
  std::lock_guard<std::mutex> lock(state.mutex);
  state.icon = std::move(built.value());
}

void on_tray_menu_event(const AppHandle& app, std::string_view id) {
  if (id == "cu_refresh") {
    // The payload is the JSON text null, as the event carries no data. An unset callback is
    // skipped.
    if (app.emit) app.emit(std::string(kTrayRefreshEvent), "null");
  } else if (id == "cu_settings") {
    if (app.emit) app.emit(std::string(kTrayOpenSettingsEvent), "null");
  } else if (id == "cu_show") {
    if (app.show_window) app.show_window(std::string(kMainWindowLabel));
  }
}

Status tray_update(TrayState& state, const std::vector<TrayProvider>& providers) {
  // Held across both calls, so two concurrent updates cannot leave the title of one beside the
  // menu of the other.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.icon) return fail("tray not initialized");
  // A failed title change returns before the menu is touched; if the menu change fails instead,
  // the new title stays.
  if (Status titled = state.icon->set_title(tray_title(providers)); !titled.ok()) return titled;
  return state.icon->set_menu(build_tray_menu(providers));
}

}  // namespace orvex
