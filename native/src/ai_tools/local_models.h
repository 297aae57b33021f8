#pragma once
// Local model files (GGUF) in ~/.orvexline/models: where they are, which there
// are, and downloading one with progress events.

#include <functional>
#include <string>
#include <vector>

#include "ai_tools/ai_context.h"
#include "common/result.h"

namespace orvex {

using EmitEvent = std::function<void(const std::string& event, const std::string& payload_json)>;

// Creates the folder when needed and answers its path.
Result<std::string> ai_get_models_dir(const AiContext& context);
// Names of the ".gguf" entries, in listing order; [] without the folder.
Result<std::vector<std::string>> ai_list_models(const AiContext& context);

// Downloads url into the models folder as filename (a plain file name) and
// answers the file's path; a file already there is answered at once. The body
// is streamed to a partial file that is renamed into place only when the
// transfer is complete with a 2xx status, so a failed download never counts as
// present. Emits "ai-download-progress" for each piece received.
Result<std::string> ai_download_model(const AiContext& context, const std::string& url, const std::string& filename,
                                      const EmitEvent& emit);

}  // namespace orvex
