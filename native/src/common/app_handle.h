#pragma once
// What a command body may ask of the running application, in plain C++ types.
// The window shell fills it in; tests hand in recording stand-ins.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json.hpp>

namespace orvex {

// The label of the main window, the one the tray's Show item brings forward.
inline constexpr std::string_view kMainWindowLabel = "main";

// Objects shared for the whole run, found by their type.
struct StateRegistry {
  std::map<std::type_index, std::shared_ptr<void>> objects;

  template <class T>
  void manage(std::shared_ptr<T> object) {
    objects[std::type_index(typeid(T))] = std::move(object);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto found = objects.find(std::type_index(typeid(T)));
    if (found == objects.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }
};

struct AppHandle {
  // Sends a named event to every page that listens; payload is compact JSON text.
  // Safe to call from any thread.
  std::function<void(const std::string& event, const std::string& payload_json)> emit;
  // Shows, un-minimises and focuses the window with this label, if it exists.
  std::function<void(const std::string& label)> show_window;
  // Runs work on the thread that owns the desktop toolkit, without waiting for it.
  std::function<void(std::function<void()>)> run_on_main;
  // Ends the run loop; the exit path then runs.
  std::function<void()> exit;
  std::shared_ptr<StateRegistry> state;
};

// One call from the page, as the window shell delivers it to the dispatcher.
struct PageCall {
  std::string command;
  // The call's payload. When it is not an object every key counts as absent.
  nlohmann::json args;
  // The payload carried raw bytes instead of JSON.
  bool raw_body = false;
  std::string window_label;
  // Answers the page exactly once: ok with the value's JSON text, or not ok with
  // the JSON text of the rejection (for body errors a JSON string).
  std::function<void(bool ok, const std::string& json)> reply;
};

}  // namespace orvex
