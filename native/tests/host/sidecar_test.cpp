#include "host/sidecar.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class SidecarTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvex-sidecar-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Places that find nothing of the real machine.
  SidecarPlaces places_at(const fs::path& executable) const {
    SidecarPlaces places;
    places.executable = executable;
    places.home = root_ / "home";
    places.fixed_node_paths = {};
    return places;
  }
  fs::path root_;
};

const std::string kOurPackage = R"({ "name": "orvexline", "private": true })";

// ---- finding server.js ----

TEST_F(SidecarTree, ServerSearchOrder) {
  fs::path exe = root_ / "repo" / "build" / "bin" / "orvexline";
  fs::path resource_dir = root_ / "resources";
  write_file(resource_dir / "server.js", "");
  auto places = places_at(exe);

  places.server_js_env = (root_ / "missing.js").string();
  places.resource_dir_env = resource_dir.string();
  EXPECT_EQ(find_server_js(places), resource_dir / "server.js") << "a missing ORVEX_SERVER_JS is passed over";

  write_file(root_ / "chosen.js", "");
  places.server_js_env = (root_ / "chosen.js").string();
  EXPECT_EQ(find_server_js(places), root_ / "chosen.js");

  places.server_js_env.reset();
  places.resource_dir_env = (root_ / "empty").string();
  EXPECT_EQ(find_server_js(places), std::nullopt);

  write_file(root_ / "repo" / "build" / "Resources" / "server.js", "");
  EXPECT_EQ(find_server_js(places), root_ / "repo" / "build" / "Resources" / "server.js");
}

TEST_F(SidecarTree, InstalledTreeComesAfterTheVariablesAndBeforeTheCheckout) {
  // A package's tree under a checkout: the walk upward would find the checkout first.
  fs::path exe = root_ / "usr" / "bin" / "orvexline";
  write_file(root_ / "server.js", "");
  write_file(root_ / "package.json", kOurPackage);
  auto places = places_at(exe);
  EXPECT_EQ(find_server_js(places), root_ / "server.js");

  write_file(root_ / "usr" / "lib" / "orvexline" / "server.js", "");
  EXPECT_EQ(find_server_js(places), root_ / "usr" / "lib" / "orvexline" / "server.js");

  write_file(root_ / "usr" / "Resources" / "server.js", "");
  EXPECT_EQ(find_server_js(places), root_ / "usr" / "lib" / "orvexline" / "server.js");

  write_file(root_ / "chosen.js", "");
  places.server_js_env = (root_ / "chosen.js").string();
  EXPECT_EQ(find_server_js(places), root_ / "chosen.js") << "the variable still wins";
}

TEST_F(SidecarTree, EmptyVariablesNameNoPlace) {
  // A server.js in the current directory must not be taken for an empty variable.
  fs::path here = fs::current_path();
  fs::current_path(root_);
  write_file(root_ / "server.js", "");
  auto places = places_at(root_ / "elsewhere" / "bin" / "orvexline");
  places.server_js_env = "";
  places.resource_dir_env = "";
  auto found = find_server_js(places);
  fs::current_path(here);
  EXPECT_EQ(found, std::nullopt);
}

TEST_F(SidecarTree, UpwardWalkTakesTheNearestFolderNamingOurPackage) {
  fs::path exe = root_ / "a" / "b" / "c" / "bin" / "orvexline";
  // Higher match, a lower folder with the wrong name, a lower one without package.json.
  write_file(root_ / "a" / "server.js", "");
  write_file(root_ / "a" / "package.json", kOurPackage);
  write_file(root_ / "a" / "b" / "c" / "server.js", "");
  write_file(root_ / "a" / "b" / "c" / "package.json", R"({"name": "orvexline-web"})");
  write_file(root_ / "a" / "b" / "c" / "bin" / "server.js", "");
  EXPECT_EQ(find_server_js(places_at(exe)), root_ / "a" / "server.js");

  write_file(root_ / "a" / "b" / "server.js", "");
  write_file(root_ / "a" / "b" / "package.json", kOurPackage);
  EXPECT_EQ(find_server_js(places_at(exe)), root_ / "a" / "b" / "server.js") << "the lower match wins";

  write_file(root_ / "a" / "b" / "package.json", "\xff\xfe\"orvexline\"");
  EXPECT_EQ(find_server_js(places_at(exe)), root_ / "a" / "server.js") << "a package.json that is not UTF-8";
}

TEST_F(SidecarTree, UpwardWalkLooksAtSixteenFoldersAtMost) {
  fs::path folder = root_ / "top";
  write_file(folder / "server.js", "");
  write_file(folder / "package.json", kOurPackage);
  for (int depth = 0; depth < 15; ++depth) folder /= "d";
  // The executable's folder is the first of the sixteen: the top is the sixteenth.
  EXPECT_EQ(find_server_js(places_at(folder / "orvexline")), root_ / "top" / "server.js");
  EXPECT_EQ(find_server_js(places_at(folder / "d" / "orvexline")), std::nullopt);
}

TEST(SidecarPlaces, EnvironmentPathsMustBeUnicode) {
  setenv("ORVEX_SERVER_JS", "/tmp/\xff.js", 1);
  setenv("APP_RESOURCE_DIR", "/tmp/res", 1);
  auto places = SidecarPlaces::from_process();
  unsetenv("ORVEX_SERVER_JS");
  unsetenv("APP_RESOURCE_DIR");
  EXPECT_FALSE(places.server_js_env.has_value());
  EXPECT_EQ(places.resource_dir_env, "/tmp/res");
  EXPECT_FALSE(places.executable.empty());
}

// ---- finding node ----

TEST_F(SidecarTree, NodeSearchOrder) {
  fs::path exe = root_ / "app" / "bin" / "orvexline";
  auto places = places_at(exe);
  EXPECT_EQ(find_node_binary(places).value(), "node");

  write_file(root_ / "fixed" / "node", "");
  places.fixed_node_paths = {root_ / "nowhere" / "node", root_ / "fixed" / "node"};
  EXPECT_EQ(find_node_binary(places).value(), (root_ / "fixed" / "node").string());

  write_file(root_ / "app" / "bin" / "resources" / "node", "");
  EXPECT_EQ(find_node_binary(places).value(), (root_ / "app" / "bin" / "resources" / "node").string());

  write_file(root_ / "app" / "Resources" / "node", "");
  EXPECT_EQ(find_node_binary(places).value(), (root_ / "app" / "Resources" / "node").string());
}

TEST_F(SidecarTree, NvmTakesTheLastNameInByteOrderOnly) {
  auto places = places_at(root_ / "app" / "bin" / "orvexline");
  fs::path versions = root_ / "home" / ".nvm" / "versions" / "node";
  write_file(versions / "v22.3.0" / "bin" / "node", "");
  fs::create_directories(versions / "v9.11.2");
  write_file(versions / "x99" / "bin" / "node", "");
  write_file(versions / "V99" / "bin" / "node", "");
  // v9.11.2 sorts last and has no bin/node: the bare name, not v22.3.0.
  EXPECT_EQ(find_node_binary(places).value(), "node");

  write_file(versions / "v9.11.2" / "bin" / "node", "");
  EXPECT_EQ(find_node_binary(places).value(), (versions / "v9.11.2" / "bin" / "node").string());

  auto names = node_version_dirs(versions);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"v22.3.0", "v9.11.2"}));
}

TEST_F(SidecarTree, NodePathThatIsNotUnicodeFailsTheSearch) {
  fs::path exe = root_ / "app\xff" / "bin" / "orvexline";
  write_file(root_ / "app\xff" / "bin" / "resources" / "node", "");
  auto places = places_at(exe);
  places.fixed_node_paths = {"/usr/bin/node"};
  auto found = find_node_binary(places);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "node binary not found \u2014 install Node 22+ or set PATH");
}

// ---- the port ----

using testing_support::loopback_address;

struct Listener {
  int fd = -1;
  // `reuse`: the address-reuse option, which Node.js sets on every server it listens with.
  explicit Listener(uint16_t port, bool reuse = false) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback_address(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
};

TEST(SidecarPort, FirstFreePortOfTheRangeAndNoneWhenAllAreTaken) {
  // A private range, so the shipped range stays free for anything else running.
  // The test ports lie below the range the system hands out for port 0 and
  // outgoing connections, so no socket of a test running beside can hold one.
  const uint16_t first = 27310;
  std::vector<std::unique_ptr<Listener>> busy;
  for (uint16_t port = first; port < first + 3; ++port) busy.push_back(std::make_unique<Listener>(port));
  // Another program's port is never taken for the server's.
  EXPECT_EQ(pick_free_port(first, 3), std::nullopt);
  busy[1].reset();
  EXPECT_EQ(pick_free_port(first, 3), first + 1);
  auto chosen = pick_sidecar_port();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_GE(*chosen, 3030);
  EXPECT_LE(*chosen, 3049);
}

// The last server's port, whose connections it closed itself, stays in
// TIME_WAIT for a minute after the app ends; an app started again meanwhile
// must take it back, or the page comes up under another origin and finds none
// of its stored settings, tabs or theme.
TEST(SidecarPort, APortLeftInTimeWaitByTheLastServerIsTakenAgain) {
  const uint16_t port = 27320;
  {
    Listener server(port, true);
    ASSERT_GE(server.fd, 0);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback_address(port);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int accepted = ::accept(server.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // The server side closes first, so the TIME_WAIT is on its port.
    ::close(accepted);
    char byte;
    EXPECT_EQ(::read(client, &byte, 1), 0);
    ::close(client);
  }
  EXPECT_EQ(pick_free_port(port, 1), port);
}

// ---- the probe against real local servers ----

const std::string kSecret(64, 'a');

// What a server on the port answers to the readiness path.
enum class Answer { honest, plain_ok, replayed_proof, wrong_pid, wrong_secret, not_found };

struct FixtureServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  explicit FixtureServer(Answer kind) {
    server.Get("/api/sidecar/hello", [kind](const httplib::Request& request, httplib::Response& response) {
      if (!request.has_header("Host")) {
        response.status = 400;
        return;
      }
      std::string challenge = request.get_param_value("challenge");
      nlohmann::json hello = {{"ok", true}, {"name", "orvexline"}, {"pid", ::getpid()}};
      switch (kind) {
        case Answer::honest: hello["proof"] = hello_proof(kSecret, challenge); break;
        case Answer::plain_ok: response.set_content("hello", "text/plain"); return;
        case Answer::replayed_proof: hello["proof"] = hello_proof(kSecret, std::string(64, '0')); break;
        case Answer::wrong_pid:
          hello["pid"] = ::getpid() + 1;
          hello["proof"] = hello_proof(kSecret, challenge);
          break;
        case Answer::wrong_secret: hello["proof"] = hello_proof(std::string(64, 'b'), challenge); break;
        case Answer::not_found:
          response.status = 404;
          hello["proof"] = hello_proof(kSecret, challenge);
          break;
      }
      response.set_content(hello.dump(), "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // A stop before the loop runs would be lost.
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FixtureServer() {
    server.stop();
    thread.join();
  }
};

struct ProbeOutcome {
  Status status = success();
  std::chrono::milliseconds took{};
};

ProbeOutcome timed_probe(uint16_t port) {
  auto started = Clock::now();
  ProbeOutcome outcome;
  outcome.status = wait_for_sidecar(port, SidecarIdentity{::getpid(), kSecret});
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return outcome;
}

TEST(SidecarProbe, OnlyTheStartedServerThatKnowsTheSecretIsReady) {
  // A proxy in the environment must not be used for the loopback probe.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  FixtureServer honest(Answer::honest);
  // Whatever else answers on the port: a squatter that says 200 to anything,
  // one that replays an old answer, another process, another secret, a 404.
  std::vector<std::unique_ptr<FixtureServer>> impostors;
  for (Answer kind : {Answer::plain_ok, Answer::replayed_proof, Answer::wrong_pid, Answer::wrong_secret,
                      Answer::not_found})
    impostors.push_back(std::make_unique<FixtureServer>(kind));
  // Silent: takes the connection and never answers.
  Listener silent(0);
  // Late: nothing listens until six seconds have passed.
  uint16_t late_port;
  {
    Listener reserve(0);
    late_port = reserve.port();
  }
  std::atomic<bool> stop_late{false};
  std::thread late([&] {
    std::this_thread::sleep_for(6s);
    Listener on_port(late_port);
    while (!stop_late) std::this_thread::sleep_for(20ms);
  });

  auto honest_probe = std::async(std::launch::async, timed_probe, static_cast<uint16_t>(honest.port));
  std::vector<std::future<ProbeOutcome>> impostor_probes;
  for (auto& impostor : impostors)
    impostor_probes.push_back(std::async(std::launch::async, timed_probe, static_cast<uint16_t>(impostor->port)));
  auto silent_probe = std::async(std::launch::async, timed_probe, silent.port());
  auto late_probe = std::async(std::launch::async, timed_probe, late_port);

  auto honest_outcome = honest_probe.get();
  EXPECT_TRUE(honest_outcome.status.ok()) << honest_outcome.status.error();
  EXPECT_LT(honest_outcome.took, 1000ms);

  for (size_t i = 0; i < impostor_probes.size(); ++i) {
    auto outcome = impostor_probes[i].get();
    ASSERT_FALSE(outcome.status.ok()) << "impostor " << i;
    EXPECT_EQ(outcome.status.error(),
              "sidecar did not become ready on :" + std::to_string(impostors[i]->port) + " within 5s");
    EXPECT_GE(outcome.took, 5000ms);
    EXPECT_LT(outcome.took, 5600ms);
  }

  auto silent_outcome = silent_probe.get();
  EXPECT_FALSE(silent_outcome.status.ok());
  // Each attempt waits one second: the last ends past the deadline, well before 6.3 s.
  EXPECT_GE(silent_outcome.took, 5000ms);
  EXPECT_LT(silent_outcome.took, 6300ms);

  auto late_outcome = late_probe.get();
  EXPECT_FALSE(late_outcome.status.ok());
  EXPECT_LT(late_outcome.took, 6000ms);
  stop_late = true;
  late.join();
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
}

TEST(SidecarProbe, AnswerVerifiesOnlyWithItsPidAndProof) {
  const std::string challenge(64, 'c');
  const SidecarIdentity expected{4242, kSecret};
  const std::string proof = hello_proof(kSecret, challenge);
  struct Case {
    std::string body;
    bool verifies;
  };
  const std::vector<Case> cases = {
      {R"({"ok":true,"name":"orvexline","pid":4242,"proof":")" + proof + "\"}", true},
      {R"({"pid":4242,"proof":")" + proof + "\"}", true},
      {R"({"pid":4243,"proof":")" + proof + "\"}", false},
      {R"({"pid":"4242","proof":")" + proof + "\"}", false},
      {R"({"pid":4242,"proof":")" + proof.substr(1) + "\"}", false},
      {R"({"pid":4242,"proof":")" + hello_proof(kSecret, std::string(64, 'd')) + "\"}", false},
      {R"({"pid":4242})", false},
      {R"({"ok":true,"name":"orvexline","pid":4242})", false},
      {"hello", false},
      {"", false},
      {R"({"pid":4242,"proof":")" + proof + R"(","x":[[[[1]]]]})", false},
      {std::string(100000, '[') , false},
  };
  for (const auto& c : cases) EXPECT_EQ(hello_answer_verifies(c.body, challenge, expected), c.verifies) << c.body.substr(0, 120);
  // Without a secret nothing verifies.
  EXPECT_FALSE(hello_answer_verifies(cases[0].body, challenge, SidecarIdentity{4242, ""}));
  // The proof is HMAC-SHA256 (RFC 4231, test case 2).
  EXPECT_EQ(hello_proof("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(SidecarProbe, ReadsTheStatusAndTheBody) {
  FixtureServer honest(Answer::honest);
  auto status = loopback_http_status(static_cast<uint16_t>(honest.port), "/api/sidecar/hello", 1000ms);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value(), 200);
  auto answer = loopback_http_get(static_cast<uint16_t>(honest.port), "/api/sidecar/hello?challenge=ab", 1000ms);
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto hello = nlohmann::json::parse(answer.value().body);
  EXPECT_EQ(hello["proof"], hello_proof(kSecret, "ab"));
  auto other = loopback_http_status(static_cast<uint16_t>(honest.port), "/other", 1000ms);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.value(), 404);
}

}  // namespace
}  // namespace orvex
