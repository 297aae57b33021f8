#include "ai_tools/ai_context.h"

#include "common/home_dir.h"
#include "common/time_text.h"

namespace orvex {

ProviderEndpoints shipped_endpoints() {
  ProviderEndpoints endpoints;
  endpoints.anthropic_api = "https://api.anthropic.com";
  endpoints.chatgpt_backend = "https://chatgpt.com";
  endpoints.openai_auth = "https://auth.openai.com";
  // The public OAuth client id of the Codex command-line tool: the refreshed
  // tokens must stay usable by the tool itself.
  endpoints.codex_client_id = "app_EMoamEEZ73f0CkXaXp7hrann";
  return endpoints;
}

AiContext shipped_ai_context() {
  AiContext context;
  context.home = user_home_dir();
  context.now_seconds = system_now_seconds;
  context.endpoints = shipped_endpoints();
  return context;
}

}  // namespace orvex
