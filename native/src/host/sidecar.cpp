#include "host/sidecar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <system_error>

#include "common/child_wait.h"
#include "common/home_dir.h"
#include "common/own_environment.h"
#include "common/private_files.h"
#include "common/text_file.h"

namespace orvex {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

fs::path running_executable() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}

bool package_names_us(const fs::path& package_json) {
  auto text = read_utf8_file(package_json);
  return text.ok() && text.value().find("\"orvexline\"") != std::string::npos;
}

int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the socket is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, milliseconds_left(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The environment passed on to children, with the launch variables set last.
std::vector<std::string> server_environment(uint16_t port, const std::string& secret,
                                            const std::optional<fs::path>& transcript_reader) {
  std::vector<std::pair<std::string, std::string>> ours = {
      {"PORT", std::to_string(port)},
      {"HOST", "127.0.0.1"},
      {"ORVEX_SIDECAR", "1"},
      {"ORVEX_PARENT_PID", std::to_string(::getpid())},
      {"ORVEX_SECRET", secret},
  };
  if (transcript_reader) ours.emplace_back("ORVEX_TRANSCRIPT_READER", transcript_reader->string());
  std::vector<std::string> entries;
  for (const std::string& entry : child_environment()) {
    bool replaced = std::any_of(ours.begin(), ours.end(),
                                [&](const auto& variable) { return entry_is_named(entry, variable.first); });
    if (!replaced) entries.push_back(entry);
  }
  for (const auto& [name, value] : ours) entries.push_back(name + "=" + value);
  return entries;
}

// A burst of terminal output is mostly short-lived text. With V8's default
// young generation (halves of 16 MiB) the server grows by tens of megabytes
// through such a burst and keeps them; halves of 2 MiB keep it within a few,
// at the cost of about a twentieth of its output speed.
constexpr const char* kNodeYoungGeneration = "--max-semi-space-size=2";
// What such a burst leaves in the old generation the engine gives back only
// when its memory reducer runs, by default 8 s after a collection in the burst
// asked for it; a `cat` of a large file then leaves the server 15 to 30 MB
// larger until then. Started 2 s after, it collects while the user still reads
// the output.
constexpr const char* kNodeMemoryReducerDelay = "--gc-memory-reducer-start-delay-ms=2000";
// The reducer runs only when the engine finds the server idle at that moment,
// so after a large burst it may not run at all; the server collects itself
// when the burst has gone quiet (companion/burst-collect.js).
constexpr const char* kNodeExposeCollector = "--expose-gc";

// Starts `program script` with its output on `output_fd`; the child gets no
// other descriptor of ours.
Result<pid_t> spawn_server(const std::string& program, const fs::path& script, int output_fd, uint16_t port,
                           const std::string& secret, const std::optional<fs::path>& transcript_reader) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  auto environment = server_environment(port, secret, transcript_reader);
  std::vector<char*> env;
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string script_text = script.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kNodeYoungGeneration),
                  const_cast<char*>(kNodeMemoryReducerDelay), const_cast<char*>(kNodeExposeCollector),
                  script_text.data(), nullptr};
  pid_t pid = 0;
  // A bare name goes through the PATH search, a path is taken as it is.
  int error = program.find('/') == std::string::npos
                  ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, env.data())
                  : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return Error{std::strerror(error)};
  return pid;
}

}  // namespace

SidecarPlaces SidecarPlaces::from_process() {
  SidecarPlaces places;
  places.server_js_env = unicode_env("ORVEX_SERVER_JS");
  places.resource_dir_env = unicode_env("APP_RESOURCE_DIR");
  places.executable = running_executable();
  places.home = user_home_dir();
  return places;
}

std::optional<fs::path> find_server_js(const SidecarPlaces& places) {
  // An empty variable names no place; taken as a path it would be the
  // current directory, wherever the program happened to be started.
  if (places.server_js_env && !places.server_js_env->empty() && path_exists(*places.server_js_env)) {
    return fs::path(*places.server_js_env);
  }
  if (places.resource_dir_env && !places.resource_dir_env->empty()) {
    auto candidate = fs::path(*places.resource_dir_env) / "server.js";
    if (path_exists(candidate)) return candidate;
  }
  fs::path folder = places.executable.parent_path();
  if (folder.empty()) return std::nullopt;
  // Installed by a package, the server lives in the program's own library
  // folder (<prefix>/lib/orvexline), and wins over any checkout the walk
  // below might pass on the way up.
  if (auto candidate = folder.parent_path() / "lib" / "orvexline" / "server.js"; path_exists(candidate)) {
    return candidate;
  }
  if (auto candidate = folder.parent_path() / "Resources" / "server.js"; path_exists(candidate)) return candidate;
  for (int walked = 0; walked < 16; ++walked) {
    if (path_exists(folder / "server.js") && path_exists(folder / "package.json") &&
        package_names_us(folder / "package.json")) {
      return folder / "server.js";
    }
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

std::vector<std::string> node_version_dirs(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return names;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (is_valid_utf8(name) && !name.empty() && name[0] == 'v') names.push_back(name);
  }
  return names;
}

Result<std::string> find_node_binary(const SidecarPlaces& places) {
  const Error not_found{"node binary not found \u2014 install Node 22+ or set PATH"};
  auto as_text = [&](const fs::path& candidate) -> Result<std::string> {
    if (!is_valid_utf8(candidate.native())) return not_found;
    return candidate.string();
  };
  fs::path folder = places.executable.parent_path();
  if (!folder.empty()) {
    if (auto candidate = folder.parent_path() / "Resources" / "node"; path_exists(candidate)) return as_text(candidate);
    if (auto candidate = folder / "resources" / "node"; path_exists(candidate)) return as_text(candidate);
  }
  for (const auto& fixed : places.fixed_node_paths) {
    if (path_exists(fixed)) return fixed.string();
  }
  if (places.home) {
    auto versions = *places.home / ".nvm" / "versions" / "node";
    auto names = node_version_dirs(versions);
    if (!names.empty()) {
      // Plain byte order, as the folder names sort: v9.11.2 comes after v22.3.0.
      auto last = *std::max_element(names.begin(), names.end());
      if (auto candidate = versions / last / "bin" / "node"; path_exists(candidate)) return as_text(candidate);
    }
  }
  return std::string("node");
}

std::optional<uint16_t> pick_sidecar_port() { return pick_free_port(3030, 20); }

std::optional<uint16_t> pick_free_port(uint16_t first, uint16_t count) {
  for (uint32_t port = first; port < uint32_t{first} + count && port <= 65535; ++port) {
    Socket probe{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (probe.fd < 0) continue;
    // Here address reuse only lets a port in TIME_WAIT be bound (another
    // program's listener still refuses it), so a restart within the minute
    // gets the last server's port, and the page its own stored settings.
    int reuse = 1;
    ::setsockopt(probe.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    auto address = loopback(static_cast<uint16_t>(port));
    if (::bind(probe.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(probe.fd, 128) == 0) {
      return static_cast<uint16_t>(port);
    }
  }
  return std::nullopt;
}

Result<int> loopback_http_status(uint16_t port, const std::string& path, std::chrono::milliseconds timeout) {
  auto answer = loopback_http_get(port, path, timeout);
  if (!answer.ok()) return Error{answer.error()};
  return answer.value().status;
}

Result<HttpAnswer> loopback_http_get(uint16_t port, const std::string& path, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  Socket connection{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (connection.fd < 0) return Error{std::strerror(errno)};
  auto address = loopback(port);
  if (::connect(connection.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return Error{std::strerror(errno)};
    if (!wait_ready(connection.fd, POLLOUT, deadline)) return Error{"connect timed out"};
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return Error{std::strerror(error)};
  }
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n";
  std::string_view unsent = request;
  while (!unsent.empty()) {
    if (!wait_ready(connection.fd, POLLOUT, deadline)) return Error{"request timed out"};
    ssize_t sent = ::send(connection.fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Error{std::strerror(errno)};
    }
    unsent.remove_prefix(static_cast<size_t>(sent));
  }
  // The status and the headers must arrive within the time-out.
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 65536) return Error{"response head too large"};
    if (!wait_ready(connection.fd, POLLIN, deadline)) return Error{"request timed out"};
    char buffer[4096];
    ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Error{std::strerror(errno)};
    }
    if (got == 0) return Error{"connection closed before the response"};
    head.append(buffer, static_cast<size_t>(got));
  }
  // "HTTP/1.1 200 OK"
  if (head.rfind("HTTP/", 0) != 0) return Error{"not an HTTP response"};
  size_t blank = head.find(' ');
  if (blank == std::string::npos || blank + 4 > head.size()) return Error{"not an HTTP response"};
  HttpAnswer answer;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return Error{"not an HTTP response"};
    answer.status = answer.status * 10 + (head[i] - '0');
  }
  // The body, as far as it comes in time: the request asked for the
  // connection to close after it, so its end is the end of the stream.
  constexpr size_t kMaxBody = 64 * 1024;
  size_t body_start = head.find("\r\n\r\n") + 4;
  size_t expected = kMaxBody;
  std::string lower = head.substr(0, body_start);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    expected = std::min(kMaxBody, static_cast<size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10)));
  }
  answer.body = head.substr(body_start);
  while (answer.body.size() < expected) {
    if (!wait_ready(connection.fd, POLLIN, deadline)) break;
    char buffer[4096];
    ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;
    answer.body.append(buffer, static_cast<size_t>(got));
  }
  if (answer.body.size() > kMaxBody) answer.body.resize(kMaxBody);
  return answer;
}

std::string hello_proof(const std::string& secret, const std::string& challenge) {
  gchar* digest = g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(secret.data()),
                                          secret.size(), reinterpret_cast<const guchar*>(challenge.data()),
                                          challenge.size());
  std::string proof = digest ? digest : "";
  g_free(digest);
  return proof;
}

namespace {

bool texts_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool hello_answer_verifies(const std::string& body, const std::string& challenge, const SidecarIdentity& expected) {
  if (expected.secret.empty()) return false;
  // One flat object by nature: anything nested is not the server's answer.
  if (std::count(body.begin(), body.end(), '{') > 1 || body.find('[') != std::string::npos) return false;
  auto hello = nlohmann::json::parse(body, nullptr, false);
  if (hello.is_discarded() || !hello.is_object()) return false;
  auto pid = hello.find("pid");
  auto proof = hello.find("proof");
  if (pid == hello.end() || !pid->is_number_integer() || pid->get<int64_t>() != expected.pid) return false;
  if (proof == hello.end() || !proof->is_string()) return false;
  return texts_equal(proof->get<std::string>(), hello_proof(expected.secret, challenge));
}

Status wait_for_sidecar(uint16_t port, const SidecarIdentity& expected, const ProbeTimings& timings) {
  auto deadline = Clock::now() + timings.window;
  for (;;) {
    // A fresh challenge each time, so no answer seen earlier can be replayed.
    std::string challenge = random_hex(32);
    auto answer = loopback_http_get(port, "/api/sidecar/hello?challenge=" + challenge, timings.attempt);
    if (answer.ok() && answer.value().status >= 200 && answer.value().status <= 299 &&
        hello_answer_verifies(answer.value().body, challenge, expected))
      return success();
    // A server that has ended (its port was taken, say) will not answer.
    siginfo_t ended{};
    bool gone = ::waitid(P_PID, static_cast<id_t>(expected.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                ended.si_pid == expected.pid;
    if (gone || Clock::now() > deadline) {
      return Error{"sidecar did not become ready on :" + std::to_string(port) + " within 5s"};
    }
    std::this_thread::sleep_for(timings.pause);
  }
}

fs::path sidecar_log_path(const std::optional<fs::path>& home) {
  if (!home) return "/tmp/orvex-sidecar.log";
  return *home / ".orvex" / "sidecar.log";
}

namespace {

// `end_unready`: a server that does not prove itself in time is ended rather
// than left to run unowned.
// `ended_early`, when given, tells whether the server ended before it proved
// itself (another program took the port between the pick and its listen).
Status launch_sidecar(Sidecar& sidecar, const SidecarPlaces& places, const ProbeTimings& timings,
                      bool end_unready = false, bool* ended_early = nullptr) {
  {
    std::lock_guard lock(sidecar.child_mutex);
    sidecar.failure = SidecarFailure::not_started;
  }
  auto script = find_server_js(places);
  if (!script) return Error{"server.js not found (dev path) \u2014 set ORVEX_SERVER_JS or run from repo"};
  auto node = find_node_binary(places);
  if (!node.ok()) return Error{node.error()};
  auto port = places.port_range ? pick_free_port(places.port_range->first, places.port_range->second)
                                : pick_sidecar_port();
  if (!port) {
    std::lock_guard lock(sidecar.child_mutex);
    sidecar.failure = SidecarFailure::ports_taken;
    return Error{std::string(kPortsTakenFailure)};
  }
  auto log_path = sidecar_log_path(places.home);
  std::error_code ignored;
  create_private_directories(log_path.parent_path(), ignored);
  int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  // A new secret for every server: one that ended takes its secret with it.
  std::string secret = random_hex(32);
  // The native transcript reader is built and installed beside the executable.
  std::optional<fs::path> transcript_reader = places.executable.parent_path() / "orvex-transcripts";
  if (places.executable.empty() || !path_exists(*transcript_reader)) transcript_reader.reset();
  auto started = spawn_server(node.value(), *script, log_fd, *port, secret, transcript_reader);
  // The server keeps its own copies of the log; ours is done.
  if (log_fd >= 0) ::close(log_fd);
  if (!started.ok()) return Error{"node spawn failed (node=" + node.value() + "): " + started.error()};
  pid_t pid = started.value();
  {
    std::lock_guard lock(sidecar.child_mutex);
    if (sidecar.stopping) {
      ::kill(pid, SIGKILL);
      (void)wait_for_child(pid);
      return Error{"the application is exiting"};
    }
    sidecar.launching = pid;
  }
  auto ready = wait_for_sidecar(*port, SidecarIdentity{pid, secret}, timings);
  std::lock_guard lock(sidecar.child_mutex);
  // The exit path ran meanwhile and ended the server: nothing is left behind
  // it, and the pid is no longer ours.
  if (sidecar.launching != pid) return Error{"the application is exiting"};
  sidecar.launching = -1;
  if (!ready.ok()) {
    siginfo_t ended{};
    if (ended_early)
      *ended_early = ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     ended.si_pid == pid;
    if (end_unready) {
      ::kill(pid, SIGKILL);
      (void)wait_for_child(pid);
      return ready;
    }
    // A server left running after a failed probe has no owner.
    reap_when_it_ends(pid);
    return ready;
  }
  sidecar.child = ChildProcess{pid};
  sidecar.secret = secret;
  sidecar.failure = SidecarFailure::none;
  sidecar.port = *port;
  return success();
}

}  // namespace

void start_sidecar_into(Sidecar& sidecar, const SidecarPlaces& places, const ProbeTimings& timings,
                        std::string* failure) {
  // The port is free only when it is picked: a server that lost it to
  // another program before its own listen ended at once, and another pick
  // gets another try. A server that is merely slow is not started twice.
  bool ended_early = false;
  auto launched = launch_sidecar(sidecar, places, timings, false, &ended_early);
  for (int tries = 1; tries < 3 && !launched.ok() && ended_early; ++tries) {
    ended_early = false;
    launched = launch_sidecar(sidecar, places, timings, false, &ended_early);
  }
  if (!launched.ok() && failure) *failure = launched.error();
}

void start_sidecar(Sidecar& sidecar) { start_sidecar_into(sidecar, SidecarPlaces::from_process()); }

void stop_sidecar(Sidecar& sidecar) {
  // The slot stays locked through the kill and the wait, so nothing can see
  // a server that is being ended as still there.
  std::lock_guard lock(sidecar.child_mutex);
  sidecar.stopping = true;
  sidecar.port = 0;
  sidecar.secret.clear();
  if (pid_t launching = std::exchange(sidecar.launching, -1); launching > 0) {
    ::kill(launching, SIGKILL);
    (void)wait_for_child(launching);
  }
  std::optional<ChildProcess> child;
  child.swap(sidecar.child);
  if (!child || child->pid <= 0) return;
  ::kill(child->pid, SIGKILL);
  (void)wait_for_child(child->pid);
}

void watch_sidecar(std::shared_ptr<Sidecar> sidecar, SidecarPlaces places, SidecarReplaced replaced,
                   ProbeTimings timings) {
  std::thread([sidecar = std::move(sidecar), places = std::move(places), replaced = std::move(replaced), timings] {
    for (;;) {
      pid_t pid = -1;
      {
        std::lock_guard lock(sidecar->child_mutex);
        if (sidecar->stopping || !sidecar->child) return;
        pid = sidecar->child->pid;
      }
      // Waits for the end without collecting it: the exit path collects a
      // server it ends itself.
      siginfo_t info{};
      int waited;
      do {
        waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
      } while (waited != 0 && errno == EINTR);
      {
        std::lock_guard lock(sidecar->child_mutex);
        if (sidecar->stopping || !sidecar->child || sidecar->child->pid != pid) return;
        // Ended on its own: its port and secret are trusted no more.
        (void)wait_for_child(pid);
        sidecar->child.reset();
        sidecar->secret.clear();
        sidecar->port = 0;
      }
      // Whatever took the old port may also grab the new one between the
      // pick and the server's own listen: a few tries, each on a new pick.
      Status launched = Error{"not tried"};
      for (int tries = 0; tries < 3 && !launched.ok(); ++tries) {
        {
          std::lock_guard lock(sidecar->child_mutex);
          if (sidecar->stopping) return;
        }
        launched = launch_sidecar(*sidecar, places, timings, true);
      }
      std::string secret;
      {
        std::lock_guard lock(sidecar->child_mutex);
        if (sidecar->stopping) return;
        secret = sidecar->secret;
      }
      replaced(launched.ok() ? sidecar->port.load() : 0, secret);
      if (!launched.ok()) return;
    }
  }).detach();
}

}  // namespace orvex
