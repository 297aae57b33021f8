#pragma once
// Terminal sessions: shells in pseudo terminals that the page creates, types
// into, resizes, renames, lists and closes. One manager per process, shared
// by start-up and the command handlers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_handle.h"
#include "common/result.h"
#include "pty_backend.h"

namespace orvex {

struct PtySession {
  std::string title;
  // Owning it keeps the terminal open; used for resizing.
  std::unique_ptr<PtyMaster> master;
  std::unique_ptr<PtyWriter> writer;
  uint16_t cols = 0;
  uint16_t rows = 0;
  bool alive = true;
};

struct SessionInfo {
  std::string id;
  std::string title;
  bool alive = true;
  uint16_t cols = 0;
  uint16_t rows = 0;
};

void to_json(nlohmann::ordered_json& out, const SessionInfo& info);

// Runs a reader thread's body; a fault that escapes it is recorded and ends
// only that thread. Empty: the fault is written to standard error.
using ThreadGuard = std::function<void(const std::function<void()>& body)>;

struct PtyManager {
  PtyManager();
  explicit PtyManager(std::shared_ptr<PtyBackend> backend);

  // The user's shell starts in `home` ("/" without one); its reader thread
  // runs inside `guard`.
  Result<SessionInfo> create(uint16_t cols, uint16_t rows, std::optional<std::string> title, const AppHandle& app,
                             const std::optional<std::filesystem::path>& home, const ThreadGuard& guard = {});
  Status write(const std::string& id, std::string_view bytes);
  Status resize(const std::string& id, uint16_t cols, uint16_t rows);
  void rename(const std::string& id, std::string title);
  void close(const std::string& id);

  // Held across every session command, the blocking write included.
  std::mutex mutex;
  std::unordered_map<std::string, PtySession> sessions;
  std::shared_ptr<PtyBackend> backend;
};

// A new random UUID (version 4), lower-case and hyphenated.
std::string new_session_id();

// The session commands.
Result<SessionInfo> create_session(const AppHandle& app, PtyManager& manager, uint16_t cols, uint16_t rows,
                                   std::optional<std::string> title, const std::optional<std::filesystem::path>& home,
                                   const ThreadGuard& guard = {});
Status write_input(PtyManager& manager, const std::string& session_id, std::string_view data);
Status resize_session(PtyManager& manager, const std::string& session_id, uint16_t cols, uint16_t rows);
Status rename_session(PtyManager& manager, const std::string& session_id, std::string title);
Status close_session(PtyManager& manager, const std::string& session_id);
std::vector<SessionInfo> list_sessions(PtyManager& manager);
Status mark_session_dead(PtyManager& manager, const std::string& session_id);

}  // namespace orvex
