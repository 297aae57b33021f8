// Account summaries: Codex from a fake usage endpoint, Claude from a temporary home.

#include "ai_tools/ai_accounts.h"

#include <gtest/gtest.h>

#include "ai_temp_home.h"
#include "fake_provider_server.h"

namespace orvex {
namespace {

using fakes::FakeProviderServer;
using fakes::TempHome;

AiContext in(const TempHome& home) {
  AiContext context;
  context.home = home.path;
  context.now_seconds = [] { return int64_t{1737000000}; };  // 2025-01-16
  return context;
}

TEST(CodexAccount, FieldsFromTheUsageAnswer) {
  struct Case {
    const char* raw;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"plan_type":"plus"})", R"({"email":null,"plan_type":"plus","account_id":null})"},
           {R"({"email":5,"plan_type":"pro","account_id":"acc"})", R"({"email":null,"plan_type":"pro","account_id":"acc"})"},
           {R"({"email":"a@b.c","rate_limit":{}})", R"({"email":"a@b.c","plan_type":null,"account_id":null})"},
           {"[1,2]", R"({"email":null,"plan_type":null,"account_id":null})"},
       }) {
    EXPECT_EQ(codex_account_json(codex_account_from_usage(nlohmann::json::parse(c.raw))).dump(), c.expected) << c.raw;
  }
}

TEST(CodexAccount, RunsTheUsageFetchAndPassesItsErrors) {
  TempHome home;
  FakeProviderServer provider;
  AiContext context = in(home);
  context.endpoints.chatgpt_backend = provider.base_url();
  context.endpoints.openai_auth = provider.base_url();
  context.endpoints.ca_file = FakeProviderServer::ca_file();
  EXPECT_EQ(codex_get_account(context).error(), "Codex not signed in — ~/.codex/auth.json missing");

  home.write(".codex/auth.json", R"({"tokens":{"access_token":"a","last_refresh":"2025-01-15T00:00:00Z"}})");
  provider.answer("GET", "/backend-api/wham/usage", {{200, R"({"plan_type":"team","email":"u@x.y"})"}});
  auto account = codex_get_account(context);
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ(codex_account_json(account.value()).dump(), R"({"email":"u@x.y","plan_type":"team","account_id":null})");
  EXPECT_EQ(provider.requests_to("/backend-api/wham/usage").size(), 1u);
}

TEST(ClaudeAccount, FieldsFromTheCredentialsFile) {
  struct Case {
    const char* name;
    const char* file;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"token only", R"({"claudeAiOauth":{"accessToken":"secret"}})",
            R"({"subscription_type":null,"rate_limit_tier":null,"scopes":[],"from_file":true})"},
           {"all fields, non-text scopes skipped",
            R"({"claudeAiOauth":{"accessToken":"secret","subscriptionType":"max","rateLimitTier":"default_claude_max_20x","scopes":["user:inference",3,"user:profile"]}})",
            R"({"subscription_type":"max","rate_limit_tier":"default_claude_max_20x","scopes":["user:inference","user:profile"],"from_file":true})"},
           {"fields of the wrong type", R"({"claudeAiOauth":{"subscriptionType":1,"scopes":"all"}})",
            R"({"subscription_type":null,"rate_limit_tier":null,"scopes":[],"from_file":true})"},
           {"no oauth block", R"({"other":1})",
            R"({"subscription_type":null,"rate_limit_tier":null,"scopes":[],"from_file":true})"},
       }) {
    TempHome home;
    home.write(".claude/.credentials.json", c.file);
    auto account = claude_get_account(in(home));
    ASSERT_TRUE(account.ok()) << c.name;
    const std::string reply = claude_account_json(account.value()).dump();
    EXPECT_EQ(reply, c.expected) << c.name;
    EXPECT_EQ(reply.find("secret"), std::string::npos);
  }
}

TEST(ClaudeAccount, UnreadableCredentialsAreNotSignedIn) {
  for (const char* file : {"", "{\"claudeAiOauth\":", "\xEF\xBB\xBF{}"}) {
    TempHome home;
    home.write(".claude/.credentials.json", file);
    EXPECT_EQ(claude_get_account(in(home)).error(), "Claude Code not signed in") << file;
  }
  TempHome empty;
  EXPECT_EQ(claude_get_account(in(empty)).error(), "Claude Code not signed in");
  AiContext homeless = in(empty);
  homeless.home.reset();
  EXPECT_EQ(claude_get_account(homeless).error(), "Claude Code not signed in");
}

}  // namespace
}  // namespace orvex
