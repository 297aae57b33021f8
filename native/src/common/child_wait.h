#pragma once
// Waiting for the programs the host starts, so none is left as a zombie.

#include <sys/types.h>

#include "common/result.h"

namespace orvex {

// Blocks until the child ends, going on after interruptions: its wait status,
// or the system's error text when it cannot be waited for.
Result<int> wait_for_child(pid_t pid);

// Collects the child's exit status whenever it ends, on a thread of its own,
// for a child that nobody waits for any more.
void reap_when_it_ends(pid_t pid);

}  // namespace orvex
