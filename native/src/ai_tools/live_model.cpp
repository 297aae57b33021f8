/*
 * Works out which model and effort Claude last used from its session transcripts.
 * claude_live_state lets find_newest_jsonl pick the most recently modified .jsonl file under
 * ~/.claude/projects, then reads that file's lines from the end until both values are found. No
 * home, no transcript or an unreadable one gives an empty state, not an error.
 */
#include "ai_tools/live_model.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>

#include "ai_tools/ai_json.h"
#include "common/json_depth.h"
#include "common/text_file.h"

namespace orvex {
namespace {

// The projects folder is depth 0, so files up to four folders below it are found.
constexpr int kMaxDepth = 4;
// Blank and unparsable lines count towards this limit too.
constexpr size_t kMaxLines = 200;

// Equal times answer false, so the file found first stays.
bool later_than(const struct stat& info, const NewestFile& best) {
  if (info.st_mtim.tv_sec != best.seconds) return info.st_mtim.tv_sec > best.seconds;
  return info.st_mtim.tv_nsec > best.nanoseconds;
}

// Hands the lines of the text to `visit` from the last towards the first, for
// as long as it answers true; a long transcript is never split whole. Line
// feeds separate the lines, a carriage return before the line feed is dropped,
// a final line feed gives no empty last line.
template <class Visit>
void for_lines_from_end(std::string_view text, Visit visit) {
  if (text.empty()) return;
  bool before_line_feed = text.back() == '\n';
  size_t end = before_line_feed ? text.size() - 1 : text.size();
  for (;;) {
    // With end at 0, end - 1 would wrap around. This happens when the text begins with a line
    // feed; the empty first line is still visited.
    size_t line_feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    size_t start = line_feed == std::string_view::npos ? 0 : line_feed + 1;
    std::string_view line = text.substr(start, end - start);
    if (before_line_feed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(line) || line_feed == std::string_view::npos) return;
    end = line_feed;
    before_line_feed = true;
  }
}

}  // namespace

nlohmann::ordered_json claude_live_state_json(const ClaudeLiveState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["model"] = text_or_null(state.model);
  out["effort"] = text_or_null(state.effort);
  out["source"] = text_or_null(state.source);
  return out;
}

// best is carried through the whole recursion, so each folder competes with the files seen before
// it.
void find_newest_jsonl(const std::filesystem::path& dir, std::optional<NewestFile>& best, int depth) {
  if (depth > kMaxDepth) return;
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::filesystem::path path = dir / entry->d_name;
    struct stat info {};
    // lstat does not follow links, so a linked folder is not entered and links cannot form a loop.
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      find_newest_jsonl(path, best, depth + 1);
      continue;
    }
    if (path.extension() != ".jsonl") continue;
    if (!best || later_than(info, *best)) {
      best = NewestFile{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, path};
    }
  }
  ::closedir(listing);
}

ClaudeLiveState claude_live_state(const AiContext& context) {
  ClaudeLiveState state;
  if (!context.home) return state;
  std::optional<NewestFile> newest;
  find_newest_jsonl(*context.home / ".claude" / "projects", newest, 0);
  if (!newest) return state;
  auto text = read_utf8_file(newest->path);
  if (!text.ok()) return state;

  size_t looked_at = 0;
  for_lines_from_end(text.value(), [&](std::string_view line) {
    if (looked_at++ == kMaxLines) return false;
    if (json_nesting_error(line)) return true;
    // With exceptions off, a bad line, such as one still being written, comes back as discarded
    // and is skipped.
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) return true;
    const nlohmann::json* message = &value;
    if (value.is_object() && value.contains("message")) message = &value["message"];
    // Lines come newest first, so the first value found is kept. Model and effort may come from
    // different lines.
    if (!state.model) {
      if (const std::string* model = string_member(*message, "model")) {
        state.model = *model;
        state.source = "session";
      }
    }
    if (!state.effort) {
      for (const char* key : {"effort", "effortLevel", "reasoning_effort"}) {
        if (const std::string* effort = string_member(*message, key)) {
          state.effort = *effort;
          state.source = "session";
          break;
        }
      }
    }
    // Answering false ends the walk once both values are known.
    return !(state.model && state.effort);
  });
  return state;
}

}  // namespace orvex
