#pragma once

namespace orvex {

// Runs the whole application and returns the process exit status.
int run();

}  // namespace orvex
