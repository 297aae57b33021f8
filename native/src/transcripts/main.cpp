// orvex-transcripts: reads Claude Code transcripts for the companion server's
// model-usage totals. The server writes the files' paths to standard input,
// each ended by a NUL byte, largest first, and closes it; each file's
// readings come back on standard output as one frame, in the order the files
// are done. Threads take the next file the moment they are free.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transcripts/transcript_file.h"

namespace {

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

std::vector<std::string> read_paths() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::vector<std::string> paths;
  size_t start = 0;
  for (size_t end = input.find('\0'); end != std::string::npos; end = input.find('\0', start)) {
    paths.emplace_back(input, start, end - start);
    start = end + 1;
  }
  return paths;
}

// Six threads read a tree about as fast as `wc -l` counts its lines; more
// take processors from the rest of the application for little gain.
unsigned thread_count(int argc, char** argv, size_t files) {
  unsigned wanted = 0;
  if (argc > 1) wanted = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  if (wanted == 0) wanted = std::min(6u, std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<unsigned>(std::clamp<size_t>(files, 1, wanted));
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing is left reading once the server is gone.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> paths = read_paths();
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex output;
  auto work = [&] {
    std::vector<char> buffer;
    for (size_t k = next++; k < paths.size() && !failed; k = next++) {
      auto frame = orvex::transcripts::encode_frame(static_cast<uint32_t>(k),
                                                    orvex::transcripts::read_file(paths[k], buffer));
      std::lock_guard lock(output);
      if (!write_all(STDOUT_FILENO, frame)) failed = true;
    }
  };
  std::vector<std::thread> threads;
  unsigned count = thread_count(argc, argv, paths.size());
  for (unsigned t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  return failed ? 1 : 0;
}
