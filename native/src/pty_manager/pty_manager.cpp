/*
 * Runs shell sessions in pseudo terminals and keeps one record for each in a map guarded by a
 * single mutex. Creating a session opens a terminal, spawns the shell, stores the record and then
 * starts a detached reader thread that carries the output to the page. Writing, resizing, renaming
 * and closing look the record up by id under the lock. The free functions at the end are the
 * command layer: some forward to the manager, while listing and marking dead take its mutex
 * themselves, so neither may be called with that mutex already held.
 */
#include "pty_manager.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "common/thread_start.h"
#include "pty_reader.h"

namespace orvex {

namespace {

// The fallback guard for reader threads. An exception leaving a thread's top function would
// terminate the whole process, so both handlers stop it here, the second one for thrown values
// that don't derive from std::exception.
void report_to_stderr(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "terminal reader failed: %s\n", fault.what());
  } catch (...) {
    std::fprintf(stderr, "terminal reader failed\n");
  }
}

// Copies the fields out of the record, so the caller must hold the manager's mutex while this
// runs; the result can be used after the lock is gone.
SessionInfo info_of(const std::string& id, const PtySession& session) {
  return SessionInfo{id, session.title, session.alive, session.cols, session.rows};
}

}  // namespace

// The ordered JSON type keeps insertion order, so the fields appear in the sequence they are
// assigned here.
void to_json(nlohmann::ordered_json& out, const SessionInfo& info) {
  out = nlohmann::ordered_json::object();
  out["id"] = info.id;
  out["title"] = info.title;
  out["alive"] = info.alive;
  out["cols"] = info.cols;
  out["rows"] = info.rows;
}

std::string new_session_id() {
  unsigned char bytes[16];
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from where it stopped. Any other failure throws, and no id is built from a partly
  // filled buffer.
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::system_category(), "random source");
    }
    filled += static_cast<size_t>(got);
  }
  // The two masks overwrite only the fixed bits and leave the rest random. With both bytes at
  // 0xFF, byte 6 becomes 0x4F and byte 8 becomes 0xBF, so the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
    // hyphens, the 36 characters reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0xF]);
  }
  return id;
}

PtyManager::PtyManager() : PtyManager(system_pty_backend()) {}

// Takes the backend from the caller, so sessions can run on something other than the system's
// terminals.
PtyManager::PtyManager(std::shared_ptr<PtyBackend> backend_in) : backend(std::move(backend_in)) {}

Result<SessionInfo> PtyManager::create(uint16_t cols, uint16_t rows, std::optional<std::string> title,
                                       const AppHandle& app, const std::optional<std::filesystem::path>& home,
                                       const ThreadGuard& guard_in) {
  auto opened = backend->open(PtySize{rows, cols});
  if (!opened.ok()) return Error{"Failed to open PTY: " + opened.error()};
  std::unique_ptr<PtyMaster> master = std::move(opened.value().master);
  std::unique_ptr<PtySlave> slave = std::move(opened.value().slave);

  ShellCommand command;
  command.program = backend->default_shell();
  command.working_dir = home && !home->empty() ? home->string() : "/";
  command.env = backend->process_environment();
  command.env.emplace_back("TERM", "xterm-256color");
  command.env.emplace_back("COLORTERM", "truecolor");
  command.env.emplace_back("SHELL", command.program);

  auto spawned = slave->spawn(command);
  // The slave end is dropped whether or not the spawn worked. If this process kept it open, reads
  // on the master would not end when the shell exits.
  slave.reset();
  if (!spawned.ok()) return Error{"Failed to spawn shell: " + spawned.error()};
  std::unique_ptr<PtyChild> child = std::move(spawned.value());

  std::string id = new_session_id();
  // An untitled session is named after its id: one starting with 3f2a becomes "Shell 3f2a". A
  // title that is given but empty is kept as it is.
  std::string session_title = title ? std::move(*title) : "Shell " + id.substr(0, 4);

  // On failure the terminal goes before the child handle, so the shell sees
  // its terminal hang up.
  auto writer = master->take_writer();
  if (!writer.ok()) {
    master.reset();
    return Error{"Failed to get PTY writer: " + writer.error()};
  }
  auto reader = master->clone_reader();
  if (!reader.ok()) {
    writer.value().reset();
    master.reset();
    return Error{"Failed to get PTY reader: " + reader.error()};
  }

  {
    // The record goes in before the reader starts, so a command that names this id as soon as
    // output arrives finds it. The block ends the lock early because close, called below when the
    // thread can't start, takes the same non-recursive mutex.
    std::lock_guard lock(mutex);
    sessions[id] = PtySession{session_title, std::move(master), std::move(writer.value()), cols, rows, true};
  }

  // Calling an empty std::function would throw, so an absent guard is replaced before the thread
  // can use it.
  ThreadGuard guard = guard_in ? guard_in : ThreadGuard(report_to_stderr);
  try {
    // The thread owns its copies of the guard, handle and id as well as the reader, and holds no
    // reference to the manager or to this call's locals. That is what allows it to be detached and
    // to outlive this function.
    start_thread("pty-reader", [guard, app, id, reader = std::move(reader.value())]() mutable {
      guard([&] { pty_reader_loop(std::move(app), std::move(id), std::move(reader)); });
    }).detach();
  } catch (const std::system_error& failure) {
    // Without a reader nobody would see the output or the end: the session goes.
    close(id);
    return Error{"Failed to get PTY reader: " + std::string(failure.what())};
  }

  child.reset();
  return SessionInfo{id, session_title, true, cols, rows};
}

Status PtyManager::write(const std::string& id, std::string_view bytes) {
  // Holding the lock until the write returns keeps close from destroying the writer while it is in
  // use.
  std::lock_guard lock(mutex);
  auto found = sessions.find(id);
  if (found == sessions.end()) return Error{"Session not found"};
  auto written = found->second.writer->write_all(bytes);
  if (!written.ok()) return Error{"Write failed: " + written.error()};
  return success();
}

Status PtyManager::resize(const std::string& id, uint16_t cols, uint16_t rows) {
  std::lock_guard lock(mutex);
  auto found = sessions.find(id);
  if (found == sessions.end()) return Error{"Session not found"};
  PtySession& session = found->second;
  session.cols = cols;
  session.rows = rows;
  // PtySize takes rows first, while this method takes columns first. Both are uint16_t, so a swap
  // would compile unnoticed.
  auto resized = session.master->resize(PtySize{rows, cols});
  if (!resized.ok()) return Error{"Resize failed: " + resized.error()};
  return success();
}

// An unknown id is ignored here and in close, so their commands report success for it, whereas
// write and resize answer "Session not found".
void PtyManager::rename(const std::string& id, std::string title) {
  std::lock_guard lock(mutex);
  auto found = sessions.find(id);
  if (found != sessions.end()) found->second.title = std::move(title);
}

void PtyManager::close(const std::string& id) {
  std::lock_guard lock(mutex);
  // Erasing releases the record's master and writer while the lock is held.
  sessions.erase(id);
}

Result<SessionInfo> create_session(const AppHandle& app, PtyManager& manager, uint16_t cols, uint16_t rows,
                                   std::optional<std::string> title, const std::optional<std::filesystem::path>& home,
                                   const ThreadGuard& guard) {
  return manager.create(cols, rows, std::move(title), app, home, guard);
}

Status write_input(PtyManager& manager, const std::string& session_id, std::string_view data) {
  return manager.write(session_id, data);
}

Status resize_session(PtyManager& manager, const std::string& session_id, uint16_t cols, uint16_t rows) {
  return manager.resize(session_id, cols, rows);
}

Status rename_session(PtyManager& manager, const std::string& session_id, std::string title) {
  manager.rename(session_id, std::move(title));
  return success();
}

Status close_session(PtyManager& manager, const std::string& session_id) {
  manager.close(session_id);
  return success();
}

std::vector<SessionInfo> list_sessions(PtyManager& manager) {
  std::lock_guard lock(manager.mutex);
  std::vector<SessionInfo> listed;
  listed.reserve(manager.sessions.size());
  // The order follows the unordered map, so it is unspecified and can change as sessions come and
  // go.
  for (const auto& [id, session] : manager.sessions) listed.push_back(info_of(id, session));
  return listed;
}

// Only the flag changes: the record keeps its master and writer and is still listed until close
// erases it.
Status mark_session_dead(PtyManager& manager, const std::string& session_id) {
  std::lock_guard lock(manager.mutex);
  auto found = manager.sessions.find(session_id);
  if (found != manager.sessions.end()) found->second.alive = false;
  return success();
}

}  // namespace orvex
