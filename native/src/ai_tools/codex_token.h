#pragma once
// Renewal of the Codex tool's OAuth tokens in ~/.codex/auth.json.

#include <string>

#include "ai_tools/ai_context.h"
#include "common/result.h"

namespace orvex {

// Refreshes the tokens with the refresh-token grant and writes them back into
// the tool's own file (keys sorted, other keys kept). Yields the new access
// token. Refreshes never overlap: a second caller waits for the first and then
// works from the file the first one wrote.
Result<std::string> refresh_codex_token(const AiContext& context);

}  // namespace orvex
