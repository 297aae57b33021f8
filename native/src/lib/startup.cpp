#include "startup.h"

namespace orvex {

int run() { return 0; }

}  // namespace orvex
