#pragma once
// The output of one session, read on a thread of its own and handed to the
// page as "pty-output" pieces, then one "pty-exit".

#include <memory>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "pty_backend.h"

namespace orvex {

inline constexpr size_t kPtyReadSize = 8192;

// Sends one piece of output; a failed emission is dropped.
void emit_output(const AppHandle& app, const std::string& session_id, std::string_view text);

// The thread body: reads until the stream ends, then sends "pty-exit" once.
void pty_reader_loop(AppHandle app, std::string session_id, std::unique_ptr<PtyReader> reader);

// The events' payloads, as compact JSON text.
std::string pty_output_payload(std::string_view text, std::string_view session_id);
std::string pty_exit_payload(std::string_view session_id);

}  // namespace orvex
