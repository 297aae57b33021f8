#pragma once
// The program's spine: start-up in its fixed order, the run loop, and the
// exit path.

#include <memory>

#include "shell/shell.h"
#include "host/sidecar.h"

namespace orvex {

// Returns only when another instance already runs (status 0); otherwise the
// run loop owns the main thread and the process ends when it ends.
int run();

// The run loop's callback: on the exit event the companion server is killed
// and waited for and the lock file is deleted; every other event is left to
// the shell.
void handle_run_event(const RunEvent& event, Sidecar& sidecar);

}  // namespace orvex
