// The companion server of this repository, started the way the host starts it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host/sidecar.h"
#include "support/pty_events.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The children of `parent` whose command line names server.js.
std::vector<pid_t> servers_started_by(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid != parent) continue;
    if (read_file(entry.path() / "cmdline").find("server.js") != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

class CompanionProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvex-companion-XXXXXX";
    home_ = mkdtemp(pattern);
    saved_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    // The server keeps its state under the user's home: a temporary one.
    setenv("HOME", home_.c_str(), 1);
    // Where `make build` puts the executable: the walk upward finds the repository.
    places_.executable = fs::weakly_canonical(ORVEX_SOURCE_DIR) / "build" / "bin" / "orvexline";
    places_.home = home_;
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    fs::remove_all(home_);
  }
  fs::path home_;
  std::optional<std::string> saved_home_;
  SidecarPlaces places_;
};

TEST_F(CompanionProcess, StartsReadyOnAFreePortAndIsKilledAtExit) {
  ASSERT_EQ(find_server_js(places_), fs::weakly_canonical(ORVEX_SOURCE_DIR) / "server.js");
  fs::create_directories(home_ / ".orvex");
  { std::ofstream(home_ / ".orvex" / "sidecar.log") << "earlier run\n"; }

  // A descriptor of ours that a careless start would hand on, and a PORT to override.
  int ours = ::open((home_ / "marker").c_str(), O_WRONLY | O_CREAT, 0644);
  setenv("PORT", "1", 1);
  Sidecar sidecar;
  std::string failure;
  start_sidecar_into(sidecar, places_, {}, &failure);
  unsetenv("PORT");
  ::close(ours);
  ASSERT_EQ(failure, "");
  EXPECT_GE(sidecar.port, 3030);
  EXPECT_LE(sidecar.port, 3049);
  ASSERT_TRUE(sidecar.child.has_value());
  pid_t pid = sidecar.child->pid;
  EXPECT_FALSE(testing_support::process_ended(pid));
  std::vector<std::string> environment;
  {
    std::string raw = read_file("/proc/" + std::to_string(pid) + "/environ");
    std::istringstream entries(raw);
    for (std::string entry; std::getline(entries, entry, '\0');) environment.push_back(entry);
  }
  auto count = [&](const std::string& entry) { return std::count(environment.begin(), environment.end(), entry); };
  EXPECT_EQ(count("PORT=" + std::to_string(sidecar.port)), 1);
  EXPECT_EQ(count("PORT=1"), 0);
  EXPECT_EQ(count("HOST=127.0.0.1"), 1);
  EXPECT_EQ(count("ORVEX_SIDECAR=1"), 1);
  EXPECT_EQ(count("ORVEX_PARENT_PID=" + std::to_string(::getpid())), 1);
  EXPECT_EQ(count("HOME=" + home_.string()), 1) << "the rest of our environment is passed on";
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    EXPECT_NE(fs::read_symlink(fd.path(), error), home_ / "marker") << "the server got a descriptor of ours";
  }
  auto status = loopback_http_status(sidecar.port, "/api/sidecar/hello", 1000ms);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value() / 100, 2);
  EXPECT_EQ(read_file(home_ / ".orvex" / "sidecar.log").rfind("earlier run\n", 0), 0u) << "the log is appended to";

  stop_sidecar(sidecar);
  EXPECT_FALSE(sidecar.child.has_value());
  EXPECT_TRUE(testing_support::process_ended(pid));
  stop_sidecar(sidecar);  // a second exit path does nothing
}

TEST_F(CompanionProcess, NoScriptStartsNothingAndOpensNoLog) {
  places_.executable = home_ / "bin" / "orvexline";
  Sidecar sidecar;
  std::string failure;
  start_sidecar_into(sidecar, places_, {}, &failure);
  EXPECT_EQ(failure, "server.js not found (dev path) \u2014 set ORVEX_SERVER_JS or run from repo");
  EXPECT_EQ(sidecar.port, 0);
  EXPECT_FALSE(sidecar.child.has_value());
  EXPECT_FALSE(fs::exists(home_ / ".orvex" / "sidecar.log"));
}

TEST_F(CompanionProcess, NodeThatCannotStartLeavesTheSidecarEmpty) {
  fs::path not_a_program = home_ / "Resources" / "node";
  fs::create_directories(not_a_program.parent_path());
  { std::ofstream(not_a_program) << "not a program"; }
  places_.executable = home_ / "bin" / "orvexline";
  places_.server_js_env = (fs::path(ORVEX_SOURCE_DIR) / "server.js").string();
  Sidecar sidecar;
  std::string failure;
  start_sidecar_into(sidecar, places_, {}, &failure);
  EXPECT_EQ(failure, "node spawn failed (node=" + not_a_program.string() + "): Permission denied");
  EXPECT_EQ(sidecar.port, 0);
  EXPECT_FALSE(sidecar.child.has_value());
}

TEST_F(CompanionProcess, ServerReadyTooLateRunsOnUntilItsParentIsGone) {
  // Orphans of the launching process come to us, so none is left behind.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  int release[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t launcher = fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    close(report[0]);
    close(release[1]);
    // No window at all: the first attempt comes before node can listen. A port
    // range of its own keeps it apart from the shipped range used above.
    places_.port_range = std::pair<uint16_t, uint16_t>{47420, 20};
    Sidecar sidecar;
    std::string failure;
    start_sidecar_into(sidecar, places_, {0ms, 0ms, 50ms}, &failure);
    failure += "\n";
    [[maybe_unused]] auto written = write(report[1], failure.data(), failure.size());
    char byte;
    [[maybe_unused]] auto got = read(release[0], &byte, 1);
    _exit(sidecar.port == 0 ? 0 : 1);
  }
  close(report[1]);
  close(release[0]);
  std::string failure;
  char c;
  while (read(report[0], &c, 1) == 1 && c != '\n') failure += c;
  close(report[0]);
  ASSERT_EQ(failure.rfind("sidecar did not become ready on :", 0), 0u) << failure;
  uint16_t port = static_cast<uint16_t>(std::stoi(failure.substr(failure.find(':') + 1)));

  auto servers = servers_started_by(launcher);
  ASSERT_EQ(servers.size(), 1u);
  pid_t server = servers[0];
  // The unowned server keeps running and answers once it is up.
  bool answered = false;
  for (int i = 0; i < 100 && !answered; ++i) {
    auto status = loopback_http_status(port, "/api/sidecar/hello", 500ms);
    answered = status.ok() && status.value() / 100 == 2;
    if (!answered) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(answered);
  EXPECT_FALSE(testing_support::process_ended(server));

  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Its parent is gone: it ends by itself.
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = waitpid(server, nullptr, WNOHANG) == server || testing_support::process_ended(server);
    if (!ended) std::this_thread::sleep_for(50ms);
  }
  if (!ended) {
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
  }
  EXPECT_TRUE(ended) << "the late server outlived its parent";
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace orvex
