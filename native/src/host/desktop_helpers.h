#pragma once
// Small desktop commands: the companion port, showing a file in the file
// manager, opening a file with its default program, and the screenshot command.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace orvex {

struct Sidecar;

uint16_t orvex_sidecar_port(const Sidecar& sidecar);
bool orvex_sidecar_ready(const Sidecar& sidecar);

// Runs a program with an argument vector (no shell) and waits for it to exit;
// its exit status, or an error text when it cannot be started. With a limit, a
// program still running after it is left to finish on its own (answered as 0).
using ProgramRunner = std::function<Result<int>(const std::vector<std::string>& argv)>;
Result<int> run_program_and_wait(const std::vector<std::string>& argv,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt);
// The runner of the file commands: an opener that stays in the foreground (as
// xdg-open does without a desktop environment, running the viewer itself) must
// not hold the page calls for as long as the document is open.
Result<int> run_desktop_opener(const std::vector<std::string>& argv);

Status reveal_in_finder(const std::string& path, ProgramRunner run = run_desktop_opener);
Status open_with_default(const std::string& path, ProgramRunner run = run_desktop_opener);
Status take_interactive_screenshot();

}  // namespace orvex
