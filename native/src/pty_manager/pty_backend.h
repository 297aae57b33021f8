#pragma once
// What a terminal session needs of the system's pseudo terminals. The session
// manager talks only to this interface; pty_backend_linux.cpp is the real one
// and tests can hand in scripted ones for failures a real terminal cannot show.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace orvex {

struct PtySize {
  uint16_t rows = 24;
  uint16_t cols = 80;
};

// The program to start in a terminal: no arguments, this directory, and
// environment assignments applied in order on top of an empty environment
// (a later assignment to a name replaces an earlier one).
struct ShellCommand {
  std::string program;
  std::string working_dir;
  std::vector<std::pair<std::string, std::string>> env;
};

// The shell's input.
struct PtyWriter {
  virtual ~PtyWriter() = default;
  // Writes every byte, blocking while the terminal's input is full.
  virtual Status write_all(std::string_view bytes) = 0;
};

// The shell's output, read by one thread.
struct PtyReader {
  virtual ~PtyReader() = default;
  // Blocks until output comes: the number of bytes read, 0 at the end of the
  // stream (the shell's side is gone, or the session's master was released).
  virtual Result<size_t> read(std::span<char> buffer) = 0;
};

// The started shell. Releasing it neither waits for the shell nor ends it.
struct PtyChild {
  virtual ~PtyChild() = default;
};

// The controlling side of a pseudo terminal. Releasing it (with the writer
// taken from it) ends the terminal for the shell.
struct PtyMaster {
  virtual ~PtyMaster() = default;
  virtual Status resize(PtySize size) = 0;
  // The input writer; it can be taken once.
  virtual Result<std::unique_ptr<PtyWriter>> take_writer() = 0;
  // A reader of the output, for a thread of its own.
  virtual Result<std::unique_ptr<PtyReader>> clone_reader() = 0;
};

// The shell's side; used once, to start the shell, then released.
struct PtySlave {
  virtual ~PtySlave() = default;
  virtual Result<std::unique_ptr<PtyChild>> spawn(const ShellCommand& command) = 0;
};

struct OpenedPty {
  std::unique_ptr<PtyMaster> master;
  std::unique_ptr<PtySlave> slave;
};

struct PtyBackend {
  virtual ~PtyBackend() = default;
  virtual Result<OpenedPty> open(PtySize size) = 0;
  // The user's shell program.
  virtual std::string default_shell() = 0;
  // The process's own environment, in the order the system lists it.
  virtual std::vector<std::pair<std::string, std::string>> process_environment() = 0;
};

// The system's pseudo terminals.
std::shared_ptr<PtyBackend> system_pty_backend();

}  // namespace orvex
