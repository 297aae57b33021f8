#pragma once
// A page call whose answers are counted and kept, for tests of the dispatcher.

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/app_handle.h"

namespace orvex::testing_support {

struct Answer {
  int count = 0;
  bool ok = false;
  std::string text;
};

inline PageCall recorded_call(std::string command, nlohmann::json args, std::shared_ptr<Answer> answer) {
  PageCall call;
  call.command = std::move(command);
  call.args = std::move(args);
  call.reply = [answer](bool ok, const std::string& text) {
    ++answer->count;
    answer->ok = ok;
    answer->text = text;
  };
  return call;
}

}  // namespace orvex::testing_support
