#pragma once
// The companion server: found, started beside the host on a free loopback
// port, and probed until it answers. `Sidecar` is the shared state that the
// port commands read and the exit path ends.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace orvex {

// A started child process, owned by whoever holds this value.
struct ChildProcess {
  pid_t pid = -1;
};

// Why the window shows the error page instead of the server's page.
enum class SidecarFailure { none, not_started, ports_taken };

struct Sidecar {
  // Present only when the server became ready; taken, killed and waited for at exit.
  std::mutex child_mutex;
  std::optional<ChildProcess> child;
  // A server started but not yet ready (-1: none); the exit path ends it too,
  // since start-up no longer waits for the server before the window opens.
  pid_t launching = -1;
  // The launch secret of the running server (empty when none runs); under the mutex.
  std::string secret;
  // Set by the exit path: no server may be started or kept after it.
  bool stopping = false;
  SidecarFailure failure = SidecarFailure::none;
  // The verified server's port, 0 when none runs. It changes only when the
  // server ended and another was started in its place.
  std::atomic<uint16_t> port{0};
};

// Where the launch looks for things. `from_process` fills it in from the real
// environment; tests point it at temporary trees.
struct SidecarPlaces {
  std::optional<std::string> server_js_env;     // ORVEX_SERVER_JS
  std::optional<std::string> resource_dir_env;  // APP_RESOURCE_DIR
  std::filesystem::path executable;             // the running program
  std::optional<std::filesystem::path> home;
  std::vector<std::filesystem::path> fixed_node_paths = {"/opt/homebrew/bin/node", "/usr/local/bin/node",
                                                         "/usr/bin/node"};
  // First port and count to try; the shipped range when unset.
  std::optional<std::pair<uint16_t, uint16_t>> port_range;

  static SidecarPlaces from_process();
};

std::optional<std::filesystem::path> find_server_js(const SidecarPlaces& places);
Result<std::string> find_node_binary(const SidecarPlaces& places);
// Names in the folder that may be nvm version folders: valid UTF-8, starting with "v".
std::vector<std::string> node_version_dirs(const std::filesystem::path& folder);
std::optional<uint16_t> pick_sidecar_port();
// The first port of the range that can be listened on at 127.0.0.1; none when
// every one is taken (another program's port is never shared).
std::optional<uint16_t> pick_free_port(uint16_t first, uint16_t count);

std::filesystem::path sidecar_log_path(const std::optional<std::filesystem::path>& home);

struct ProbeTimings {
  std::chrono::milliseconds window{5000};
  std::chrono::milliseconds pause{150};
  std::chrono::milliseconds attempt{1000};
};
// Who must answer the probe: the process the host started, knowing its secret.
struct SidecarIdentity {
  pid_t pid = -1;
  std::string secret;
};

// HMAC-SHA256 of the challenge keyed with the secret, as lower-case hex.
std::string hello_proof(const std::string& secret, const std::string& challenge);
// Whether a body of "/api/sidecar/hello?challenge=<challenge>" comes from the
// expected server: its pid, and a proof that verifies.
bool hello_answer_verifies(const std::string& body, const std::string& challenge, const SidecarIdentity& expected);

// Probes until a 2xx answer that verifies against `expected` (a fresh
// challenge each time) or the window has passed.
Status wait_for_sidecar(uint16_t port, const SidecarIdentity& expected, const ProbeTimings& timings = {});

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One GET of 127.0.0.1:port/path, without any proxy: the status and up to
// 64 KiB of the body, or an error text when no status line arrived within the
// timeout.
Result<HttpAnswer> loopback_http_get(uint16_t port, const std::string& path, std::chrono::milliseconds timeout);
Result<int> loopback_http_status(uint16_t port, const std::string& path, std::chrono::milliseconds timeout);

inline constexpr std::string_view kPortsTakenFailure = "every port from 3030 to 3049 is taken";

// The launch as a whole; never fails: every failure gives an empty Sidecar.
// `failure`, when given, receives the text of what went wrong (for tests; the
// shipped start-up discards it).
void start_sidecar_into(Sidecar& sidecar, const SidecarPlaces& places, const ProbeTimings& timings = {},
                        std::string* failure = nullptr);
void start_sidecar(Sidecar& sidecar);

// The exit path: takes the child out, kills it and waits for it. Best effort.
void stop_sidecar(Sidecar& sidecar);

// Called with the new server's port and secret (port 0: none could be started).
using SidecarReplaced = std::function<void(uint16_t port, const std::string& secret)>;

// Watches the running server on a thread of its own: when it ends while the
// app runs (not through the exit path), a new one is started (a new port
// pick, a new secret) and `replaced` is called on that thread.
void watch_sidecar(std::shared_ptr<Sidecar> sidecar, SidecarPlaces places, SidecarReplaced replaced,
                   ProbeTimings timings = {});

}  // namespace orvex
