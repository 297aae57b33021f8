#pragma once
// What the AI tool commands are given from outside: the home directory, the
// clock and the providers' addresses. The shipped dispatcher passes the values
// fixed at build time (shipped_ai_context), so no setting or environment
// variable can send a user's tokens to another host; tests pass a temporary
// home, a fixed clock and local fake servers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvex {

struct ProviderEndpoints {
  // Base addresses without a trailing slash, e.g. "https://api.example.com".
  std::string anthropic_api;     // Claude usage
  std::string chatgpt_backend;   // Codex usage
  std::string openai_auth;       // Codex token refresh
  std::string codex_client_id;   // OAuth client id of the Codex tool
  // Certificate bundle to trust instead of the system store (tests only).
  std::string ca_file;
  // Total time-out of one provider request.
  std::chrono::milliseconds request_timeout{15000};
};

struct AiContext {
  std::optional<std::filesystem::path> home;
  // Unix time in whole seconds.
  std::function<int64_t()> now_seconds;
  ProviderEndpoints endpoints;
};

inline constexpr const char* kProviderUserAgent = "orvexline-community/0.2";

// The real endpoints.
ProviderEndpoints shipped_endpoints();
// The shipped values with the home directory looked up now.
AiContext shipped_ai_context();

}  // namespace orvex
