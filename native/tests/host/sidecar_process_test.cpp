// The companion server of this repository, started the way the host starts it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host/sidecar.h"
#include "support/loopback.h"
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
  EXPECT_GE(sidecar.port.load(), 3030);
  EXPECT_LE(sidecar.port.load(), 3049);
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
  EXPECT_EQ(count("PORT=" + std::to_string(sidecar.port.load())), 1);
  EXPECT_EQ(count("PORT=1"), 0);
  EXPECT_EQ(count("HOST=127.0.0.1"), 1);
  EXPECT_EQ(count("ORVEX_SIDECAR=1"), 1);
  EXPECT_EQ(count("ORVEX_PARENT_PID=" + std::to_string(::getpid())), 1);
  // A secret of this launch alone, for the server and nobody else.
  ASSERT_EQ(sidecar.secret.size(), 64u);
  EXPECT_EQ(sidecar.secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(count("ORVEX_SECRET=" + sidecar.secret), 1);
  EXPECT_EQ(std::getenv("ORVEX_SECRET"), nullptr);
  EXPECT_EQ(sidecar.failure, SidecarFailure::none);
  EXPECT_EQ(count("HOME=" + home_.string()), 1) << "the rest of our environment is passed on";
  // The native transcript reader beside the executable is named to the server.
  auto reader = places_.executable.parent_path() / "orvex-transcripts";
  EXPECT_EQ(count("ORVEX_TRANSCRIPT_READER=" + reader.string()), fs::exists(reader) ? 1 : 0);
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    EXPECT_NE(fs::read_symlink(fd.path(), error), home_ / "marker") << "the server got a descriptor of ours";
  }
  auto status = loopback_http_status(sidecar.port.load(), "/api/sidecar/hello", 1000ms);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value() / 100, 2);
  EXPECT_EQ(read_file(home_ / ".orvex" / "sidecar.log").rfind("earlier run\n", 0), 0u) << "the log is appended to";

  stop_sidecar(sidecar);
  EXPECT_FALSE(sidecar.child.has_value());
  EXPECT_TRUE(testing_support::process_ended(pid));
  stop_sidecar(sidecar);  // a second exit path does nothing
}

// The window opens before the server answers, so the exit path can come while
// the server is still starting: it ends that server too, and the start that
// was under way keeps nothing.
TEST_F(CompanionProcess, ExitWhileTheServerStartsEndsIt) {
  Sidecar sidecar;
  std::string failure;
  std::thread starting([&] { start_sidecar_into(sidecar, places_, {1000ms, 150ms, 1000ms}, &failure); });
  pid_t launching = -1;
  for (int i = 0; i < 400 && launching <= 0; ++i) {
    {
      std::lock_guard lock(sidecar.child_mutex);
      launching = sidecar.launching;
    }
    if (launching <= 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(launching, 0) << "the server was never started";
  stop_sidecar(sidecar);
  EXPECT_TRUE(testing_support::process_ended(launching));
  starting.join();
  EXPECT_EQ(failure, "the application is exiting");
  EXPECT_FALSE(sidecar.child.has_value());
  EXPECT_EQ(sidecar.port.load(), 0);
  EXPECT_EQ(sidecar.launching, -1);
  EXPECT_TRUE(servers_started_by(::getpid()).empty());
}

// Raw GET with the cookie, for the status only.
int status_with_cookie(uint16_t port, const std::string& secret) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = testing_support::loopback_address(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  std::string request = "GET /api/nowhere HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nCookie: orvex_token=" + secret + "\r\nConnection: close\r\n\r\n";
  [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char head[32] = {};
  ssize_t got = ::recv(fd, head, sizeof head - 1, MSG_WAITALL);
  ::close(fd);
  return got >= 12 ? std::atoi(head + 9) : -1;
}

TEST_F(CompanionProcess, ServerThatEndsIsReplacedWithANewSecretAndAnotherPortWhenItsOwnIsTaken) {
  // A range of its own, so other servers on the machine never race it for a
  // port, and a generous window for a loaded machine.
  places_.port_range = std::pair<uint16_t, uint16_t>{27480, 10};
  const ProbeTimings patient{30s, 150ms, 1000ms};
  auto sidecar = std::make_shared<Sidecar>();
  std::string failure;
  start_sidecar_into(*sidecar, places_, patient, &failure);
  ASSERT_EQ(failure, "");
  uint16_t old_port = sidecar->port;
  std::string old_secret = sidecar->secret;
  pid_t old_pid = sidecar->child->pid;
  EXPECT_EQ(status_with_cookie(old_port, old_secret), 404);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint16_t, std::string>> replacements;
  watch_sidecar(sidecar, places_, [&](uint16_t port, const std::string& secret) {
    std::lock_guard lock(mutex);
    replacements.emplace_back(port, secret);
    changed.notify_all();
  }, patient);
  // The server dies; another program takes its port at once.
  ::kill(old_pid, SIGKILL);
  while (!testing_support::process_ended(old_pid)) std::this_thread::sleep_for(10ms);
  int squatter = -1;
  for (int i = 0; i < 200 && squatter < 0; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = testing_support::loopback_address(old_port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0) {
      squatter = fd;
    } else {
      ::close(fd);
      std::this_thread::sleep_for(5ms);
    }
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return !replacements.empty(); }));
  }
  auto [new_port, new_secret] = replacements[0];
  ASSERT_NE(new_port, 0) << read_file(home_ / ".orvex" / "sidecar.log");
  EXPECT_EQ(new_port, sidecar->port.load());
  if (squatter >= 0) {
    EXPECT_NE(new_port, old_port) << "the taken port is not the server's";
  }
  EXPECT_NE(new_secret, old_secret);
  EXPECT_EQ(new_secret, sidecar->secret);
  ASSERT_TRUE(sidecar->child.has_value());
  EXPECT_NE(sidecar->child->pid, old_pid);
  // The new server knows only the new secret.
  EXPECT_EQ(status_with_cookie(new_port, new_secret), 404);
  EXPECT_EQ(status_with_cookie(new_port, old_secret), 401);
  if (squatter >= 0) ::close(squatter);

  // Ended by the exit path, it is not replaced again.
  pid_t new_pid = sidecar->child->pid;
  stop_sidecar(*sidecar);
  EXPECT_TRUE(testing_support::process_ended(new_pid));
  std::lock_guard lock(mutex);
  EXPECT_EQ(replacements.size(), 1u);
  EXPECT_TRUE(servers_started_by(::getpid()).empty());
}

TEST_F(CompanionProcess, EveryPortTakenStartsNothing) {
  // The whole (private) range held by another program: the server is not
  // started on any of its ports, and the error page will say why.
  std::vector<int> held;
  const uint16_t first = 27450;
  for (uint16_t port = first; port < first + 4; ++port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = testing_support::loopback_address(port);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    held.push_back(fd);
  }
  places_.port_range = std::pair<uint16_t, uint16_t>{first, 4};
  Sidecar sidecar;
  std::string failure;
  start_sidecar_into(sidecar, places_, {}, &failure);
  for (int fd : held) ::close(fd);
  EXPECT_EQ(failure, kPortsTakenFailure);
  EXPECT_EQ(sidecar.failure, SidecarFailure::ports_taken);
  EXPECT_EQ(sidecar.port.load(), 0);
  EXPECT_FALSE(sidecar.child.has_value());
  EXPECT_TRUE(servers_started_by(::getpid()).empty());
}

TEST_F(CompanionProcess, NoScriptStartsNothingAndOpensNoLog) {
  places_.executable = home_ / "bin" / "orvexline";
  Sidecar sidecar;
  std::string failure;
  start_sidecar_into(sidecar, places_, {}, &failure);
  EXPECT_EQ(failure, "server.js not found (dev path) \u2014 set ORVEX_SERVER_JS or run from repo");
  EXPECT_EQ(sidecar.port.load(), 0);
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
  EXPECT_EQ(sidecar.port.load(), 0);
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
    places_.port_range = std::pair<uint16_t, uint16_t>{27420, 20};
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
