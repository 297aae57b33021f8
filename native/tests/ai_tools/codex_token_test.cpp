// Codex token refresh against a fake OAuth token endpoint, in a temporary home.

#include "ai_tools/codex_token.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai_temp_home.h"
#include "fake_provider_server.h"

namespace orvex {
namespace {

using fakes::FakeAnswer;
using fakes::FakeProviderServer;
using fakes::TempHome;

// A recognisable value that must turn up unchanged in the request body.
constexpr const char* kClientId = "app_TESTCLIENT00000000000000";
// 2025-02-03T04:05:06Z
constexpr int64_t kNow = 1738555506;

// GoogleTest builds a new fixture for each test, so credentials, recorded requests and prepared
// answers never carry over between tests. Tests write .codex/auth.json, prepare an answer, run the
// refresh and then look at both the file and the recorded requests.
class TokenRefresh : public ::testing::Test {
 protected:
  TempHome home;
  FakeProviderServer auth;

  // Builds a complete context on each call, so a test can change one field of its copy, such as
  // the timeout or the home, without affecting later calls. The token address, client ID and
  // certificate file all point at the fake server.
  AiContext context() {
    AiContext context;
    context.home = home.path;
    context.now_seconds = [] { return kNow; };
    context.endpoints.openai_auth = auth.base_url();
    context.endpoints.codex_client_id = kClientId;
    context.endpoints.ca_file = FakeProviderServer::ca_file();
    // Long enough for the answers that are delayed by 200 or 300 ms. The timeout test lowers it
    // for itself.
    context.endpoints.request_timeout = std::chrono::milliseconds(3000);
    return context;
  }
  // Answers are used in the order given, one for each request. A new call has to replace what is
  // still waiting: in the failure table, rows that send nothing leave their answer unused.
  void answer(std::vector<FakeAnswer> answers) { auth.answer("POST", "/oauth/token", std::move(answers)); }
};

// The tool's own layout: unsorted keys, compact, a final newline.
const std::string kToolFile =
    R"({"tokens":{"refresh_token":"r1","id_token":"id1","access_token":"a1","account_id":"acc"},)"
    R"("OPENAI_API_KEY":null,"last_refresh":"2024-01-01T00:00:00Z","empty":{},"list":[]})"
    "\n";

TEST_F(TokenRefresh, SendsTheRefreshGrantAsCompactJsonWithoutAuthorization) {
  home.write(".codex/auth.json", kToolFile, 0600);
  answer({{200, R"({"access_token":"a2"})"}});
  auto token = refresh_codex_token(context());
  // The check has to be an ASSERT, because value() below is meaningful only for a successful
  // result.
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(token.value(), "a2");

  auto requests = auth.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/oauth/token");
  // The comparison is of the exact text, so spaces, another key order or an extra field would
  // fail, not just wrong values.
  EXPECT_EQ(requests[0].body,
            std::string(R"({"client_id":")") + kClientId + R"(","grant_type":"refresh_token","refresh_token":"r1"})");
  // Collecting every header name makes the check exclusive: an added Authorization or Accept
  // header fails even though no line asks for it by name.
  std::set<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"content-length", "content-type", "host", "user-agent"}));
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), "orvexline-community/0.2");
}

TEST_F(TokenRefresh, RewritesTheFileSortedPrettyWithoutFinalNewlineAndPrivate) {
  home.write(".codex/auth.json", kToolFile, 0600);
  answer({{200, R"({"access_token":"a2","expires_in":3600})"}});
  ASSERT_TRUE(refresh_codex_token(context()).ok());
  // Two fields are called last_refresh. The one inside tokens is set from the clock, while the
  // top-level one keeps its 2024 value. Keys are sorted by byte at both levels, so OPENAI_API_KEY
  // comes before the lower-case ones. Fields the refresh does not know survive, and expires_in
  // from the answer is not stored.
  EXPECT_EQ(home.read(".codex/auth.json"),
            "{\n"
            "  \"OPENAI_API_KEY\": null,\n"
            "  \"empty\": {},\n"
            "  \"last_refresh\": \"2024-01-01T00:00:00Z\",\n"
            "  \"list\": [],\n"
            "  \"tokens\": {\n"
            "    \"access_token\": \"a2\",\n"
            "    \"account_id\": \"acc\",\n"
            "    \"id_token\": \"id1\",\n"
            "    \"last_refresh\": \"2025-02-03T04:05:06Z\",\n"
            "    \"refresh_token\": \"r1\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(home.mode(".codex/auth.json"), 0600u);
  // The new text goes to this temporary name first and is then renamed over the file, so nothing
  // may be left behind after success.
  EXPECT_FALSE(home.exists(".codex/auth.json.tmp"));
}

TEST_F(TokenRefresh, AnswerTokensReplaceTheStoredOnesNullIncluded) {
  home.write(".codex/auth.json", kToolFile, 0600);
  // The null is the point: a key present in the answer overwrites the stored value even with null.
  // A key that is absent keeps it, as id1 was kept in the test before.
  answer({{200, R"({"access_token":"a2","id_token":null,"refresh_token":"r2"})"}});
  ASSERT_TRUE(refresh_codex_token(context()).ok());
  auto tokens = nlohmann::json::parse(home.read(".codex/auth.json"))["tokens"];
  EXPECT_EQ(tokens["access_token"], "a2");
  EXPECT_TRUE(tokens["id_token"].is_null());
  EXPECT_EQ(tokens["refresh_token"], "r2");
}

TEST_F(TokenRefresh, KeepsTheModeOfTheFileItReplaces) {
  // A mode other than 0600 is needed here, otherwise a refresh that always wrote 0600 would pass
  // as well.
  home.write(".codex/auth.json", kToolFile, 0640);
  // A temporary file left readable by everyone from an earlier run.
  home.write(".codex/auth.json.tmp", "old", 0666);
  answer({{200, R"({"access_token":"a2"})"}});
  ASSERT_TRUE(refresh_codex_token(context()).ok());
  // Neither the 0666 of the leftover nor a default may win. The mode comes from the file being
  // replaced.
  EXPECT_EQ(home.mode(".codex/auth.json"), 0640u);
}

// Each row pairs a stored file with a server answer and the error they must produce. The first
// four fail on the local file, the others on the answer.
TEST_F(TokenRefresh, EveryFailureLeavesTheCredentialsByteForByte) {
  struct Case {
    const char* name;
    std::string file;
    FakeAnswer answer;
    std::string expected;  // whole text, or a prefix ending in ": "
    // Problems in the local file must be noticed before anything is sent, so those rows expect no
    // request at all.
    bool sends;
  };
  const std::vector<Case> cases = {
      {"no refresh token", R"({"tokens":{"access_token":"a"}})", {200, "{}"},
       "refresh_token missing — full re-login required", false},
      {"numeric refresh token", R"({"tokens":{"refresh_token":5}})", {200, "{}"},
       "refresh_token missing — full re-login required", false},
      {"tokens not an object", R"({"tokens":"x"})", {200, "{}"}, "refresh_token missing — full re-login required",
       false},
      {"invalid file", "{\"tokens\":", {200, "{}"}, "parse auth.json: ", false},
      {"bad request", kToolFile, {400, R"({"error":"invalid_grant"})"},
       R"(refresh 400 Bad Request: {"error":"invalid_grant"})", true},
      {"not json", kToolFile, {200, "<html>", "text/html"}, "refresh parse: ", true},
      {"numeric access token", kToolFile, {200, R"({"access_token":12})"}, "refresh response missing access_token",
       true},
      {"no access token", kToolFile, {200, R"({"id_token":"i"})"}, "refresh response missing access_token", true},
  };
  for (const auto& c : cases) {
    home.write(".codex/auth.json", c.file, 0600);
    answer({c.answer});
    // The server's record grows over the whole test, so each row counts only the difference.
    size_t before = auth.requests().size();
    auto result = refresh_codex_token(context());
    ASSERT_FALSE(result.ok()) << c.name;
    // An expected text ending in ": " is compared as a prefix, because what follows is the
    // parser's own message. "parse auth.json: " is such a prefix, while the row for 400 ends in a
    // brace and is compared whole.
    if (c.expected.size() > 2 && c.expected.substr(c.expected.size() - 2) == ": ") {
      EXPECT_EQ(result.error().rfind(c.expected, 0), 0u) << c.name << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), c.expected) << c.name;
    }
    EXPECT_EQ(auth.requests().size() - before, c.sends ? 1u : 0u) << c.name;
    EXPECT_EQ(home.read(".codex/auth.json"), c.file) << c.name;
    EXPECT_FALSE(home.exists(".codex/auth.json.tmp")) << c.name;
  }
}

TEST_F(TokenRefresh, AnAnswerCutShortIsReportedWithoutTheNewTokens) {
  home.write(".codex/auth.json", kToolFile, 0600);
  // The JSON stops inside the refresh token: the closing quote and brace are absent. JSON parsers
  // often quote the last text they read in their messages, so the error must be built without that
  // part or the new token would end up in it.
  answer({{200, R"({"access_token":"a2","refresh_token":"rt-new-secret)"}});
  auto result = refresh_codex_token(context());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("refresh parse: ", 0), 0u) << result.error();
  EXPECT_EQ(result.error().find("rt-new-secret"), std::string::npos) << result.error();
  EXPECT_EQ(home.read(".codex/auth.json"), kToolFile);
}

TEST_F(TokenRefresh, NetworkFailuresAndMissingFiles) {
  home.write(".codex/auth.json", kToolFile, 0600);
  AiContext nowhere = context();
  // Nothing listens on this port, so the connection fails before any request is made.
  nowhere.endpoints.openai_auth = "https://127.0.0.1:" + std::to_string(fakes::refused_port());
  EXPECT_EQ(refresh_codex_token(nowhere).error().rfind("refresh request failed: ", 0), 0u);

  FakeAnswer slow{200, R"({"access_token":"late"})"};
  // The delay is far above the 200 ms timeout set below, so the client must give up first.
  slow.delay = std::chrono::milliseconds(3000);
  answer({slow});
  AiContext impatient = context();
  impatient.endpoints.request_timeout = std::chrono::milliseconds(200);
  auto timed_out = refresh_codex_token(impatient);
  EXPECT_EQ(timed_out.error().rfind("refresh request failed: ", 0), 0u);
  EXPECT_NE(timed_out.error().find("timed out"), std::string::npos) << timed_out.error();
  EXPECT_EQ(home.read(".codex/auth.json"), kToolFile);

  // The temporary file cannot be written: the credentials stay as they were.
  answer({{200, R"({"access_token":"a2"})"}});
  // A folder under the temporary name makes writing that file fail, and this happens only after
  // the server has answered successfully.
  std::filesystem::create_directory(home / ".codex/auth.json.tmp");
  EXPECT_EQ(refresh_codex_token(context()).error().rfind("write tmp auth.json: ", 0), 0u);
  EXPECT_EQ(home.read(".codex/auth.json"), kToolFile);
  std::filesystem::remove(home / ".codex/auth.json.tmp");

  // The remaining two cases need no server. The file is missing first, then the home itself, and
  // each has its own message.
  std::filesystem::remove(home / ".codex/auth.json");
  EXPECT_EQ(refresh_codex_token(context()).error(), "Codex not signed in");
  AiContext homeless = context();
  homeless.home.reset();
  EXPECT_EQ(refresh_codex_token(homeless).error(), "no home dir");
}

// The provider has spent the old refresh token by the time the file is
// replaced: the temporary copy is all that holds the new ones.
TEST_F(TokenRefresh, ACopyThatCannotTakeTheFilesPlaceIsKeptPrivate) {
  // A file readable by others, as a tool may leave it; the copy must not be.
  home.write(".codex/auth.json", kToolFile, 0644);
  FakeAnswer slow{200, R"({"access_token":"a2","refresh_token":"r2"})"};
  // The delay holds the refresh between reading the file and replacing it, which leaves time for
  // the swap below.
  slow.delay = std::chrono::milliseconds(300);
  answer({slow});
  // A placeholder error, since the result needs a value before the thread assigns the real one. It
  // is read only after join.
  Result<std::string> refreshed = Error{""};
  std::thread run([&] { refreshed = refresh_codex_token(context()); });
  // While the token endpoint answers, a folder takes the file's place.
  while (auth.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A recorded request proves that the refresh has already read the file, because the refresh
  // token came from it. Removing it earlier would end in "Codex not signed in" instead of a failed
  // rename.
  std::filesystem::remove(home / ".codex/auth.json");
  // Writing this entry creates auth.json as a folder, and a file cannot be renamed over a folder.
  home.write(".codex/auth.json/keep", "x");
  run.join();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error().rfind("rename auth.json: ", 0), 0u) << refreshed.error();
  ASSERT_TRUE(home.exists(".codex/auth.json.tmp"));
  // The original had 0644. The mode is carried over only when the replacement succeeds, so the
  // copy left behind is readable by its owner alone.
  EXPECT_EQ(home.mode(".codex/auth.json.tmp"), 0600u);
  auto tokens = nlohmann::json::parse(home.read(".codex/auth.json.tmp"))["tokens"];
  EXPECT_EQ(tokens["access_token"], "a2");
  EXPECT_EQ(tokens["refresh_token"], "r2");
  EXPECT_EQ(home.read(".codex/auth.json/keep"), "x");
}

TEST_F(TokenRefresh, ConcurrentRefreshesRunOneAfterTheOther) {
  home.write(".codex/auth.json", kToolFile, 0600);
  FakeAnswer first{200, R"({"access_token":"a2","refresh_token":"r2"})"};
  // Keeps the first refresh busy while the other thread starts. If the two were not serialised,
  // both would read r1 from the file and send it.
  first.delay = std::chrono::milliseconds(200);
  FakeAnswer second{200, R"({"access_token":"a3","refresh_token":"r3"})"};
  answer({first, second});
  std::vector<std::thread> runs;
  // Either thread may go first. The checks below depend only on the order of the requests.
  for (int i = 0; i < 2; ++i) runs.emplace_back([this] { EXPECT_TRUE(refresh_codex_token(context()).ok()); });
  for (auto& run : runs) run.join();
  auto requests = auth.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second refresh started from the file the first one wrote.
  EXPECT_NE(requests[1].body.find("\"refresh_token\":\"r2\""), std::string::npos) << requests[1].body;
  // The last writer must be the refresh that received r3. A result of r2 would mean that an older
  // answer had overwritten a newer one.
  EXPECT_EQ(nlohmann::json::parse(home.read(".codex/auth.json"))["tokens"]["refresh_token"], "r3");
}

}  // namespace
}  // namespace orvex
