// AI tool status in a temporary home with a search path of temporary folders.

#include "ai_tools/cli_status.h"

#include <gtest/gtest.h>

#include <limits>

#include "ai_temp_home.h"

namespace orvex {
namespace {

using fakes::TempHome;

// The clock is frozen here so the expiry cases can place a token exactly on either side of the
// limit, at kNow + 29 and kNow + 30.
constexpr int64_t kNow = 1750000000;
// These are names of executables, not keys of the answer. They differ in one place: the gh binary
// is reported under "copilot".
const std::vector<std::string> kTools = {"claude", "codex", "gemini", "opencode", "gh", "ollama"};

// One pretend computer per test or table case. The three folders are separate, so a test decides
// where a tool can be found by choosing the folder it writes to. The helpers are const because
// they change the disk and not the members.
struct Machine {
  TempHome home;
  TempHome bin;    // on PATH
  TempHome fixed;  // stands in for the fixed folders

  // Both the search path and the fixed folders are replaced, so a tool really installed on the
  // host cannot turn "not_installed" into something else. Folders below the home are still
  // searched, which is why the home is temporary too.
  CliSearch search() const {
    CliSearch search;
    search.path_env = bin.path.string();
    search.fixed_dirs = {fixed.path.string()};
    return search;
  }
  // Without a home the field stays unset rather than becoming an empty path, which is the state
  // the hint "Auth file missing" belongs to.
  AiContext context(bool with_home = true) const {
    AiContext context;
    if (with_home) context.home = home.path;
    context.now_seconds = [] { return kNow; };
    return context;
  }
  // The mode matters: 0755 sets the execute bits, as an installed tool would have them.
  void install(const std::string& name) const { bin.write(name, "#!/bin/sh\nexit 0\n", 0755); }
  std::string path_of(const std::string& name) const { return (bin.path / name).string(); }
  void codex_auth(const std::string& text) const { home.write(".codex/auth.json", text); }
  nlohmann::ordered_json status(bool with_home = true) const { return orvex_cli_status(context(with_home), search()); }
};

TEST(CliStatus, NothingInstalledGivesTheInstallHintsInOrder) {
  Machine machine;
  auto answer = machine.status();
  std::vector<std::string> keys;
  // The answer is an ordered_json, which keeps insertion order, so walking it yields the order in
  // which the tools were reported. A plain json object would sort its keys and hide a change of
  // order.
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"claude", "codex", "gemini", "opencode", "copilot", "ollama"}));
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    EXPECT_EQ(it.value()["status"], "not_installed") << it.key();
    EXPECT_TRUE(it.value()["binary_path"].is_null()) << it.key();
    EXPECT_TRUE(it.value()["expires_at"].is_null()) << it.key();
  }
  // Comparing the dumped text also pins the order of the four members, and that absent values are
  // written as null instead of being left out.
  EXPECT_EQ(answer["copilot"].dump(),
            R"({"status":"not_installed","binary_path":null,)"
            R"("auth_hint":"Install GitHub CLI: `brew install gh`. Then `gh extension install github/gh-copilot`.",)"
            R"("expires_at":null})");
  const std::string claude_hint = answer["claude"]["auth_hint"];
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // text between this prefix and the ending checked next is left open.
  EXPECT_EQ(claude_hint.rfind("Install Claude Code from ", 0), 0u);
  EXPECT_NE(claude_hint.find(" or `brew install anthropic/tap/claude-code`."), std::string::npos);
  const std::string ollama_hint = answer["ollama"]["auth_hint"];
  EXPECT_NE(ollama_hint.find(". No sign-in required — models run locally."), std::string::npos);
}

TEST(CliStatus, InstalledAndSignedInIsReady) {
  Machine machine;
  for (const auto& tool : kTools) machine.install(tool);
  // For claude, gemini and opencode an empty object is enough to count as signed in. Codex
  // differs: its file is parsed and must hold a non-empty access token.
  machine.home.write(".claude/.credentials.json", "{}");
  machine.codex_auth(R"({"tokens":{"access_token":"a"}})");
  machine.home.write(".gemini/credentials.json", "{}");
  machine.home.write(".local/share/opencode/auth.json", "{}");
  machine.home.write(".config/gh/hosts.yml", "github.com:\n");
  auto answer = machine.status();
  const std::vector<std::pair<std::string, std::string>> keys_and_binaries = {
      {"claude", "claude"}, {"codex", "codex"}, {"gemini", "gemini"},
      {"opencode", "opencode"}, {"copilot", "gh"}, {"ollama", "ollama"}};
  // The key and the binary are paired because the path must name the executable that was found:
  // "copilot" has to report the path of gh.
  for (const auto& [key, binary] : keys_and_binaries) {
    EXPECT_EQ(answer[key].dump(), R"({"status":"ready","binary_path":")" + machine.path_of(binary) +
                                      R"(","auth_hint":null,"expires_at":null})")
        << key;
  }
}

TEST(CliStatus, InstalledWithoutSignInNeedsAuth) {
  Machine machine;
  for (const auto& tool : kTools) machine.install(tool);
  // The same installed tools are checked twice. They stay findable without a home because they lie
  // on the search path, so only the sign-in state can change.
  for (bool with_home : {true, false}) {
    auto answer = machine.status(with_home);
    // Only the codex hint depends on the home. With a home the missing file means "Please sign
    // in", while without one there is no place to look for the file and the wording differs.
    const std::vector<std::pair<std::string, std::string>> hints = {
        {"claude", "Please sign in. Run `claude /login` in a terminal."},
        {"codex", with_home ? "Please sign in. Run `codex login` in a terminal." : "Auth file missing. Run `codex login`."},
        {"gemini", "Please sign in. Run `gemini auth login`."},
        {"opencode", "Please sign in. Run `opencode providers login`."},
        {"copilot", "Please sign in. Run `gh auth login`."}};
    for (const auto& [key, hint] : hints) {
      EXPECT_EQ(answer[key]["status"], "needs_auth") << key;
      EXPECT_EQ(answer[key]["auth_hint"], hint) << key;
      EXPECT_FALSE(answer[key]["binary_path"].is_null()) << key;
    }
    // Ollama has no sign-in, so being installed is enough for "ready" in both rounds.
    EXPECT_EQ(answer["ollama"]["status"], "ready");
    EXPECT_TRUE(answer["ollama"]["auth_hint"].is_null());
  }
}

TEST(CliStatus, MarkersMayBeFoldersAndAnyOfTheListCounts) {
  Machine machine;
  machine.install("gemini");
  // No gemini credentials file is written. The Google Cloud folder alone has to count, which shows
  // that one marker from the list is enough and that existence is tested, not being a regular
  // file.
  std::filesystem::create_directories(machine.home / ".config/google-cloud-sdk");
  EXPECT_EQ(machine.status()["gemini"]["status"], "ready");
}

TEST(CliStatus, SearchListOrderAndNoDuplicates) {
  TempHome home;
  CliSearch search;
  // This entry is also one of the fixed folders. It must keep its first place from the search path
  // and not appear again after /opt/homebrew/bin.
  search.path_env = "/usr/local/bin:/x";
  EXPECT_EQ(executable_search_list(search, home.path),
            "/usr/local/bin:/x:/opt/homebrew/bin:/opt/homebrew/opt/node/bin:" + home.path.string() + "/.local/bin:" +
                home.path.string() + "/.opencode/bin:" + home.path.string() + "/.cargo/bin:" + home.path.string() +
                "/.npm-global/bin");
  // Without a search path the list begins with an empty entry, hence the leading colon.
  // /usr/local/bin now comes from the fixed folders and takes its place after /opt/homebrew/bin,
  // and with no home the four home folders drop out.
  search.path_env.reset();
  EXPECT_EQ(executable_search_list(search, std::nullopt),
            ":/opt/homebrew/bin:/usr/local/bin:/opt/homebrew/opt/node/bin");
}

TEST(CliStatus, FindsTheFirstRegularFileSkippingFoldersNamedLikeTheTool) {
  Machine machine;
  TempHome later;
  std::filesystem::create_directories(machine.bin / "claude");  // a folder: skipped
  later.write("claude", "#!/bin/sh\n", 0755);
  CliSearch search = machine.search();
  // The double colon puts an empty entry between the two folders. The search has to get past both
  // the folder named claude and this empty entry to reach the file in the last folder.
  search.path_env = machine.bin.path.string() + "::" + later.path.string();
  EXPECT_EQ(find_executable("claude", search, machine.home.path), (later.path / "claude").string());

  // Links are followed: a link to a file counts, a link to a folder does not.
  std::filesystem::create_symlink(later.path / "claude", machine.bin / "codex");
  std::filesystem::create_symlink(later.path, machine.bin / "gemini");
  // The path returned is that of the link in bin, not of the file it leads to, which is called
  // claude.
  EXPECT_EQ(find_executable("codex", search, machine.home.path), (machine.bin.path / "codex").string());
  EXPECT_EQ(find_executable("gemini", search, machine.home.path), std::nullopt);
}

// The tool is neither on the search path nor in a fixed folder, so it can be found only through
// the list's home part. Having no auth.json there, it still needs a sign-in.
TEST(CliStatus, ToolOnlyInTheHomeLocalBinIsFound) {
  Machine machine;
  machine.home.write(".local/bin/opencode", "#!/bin/sh\n", 0755);
  auto answer = machine.status();
  EXPECT_EQ(answer["opencode"]["binary_path"], (machine.home.path / ".local/bin/opencode").string());
  EXPECT_EQ(answer["opencode"]["status"], "needs_auth");
}

TEST(CliStatus, CodexCredentialHintsAndExpiry) {
  // One row of the table: the file's content and the three fields it must lead to. The name is
  // printed on failure, since all rows share the same checks.
  struct Case {
    const char* name;
    std::optional<std::string> auth;  // none: no file
    std::string status;
    std::optional<std::string> hint;
    // A null value here means that the answer must hold null, not that the field goes unchecked.
    nlohmann::json expires_at;
  };
  const std::string expired = "Codex token expired. Run `codex logout && codex login`.";
  // The expiry is pasted in as raw JSON, so a row also chooses its type: 1 is a number, "1" in
  // quotes is text and 1e30 is a floating-point number.
  auto with_expiry = [](const std::string& expiry) {
    return R"({"tokens":{"access_token":"a","expires_at":)" + expiry + "}}";
  };
  // A token counts as expired when less than 30 seconds remain: kNow + 29 needs a new sign-in,
  // kNow + 30 is ready. Zero and negative values mean no expiry but are still reported as they
  // are. Fractions are cut, so kNow + 100.9 becomes kNow + 100, and 1e30 is held at the largest
  // int64_t instead of overflowing.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "needs_auth", "Please sign in. Run `codex login` in a terminal.", nullptr},
      {"not UTF-8", std::string("{\"tokens\":\"\xFF\"}"), "needs_auth",
       "Couldn't read auth.json. Run `codex logout && codex login`.", nullptr},
      {"corrupt", std::string("{\"tokens\":"), "needs_auth", "auth.json corrupt. Run `codex logout && codex login`.",
       nullptr},
      {"empty access token", std::string(R"({"tokens":{"access_token":""}})"), "needs_auth",
       "No access token. Run `codex login`.", nullptr},
      {"no tokens", std::string("[]"), "needs_auth", "No access token. Run `codex login`.", nullptr},
      {"expires in 29 s", with_expiry(std::to_string(kNow + 29)), "needs_auth", expired, kNow + 29},
      {"expires in 30 s", with_expiry(std::to_string(kNow + 30)), "ready", std::nullopt, kNow + 30},
      {"expired long ago", with_expiry("1"), "needs_auth", expired, 1},
      {"zero never expires", with_expiry("0"), "ready", std::nullopt, 0},
      {"negative never expires", with_expiry("-5"), "ready", std::nullopt, -5},
      {"fraction cut toward zero", with_expiry(std::to_string(kNow + 100) + ".9"), "ready", std::nullopt, kNow + 100},
      {"beyond the range", with_expiry("1e30"), "ready", std::nullopt, std::numeric_limits<int64_t>::max()},
      {"text is no expiry", with_expiry("\"1\""), "ready", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    // A new machine for each row keeps the auth.json of one row from reaching the next, which the
    // "no file" row depends on.
    Machine machine;
    machine.install("codex");
    if (c.auth) machine.codex_auth(*c.auth);
    auto codex = machine.status()["codex"];
    EXPECT_EQ(codex["status"], c.status) << c.name;
    EXPECT_EQ(codex["binary_path"], machine.path_of("codex")) << c.name;
    if (c.hint) {
      EXPECT_EQ(codex["auth_hint"], *c.hint) << c.name;
    } else {
      EXPECT_TRUE(codex["auth_hint"].is_null()) << c.name;
    }
    // The expected value is converted because json and ordered_json are different types. Numbers
    // compare by value, so an expiry that kept its .9 would fail here.
    EXPECT_EQ(codex["expires_at"], nlohmann::ordered_json(c.expires_at)) << c.name;
  }

  // auth.json that is a folder cannot be read as text.
  Machine machine;
  machine.install("codex");
  // The table can describe only file contents, so this case stands apart. It shares its hint with
  // the row that is not UTF-8: both fail while reading, before any JSON is parsed.
  std::filesystem::create_directories(machine.home / ".codex/auth.json");
  EXPECT_EQ(machine.status()["codex"]["auth_hint"], "Couldn't read auth.json. Run `codex logout && codex login`.");
}

}  // namespace
}  // namespace orvex
