#pragma once
// The one dispatcher of page calls: the 33 native commands, their argument
// decoding, their mode (within the call, or as a task) and the reply encoding.

#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_handle.h"
#include "host/command_args.h"
#include "common/result.h"

namespace orvex {

// What a command answers on success. Records are built as ordered_json so their
// fields keep the declared order; values parsed from files (nlohmann::json,
// keys sorted) convert into it in that sorted order.
using CommandValue = nlohmann::ordered_json;
using Reply = Result<CommandValue>;

enum class CommandMode { sync, task };

struct CommandRow {
  std::string_view name;
  CommandMode mode;
  // Decodes the arguments through `in` (in table order) and runs the body.
  std::function<Reply(CallArgs& in, const AppHandle& app)> run;
};

// The whole command table, in the order of the interface's table.
const std::vector<CommandRow>& command_table();

// True when the name is one of the commands: the call has then been answered
// (sync) or will be answered by its task. False leaves the call unanswered for
// the window shell.
bool dispatch_command(PageCall call, const AppHandle& app);

// The same with the task run time given (tests).
using TaskSpawner = std::function<void(std::function<void()>)>;
bool dispatch_command_with(PageCall call, const AppHandle& app, const TaskSpawner& spawn);

// Decodes, runs and answers one call of this row, within the caller's thread.
void answer_page_call(const CommandRow& row, const PageCall& call, const AppHandle& app);

// Reply helpers for the rows.
inline Reply reply_null(const Status& status) {
  if (!status.ok()) return Error{status.error()};
  return CommandValue(nullptr);
}
template <class T>
Reply reply_value(const Result<T>& result) {
  if (!result.ok()) return Error{result.error()};
  return CommandValue(result.value());
}

}  // namespace orvex
