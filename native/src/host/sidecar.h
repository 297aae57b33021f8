#pragma once
// The companion server: found, started beside the host on a free loopback
// port, and probed until it answers. `Sidecar` is the shared state that the
// port commands read and the exit path ends.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace orvex {

// A started child process, owned by whoever holds this value.
struct ChildProcess {
  pid_t pid = -1;
};

struct Sidecar {
  // Present only when the server became ready; taken, killed and waited for at exit.
  std::mutex child_mutex;
  std::optional<ChildProcess> child;
  // Set before any command runs and never changed afterwards, so it is read without a lock.
  uint16_t port = 0;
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
uint16_t pick_sidecar_port();
// The first port of the range that can be listened on at 127.0.0.1, else `first`.
uint16_t pick_free_port(uint16_t first, uint16_t count);

std::filesystem::path sidecar_log_path(const std::optional<std::filesystem::path>& home);

struct ProbeTimings {
  std::chrono::milliseconds window{5000};
  std::chrono::milliseconds pause{150};
  std::chrono::milliseconds attempt{1000};
};
Status wait_for_sidecar(uint16_t port, const ProbeTimings& timings = {});

// One GET of 127.0.0.1:port/path, without any proxy; the response status, or
// an error text when no status line arrived within the timeout.
Result<int> loopback_http_status(uint16_t port, const std::string& path, std::chrono::milliseconds timeout);

// The launch as a whole; never fails: every failure gives an empty Sidecar.
// `failure`, when given, receives the text of what went wrong (for tests; the
// shipped start-up discards it).
void start_sidecar_into(Sidecar& sidecar, const SidecarPlaces& places, const ProbeTimings& timings = {},
                        std::string* failure = nullptr);
void start_sidecar(Sidecar& sidecar);

// The exit path: takes the child out, kills it and waits for it. Best effort.
void stop_sidecar(Sidecar& sidecar);

}  // namespace orvex
