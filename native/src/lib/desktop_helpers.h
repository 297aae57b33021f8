#pragma once
// Small desktop commands: the companion port, showing a file in the file
// manager, opening a file with its default program, and the screenshot command.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "result.h"

namespace orvex {

struct Sidecar;

uint16_t orvex_sidecar_port(const Sidecar& sidecar);
bool orvex_sidecar_ready(const Sidecar& sidecar);

// Runs a program with an argument vector (no shell) and waits for it to exit.
// The exit status is not looked at; an error text when it cannot be started.
using ProgramRunner = std::function<Result<int>(const std::vector<std::string>& argv)>;
Result<int> run_program_and_wait(const std::vector<std::string>& argv);

Status reveal_in_finder(const std::string& path, ProgramRunner run = run_program_and_wait);
Status open_with_default(const std::string& path, ProgramRunner run = run_program_and_wait);
Status take_interactive_screenshot();

}  // namespace orvex
