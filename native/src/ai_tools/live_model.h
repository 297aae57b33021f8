#pragma once
// The model and effort of the newest Claude Code session, from the end of its
// transcript under ~/.claude/projects.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ai_tools/ai_context.h"

namespace orvex {

struct ClaudeLiveState {
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> source;  // "session" when either was found
};

// {model, effort, source} in that order, null for unknown.
nlohmann::ordered_json claude_live_state_json(const ClaudeLiveState& state);

// Never fails: anything missing or unreadable gives unknowns.
ClaudeLiveState claude_live_state(const AiContext& context);

struct NewestFile {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  std::filesystem::path path;
};

// Updates best with the most recently modified ".jsonl" file under dir,
// searching folders (links to folders not followed) down to depth 4.
void find_newest_jsonl(const std::filesystem::path& dir, std::optional<NewestFile>& best, int depth);

}  // namespace orvex
