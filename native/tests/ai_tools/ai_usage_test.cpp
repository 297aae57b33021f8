// Usage fetches for Claude and Codex against fake provider endpoints on loopback.

#include "ai_tools/ai_usage.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "ai_temp_home.h"
#include "fake_provider_server.h"

namespace orvex {
namespace {

using fakes::FakeAnswer;
using fakes::FakeProviderServer;
using fakes::RecordedRequest;
using fakes::TempHome;

int64_t unix_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<int64_t>(timegm(&parts));
}

std::set<std::string> header_names(const RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) names.insert(name);
  return names;
}

std::string codex_auth(const nlohmann::json& last_refresh, const std::string& access = "old-access") {
  nlohmann::json auth = {{"tokens", {{"access_token", access}, {"refresh_token", "r1"}, {"id_token", "id1"}}}};
  if (!last_refresh.is_discarded()) auth["tokens"]["last_refresh"] = last_refresh;
  return auth.dump();
}

class UsageFetch : public ::testing::Test {
 protected:
  TempHome home;
  FakeProviderServer provider;  // usage endpoints
  FakeProviderServer auth;      // token endpoint
  int64_t now = unix_time(2025, 1, 18, 12, 30, 5);

  AiContext context() {
    AiContext context;
    context.home = home.path;
    context.now_seconds = [this] { return now; };
    context.endpoints.anthropic_api = provider.base_url();
    context.endpoints.chatgpt_backend = provider.base_url();
    context.endpoints.openai_auth = auth.base_url();
    context.endpoints.codex_client_id = "app_TESTCLIENT00000000000000";
    context.endpoints.ca_file = FakeProviderServer::ca_file();
    context.endpoints.request_timeout = std::chrono::milliseconds(3000);
    return context;
  }
  void sign_in_claude() {
    home.write(".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"claude-token"}})");
  }
  void answer_usage(const std::string& path, std::vector<FakeAnswer> answers) {
    provider.answer("GET", path, std::move(answers));
  }
  void answer_refresh(std::vector<FakeAnswer> answers) { auth.answer("POST", "/oauth/token", std::move(answers)); }
};

constexpr const char* kClaudePath = "/api/oauth/usage";
constexpr const char* kCodexPath = "/backend-api/wham/usage";

TEST_F(UsageFetch, ClaudeSendsExactlyTheBearerBetaAndAgentHeaders) {
  sign_in_claude();
  answer_usage(kClaudePath, {{200, R"({"seven_day":{"utilization":5},"five_hour":{"utilization":12}})"}});
  auto snapshot = claude_get_usage(context());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();

  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kClaudePath);
  EXPECT_EQ(header_names(requests[0]),
            (std::set<std::string>{"anthropic-beta", "authorization", "host", "user-agent"}));
  EXPECT_EQ(requests[0].header("authorization"), "Bearer claude-token");
  EXPECT_EQ(requests[0].header("anthropic-beta"), "oauth-2025-04-20");
  EXPECT_EQ(requests[0].header("user-agent"), "orvexline-community/0.2");
  EXPECT_EQ(requests[0].body, "");

  // raw before fetched_at; objects inside raw sorted by key.
  EXPECT_EQ(usage_snapshot_json(snapshot.value()).dump(),
            R"({"raw":{"five_hour":{"utilization":12},"seven_day":{"utilization":5}},)"
            R"("fetched_at":"2025-01-18T12:30:05Z"})");
}

TEST_F(UsageFetch, ClaudeCredentialProblemsAllGiveTheNotFoundTextAndSendNothing) {
  const std::string expected = "Claude Code credentials not found at ~/.claude/.credentials.json";
  struct Case {
    const char* name;
    const char* file;  // null: no file
  };
  for (const Case& c : std::vector<Case>{{"no file", nullptr},
                                         {"invalid json", "{not json"},
                                         {"empty file", ""},
                                         {"no oauth block", R"({"other":{}})"},
                                         {"numeric token", R"({"claudeAiOauth":{"accessToken":42}})"},
                                         {"oauth not an object", R"({"claudeAiOauth":"x"})"},
                                         {"byte-order mark", "\xEF\xBB\xBF{\"claudeAiOauth\":{\"accessToken\":\"t\"}}"}}) {
    std::filesystem::remove_all(home / ".claude");
    if (c.file) home.write(".claude/.credentials.json", c.file);
    auto result = claude_get_usage(context());
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), expected) << c.name;
  }
  AiContext homeless = context();
  homeless.home.reset();
  EXPECT_EQ(claude_get_usage(homeless).error(), expected);
  EXPECT_TRUE(provider.requests().empty());
}

TEST_F(UsageFetch, CodexSendsExactlyTheBearerAcceptAndAgentHeaders) {
  home.write(".codex/auth.json", codex_auth("2025-01-17T00:00:00Z"));
  answer_usage(kCodexPath, {{200, R"({"plan_type":"plus"})"}});
  auto snapshot = codex_get_usage(context());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kCodexPath);
  EXPECT_EQ(header_names(requests[0]), (std::set<std::string>{"accept", "authorization", "host", "user-agent"}));
  EXPECT_EQ(requests[0].header("authorization"), "Bearer old-access");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), "orvexline-community/0.2");
  EXPECT_TRUE(auth.requests().empty());
  EXPECT_EQ(snapshot.value().raw, nlohmann::json::parse(R"({"plan_type":"plus"})"));
}

TEST(CodexStaleness, LastRefreshAgeTable) {
  struct Case {
    const char* name;
    nlohmann::json last_refresh;  // discarded: key missing
    int64_t now;
    bool stale;
  };
  const auto missing = nlohmann::json(nlohmann::json::value_t::discarded);
  const std::vector<Case> cases = {
      {"8 days old, late in the day", "2025-01-10T08:00:00Z", unix_time(2025, 1, 18, 23, 59, 59), false},
      {"9 days old, just after midnight", "2025-01-10T08:00:00Z", unix_time(2025, 1, 19, 0, 0, 1), true},
      {"before 2024", "2023-12-31T23:59:59Z", unix_time(2024, 1, 1), true},
      {"missing", missing, unix_time(2025, 1, 18), true},
      {"a number", 1736496000, unix_time(2025, 1, 18), true},
      {"null", nullptr, unix_time(2025, 1, 18), true},
      {"empty text", "", unix_time(2025, 1, 18), true},
      {"garbage", "not a date at all", unix_time(2025, 1, 18), true},
      {"in the future", "2030-06-01T00:00:00Z", unix_time(2025, 1, 18), false},
      {"bare year counts as 30 November before", "2025", unix_time(2024, 12, 8), false},
      {"bare year, one day later", "2025", unix_time(2024, 12, 9), true},
      {"separators not checked", "2025/01/10", unix_time(2025, 1, 18), false},
      {"clock before 1970", "2025-01-10", -5, false},
  };
  for (const auto& c : cases) {
    nlohmann::json auth = {{"tokens", nlohmann::json::object()}};
    if (!c.last_refresh.is_discarded()) auth["tokens"]["last_refresh"] = c.last_refresh;
    EXPECT_EQ(codex_token_is_stale(auth, c.now), c.stale) << c.name;
  }
  EXPECT_TRUE(codex_token_is_stale(nlohmann::json::array(), 0));
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
}

TEST_F(UsageFetch, StaleTokenIsRefreshedBeforeTheRequestAndTheNewTokenUsed) {
  home.write(".codex/auth.json", codex_auth("2025-01-09T08:00:00Z"), 0600);
  answer_refresh({{200, R"({"access_token":"new-access"})"}});
  answer_usage(kCodexPath, {{200, "{}"}});
  ASSERT_TRUE(codex_get_usage(context()).ok());
  ASSERT_EQ(auth.requests().size(), 1u);
  ASSERT_EQ(provider.requests().size(), 1u);
  EXPECT_EQ(provider.requests()[0].header("authorization"), "Bearer new-access");
}

TEST_F(UsageFetch, FailingRefreshOfAStaleTokenDoesNotChangeTheOutcome) {
  const std::string file = codex_auth(nullptr);
  home.write(".codex/auth.json", file, 0600);
  answer_refresh({{500, "down"}});
  answer_usage(kCodexPath, {{200, R"({"ok":true})"}});
  auto snapshot = codex_get_usage(context());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(auth.requests().size(), 1u);
  EXPECT_EQ(provider.requests()[0].header("authorization"), "Bearer old-access");
  EXPECT_EQ(home.read(".codex/auth.json"), file);
}

TEST_F(UsageFetch, UnauthorizedIsRefreshedAndRetriedOnce) {
  home.write(".codex/auth.json", codex_auth("2025-01-17T00:00:00Z"), 0600);
  answer_refresh({{200, R"({"access_token":"fresh"})"}});
  answer_usage(kCodexPath, {{401, "expired"}, {200, R"({"second":1})"}});
  auto snapshot = codex_get_usage(context());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot.value().raw, nlohmann::json::parse(R"({"second":1})"));
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer old-access");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer fresh");
  EXPECT_EQ(auth.requests().size(), 1u);
}

TEST_F(UsageFetch, SecondUnauthorizedAfterRefreshIsNotRetriedAgain) {
  home.write(".codex/auth.json", codex_auth("2025-01-17T00:00:00Z"), 0600);
  answer_refresh({{200, R"({"access_token":"fresh"})"}});
  answer_usage(kCodexPath, {{401, "first body"}, {401, "second body"}});
  auto result = codex_get_usage(context());
  EXPECT_EQ(result.error(), "upstream 401 Unauthorized: second body");
  EXPECT_EQ(provider.requests().size(), 2u);
  EXPECT_EQ(auth.requests().size(), 1u);
}

TEST_F(UsageFetch, UnauthorizedWithFailingRefreshAnswersTheFirstBody) {
  const std::string file = codex_auth("2025-01-17T00:00:00Z");
  home.write(".codex/auth.json", file, 0600);
  answer_refresh({{400, R"({"error":"invalid_grant"})"}});
  answer_usage(kCodexPath, {{401, "first body"}});
  EXPECT_EQ(codex_get_usage(context()).error(), "upstream 401 Unauthorized: first body");
  EXPECT_EQ(provider.requests().size(), 1u);
  EXPECT_EQ(home.read(".codex/auth.json"), file);
}

TEST_F(UsageFetch, ForbiddenAndRateLimitedAreNeverRefreshed) {
  home.write(".codex/auth.json", codex_auth("2025-01-17T00:00:00Z"), 0600);
  answer_refresh({{200, R"({"access_token":"fresh"})"}});
  answer_usage(kCodexPath, {{403, "no"}, {429, "slow down"}, {599, "odd"}});
  EXPECT_EQ(codex_get_usage(context()).error(), "upstream 403 Forbidden: no");
  EXPECT_EQ(codex_get_usage(context()).error(), "upstream 429 Too Many Requests: slow down");
  EXPECT_EQ(codex_get_usage(context()).error(), "upstream 599 <unknown status code>: odd");
  EXPECT_EQ(provider.requests().size(), 3u);
  EXPECT_TRUE(auth.requests().empty());
}

TEST_F(UsageFetch, ClaudeIsNeverRetried) {
  sign_in_claude();
  answer_usage(kClaudePath, {{401, "bad token"}});
  EXPECT_EQ(claude_get_usage(context()).error(), "upstream 401 Unauthorized: bad token");
  EXPECT_EQ(provider.requests().size(), 1u);
  EXPECT_TRUE(auth.requests().empty());
}

TEST_F(UsageFetch, NetworkFailuresAndBadAnswersHaveTheirTexts) {
  sign_in_claude();
  home.write(".codex/auth.json", codex_auth("2025-01-17T00:00:00Z"), 0600);

  // Non-JSON success.
  answer_usage(kClaudePath, {{200, "<html>hi</html>", "text/html"}});
  answer_usage(kCodexPath, {{200, "not json"}});
  EXPECT_EQ(claude_get_usage(context()).error().rfind("parse json: ", 0), 0u);
  EXPECT_EQ(codex_get_usage(context()).error().rfind("parse json: ", 0), 0u);

  // An answer nested too deeply to pass on is refused before it is parsed.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  answer_usage(kClaudePath, {{200, deep}});
  answer_usage(kCodexPath, {{200, deep}});
  const std::string too_deep = "parse json: parse error at line 1, column 513: nested deeper than 512 levels";
  EXPECT_EQ(claude_get_usage(context()).error(), too_deep);
  EXPECT_EQ(codex_get_usage(context()).error(), too_deep);

  // Time-out: the server answers later than the client waits.
  FakeAnswer slow{200, "{}"};
  slow.delay = std::chrono::milliseconds(3000);
  answer_usage(kClaudePath, {slow});
  answer_usage(kCodexPath, {slow});
  AiContext impatient = context();
  impatient.endpoints.request_timeout = std::chrono::milliseconds(200);
  for (auto result : {claude_get_usage(impatient), codex_get_usage(impatient)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("request failed: ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
  }

  // Nothing listening.
  AiContext nowhere = context();
  nowhere.endpoints.anthropic_api = nowhere.endpoints.chatgpt_backend =
      "https://127.0.0.1:" + std::to_string(fakes::refused_port());
  for (auto result : {claude_get_usage(nowhere), codex_get_usage(nowhere)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("request failed: ", 0), 0u) << result.error();
  }

  // A server whose certificate we do not trust is a failed request, not an answer.
  AiContext untrusting = context();
  untrusting.endpoints.ca_file = (home / "no-such-bundle.pem").string();
  EXPECT_EQ(claude_get_usage(untrusting).error().rfind("request failed: ", 0), 0u);
}

TEST_F(UsageFetch, RetryThatCannotBeSentHasItsOwnText) {
  home.write(".codex/auth.json", codex_auth("2025-01-17T00:00:00Z"), 0600);
  answer_refresh({{200, R"({"access_token":"fresh"})"}});
  FakeAnswer slow{200, "{}"};
  slow.delay = std::chrono::milliseconds(6000);
  answer_usage(kCodexPath, {{401, "expired"}, slow});
  // Long enough for the first request and the refresh on a loaded machine
  // (a sanitizer build takes over half a second for one), short of the delay.
  AiContext impatient = context();
  impatient.endpoints.request_timeout = std::chrono::milliseconds(2000);
  auto result = codex_get_usage(impatient);
  EXPECT_EQ(result.error().rfind("request failed (post-refresh): ", 0), 0u) << result.error();
}

TEST_F(UsageFetch, CodexCredentialProblems) {
  // Missing: no refresh is tried.
  EXPECT_EQ(codex_get_usage(context()).error(), "Codex not signed in — ~/.codex/auth.json missing");
  home.write(".codex/auth.json", "{broken");
  EXPECT_EQ(codex_get_usage(context()).error().rfind("parse auth.json: ", 0), 0u);
  home.write(".codex/auth.json", R"({"tokens":{"access_token":7,"last_refresh":"2025-01-17"}})");
  EXPECT_EQ(codex_get_usage(context()).error(), "access_token missing from auth.json");
  AiContext homeless = context();
  homeless.home.reset();
  EXPECT_EQ(codex_get_usage(homeless).error(), "no home dir");
  EXPECT_TRUE(provider.requests().empty());
  EXPECT_TRUE(auth.requests().empty());
}

TEST_F(UsageFetch, ACredentialsFileCutShortIsReportedWithoutItsToken) {
  // The Codex tool was stopped while writing the file: the end of a token is missing.
  home.write(".codex/auth.json", R"({"tokens":{"access_token":"eyJhbGciOiJSUzI1NiJ9.secret-part)", 0600);
  auto result = codex_get_usage(context());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("parse auth.json: ", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("line 1"), std::string::npos) << result.error();
  EXPECT_EQ(result.error().find("secret-part"), std::string::npos) << result.error();
  EXPECT_EQ(result.error().find("eyJ"), std::string::npos) << result.error();
}

TEST_F(UsageFetch, BodyIsDecodedByTheNamedCharset) {
  sign_in_claude();
  answer_usage(kClaudePath, {{200, "{\"name\":\"caf\xE9\"}", "application/json; charset=iso-8859-1"}});
  auto snapshot = claude_get_usage(context());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot.value().raw["name"], "caf\xC3\xA9");
}

}  // namespace
}  // namespace orvex
