// Terminal output throughput and keystroke echo latency of the native road
// (a session of the session manager, its reader thread and "pty-output"
// events to an in-process listener), each against a bare PTY reader measured
// in the same run: a thread doing nothing but read() on a forkpty master and
// handing the raw bytes to the same kind of listener. Prints the ratios.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty_manager/pty_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileBytes = 64u << 20;
// A run's rate moves by a quarter either way with where the scheduler puts
// `cat` and the reader; ten pairs left the median moving by as much as 0.1.
constexpr int kThroughputPairs = 30;
// The echo samples are cut into this many blocks, one ratio each. A block's
// 99th percentile is its twentieth slowest echo; with two hundred a block it
// was the second slowest, a stall of the machine more than of either road.
constexpr int kEchoBlocks = 10;
constexpr int kEchoSamples = 20000;
constexpr int kEchoWarmup = 200;
const std::string kDoneMarker = "END2MARK";

// What both roads deliver to: text arriving from a reader thread, waited on
// by the measuring thread.
class Listener {
 public:
  void deliver(std::string_view text) {
    std::lock_guard lock(mutex_);
    bytes_ += text.size();
    tail_.append(text);
    if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 64);
    arrived_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    bytes_ = 0;
    tail_.clear();
  }
  // Waits until the text seen since the last reset contains the marker.
  bool wait_for(const std::string& marker, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return tail_.find(marker) != std::string::npos; });
  }
  size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string tail_;
  size_t bytes_ = 0;
};

// A road: something to type into, whose output reaches the listener.
struct Road {
  std::string name;
  std::function<void(const std::string&)> type;
  std::function<void()> stop;
};

Road bare_road(Listener& listener, const std::filesystem::path& home) {
  int master = -1;
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    if (chdir(home.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    execl("/bin/sh", "/bin/sh", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto reader = std::make_shared<std::thread>([master, &listener] {
    char buffer[8192];
    for (;;) {
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      listener.deliver(std::string_view(buffer, static_cast<size_t>(got)));
    }
  });
  return Road{"bare",
              [master](const std::string& text) {
                size_t done = 0;
                while (done < text.size()) {
                  ssize_t wrote = write(master, text.data() + done, text.size() - done);
                  if (wrote <= 0) return;
                  done += static_cast<size_t>(wrote);
                }
              },
              [master, pid, reader] {
                kill(pid, SIGHUP);
                int status = 0;
                waitpid(pid, &status, 0);
                close(master);
                reader->join();
              }};
}

// Takes the data out of a "pty-output" payload as the page would.
std::string_view payload_data(const std::string& payload) {
  // {"data":"...","sessionId":"..."}: the data's escapes do not matter for
  // counting and for finding plain markers.
  constexpr std::string_view head = "{\"data\":\"";
  size_t end = payload.rfind("\",\"sessionId\":");
  if (payload.size() < head.size() || end == std::string::npos) return {};
  return std::string_view(payload).substr(head.size(), end - head.size());
}

Road native_road(Listener& listener, const std::filesystem::path& home, orvex::PtyManager& manager,
                 std::atomic<int>& exits) {
  orvex::AppHandle app;
  app.emit = [&listener, &exits](const std::string& event, const std::string& payload) {
    if (event == "pty-output") {
      listener.deliver(payload_data(payload));
    } else if (event == "pty-exit") {
      ++exits;
    }
  };
  setenv("SHELL", "/bin/sh", 1);
  auto created = orvex::create_session(app, manager, 120, 40, std::string("bench"), home);
  if (!created.ok()) {
    std::fprintf(stderr, "native road: %s\n", created.error().c_str());
    std::exit(1);
  }
  std::string id = created.value().id;
  return Road{"native", [&manager, id](const std::string& text) { orvex::write_input(manager, id, text); },
              [&manager, id, &exits] {
                orvex::close_session(manager, id);
                while (exits.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }};
}

void settle(Listener& listener, Road& road) {
  // The shell is up once it answers a command.
  listener.reset();
  road.type("echo READY$((1+1))\r");
  listener.wait_for("READY2");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Seconds for the shell to print the file through the road.
double time_cat(Listener& listener, Road& road, const std::filesystem::path& file) {
  listener.reset();
  auto start = Clock::now();
  road.type("cat '" + file.string() + "'; echo END$((1+1))MARK\r");
  if (!listener.wait_for(kDoneMarker)) {
    std::fprintf(stderr, "%s road: output did not finish\n", road.name.c_str());
    std::exit(1);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (listener.bytes() < kFileBytes) {
    std::fprintf(stderr, "%s road: only %zu bytes arrived\n", road.name.c_str(), listener.bytes());
    std::exit(1);
  }
  return seconds;
}

// Microseconds from writing one key to its echo arriving.
std::vector<double> echo_latencies(Listener& listener, Road& road, int samples) {
  std::vector<double> micros;
  for (int i = 0; i < samples; ++i) {
    // The key and its erasure: the line stays short.
    listener.reset();
    auto start = Clock::now();
    road.type("x");
    listener.wait_for("x", std::chrono::seconds(5));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    listener.reset();
    road.type("\x7f");
    // Its echo is backspace, space, backspace; the space reads the same on both roads.
    listener.wait_for(" ", std::chrono::seconds(5));
  }
  return micros;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = std::min(values.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(values.size())));
  return values[at];
}

// The median of per-pair ratios and their spread: the middle half and the whole range.
struct Ratios {
  double median, q1, q3, min, max;
};

Ratios pair_ratios(const std::vector<double>& measured, const std::vector<double>& reference) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(measured.size(), reference.size()); ++i) ratios.push_back(measured[i] / reference[i]);
  return Ratios{percentile(ratios, 50), percentile(ratios, 25), percentile(ratios, 75),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end())};
}

std::vector<double> block_percentiles(const std::vector<double>& samples, double p) {
  std::vector<double> out;
  size_t size = samples.size() / kEchoBlocks;
  for (int b = 0; b < kEchoBlocks; ++b)
    out.push_back(percentile(std::vector<double>(samples.begin() + b * size, samples.begin() + (b + 1) * size), p));
  return out;
}

void print_row(const char* name, double reference, double measured, const Ratios& r, const char* unit, const char* target) {
  std::printf("%-24s %10.1f%s %10.1f%s %7.3f  %.2f-%.2f (%.2f-%.2f)  %s\n", name, reference, unit, measured, unit, r.median, r.q1,
              r.q3, r.min, r.max, target);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  std::string pattern = (std::filesystem::temp_directory_path() / "orvex-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("temporary folder");
    return 1;
  }
  std::filesystem::path home = pattern;
  std::filesystem::path file = home / "big.txt";
  {
    std::string line;
    for (int i = 0; i < 2; ++i) line += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    line += "\n";
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    block.resize(1u << 20);
    std::ofstream out(file, std::ios::binary);
    for (size_t written = 0; written < kFileBytes; written += block.size()) out << block;
  }

  Listener bare_listener;
  Listener native_listener;
  orvex::PtyManager manager;
  std::atomic<int> exits{0};
  Road bare = bare_road(bare_listener, home);
  Road native = native_road(native_listener, home, manager, exits);
  settle(bare_listener, bare);
  settle(native_listener, native);

  std::vector<double> bare_seconds, native_seconds;
  // Pairs in alternating order, so both roads meet the same moments of load.
  time_cat(bare_listener, bare, file);
  time_cat(native_listener, native, file);
  for (int pair = 0; pair < kThroughputPairs; ++pair) {
    if (pair % 2 == 0) {
      bare_seconds.push_back(time_cat(bare_listener, bare, file));
      native_seconds.push_back(time_cat(native_listener, native, file));
    } else {
      native_seconds.push_back(time_cat(native_listener, native, file));
      bare_seconds.push_back(time_cat(bare_listener, bare, file));
    }
  }
  double bare_rate = kFileBytes / median(bare_seconds) / (1 << 20);
  double native_rate = kFileBytes / median(native_seconds) / (1 << 20);

  echo_latencies(bare_listener, bare, kEchoWarmup);
  echo_latencies(native_listener, native, kEchoWarmup);
  std::vector<double> bare_echo, native_echo;
  // Keystrokes alternate between the roads, so both meet the same load on the machine.
  for (int sample = 0; sample < kEchoSamples; ++sample) {
    bare_echo.push_back(echo_latencies(bare_listener, bare, 1).front());
    native_echo.push_back(echo_latencies(native_listener, native, 1).front());
  }
  bare.stop();
  native.stop();
  std::filesystem::remove_all(home);

  // A rate ratio is the inverse of the time ratio.
  Ratios throughput = pair_ratios(bare_seconds, native_seconds);
  Ratios p50 = pair_ratios(block_percentiles(native_echo, 50), block_percentiles(bare_echo, 50));
  Ratios p99 = pair_ratios(block_percentiles(native_echo, 99), block_percentiles(bare_echo, 99));
  std::printf("%-24s %12s %12s %7s  %-26s %s\n", "native road", "bare", "native", "ratio", "spread: mid half (all)", "target");
  print_row("throughput (MiB/s)", bare_rate, native_rate, throughput, "  ",
            throughput.median >= 0.9 ? ">= 0.90 met" : ">= 0.90 MISSED");
  print_row("echo p50 (10 blocks)", percentile(bare_echo, 50), percentile(native_echo, 50), p50, "us", "");
  print_row("echo p99 (10 blocks)", percentile(bare_echo, 99), percentile(native_echo, 99), p99, "us",
            p99.median <= 1.2 ? "<= 1.20 met" : "<= 1.20 MISSED");
  return 0;
}
