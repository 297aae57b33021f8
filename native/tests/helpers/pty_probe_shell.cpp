// A stand-in for the user's shell in terminal session tests: it answers one
// word per line with what it sees, each answer ended by " END".
#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const char* env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

std::string status_field(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return line.substr(std::strlen(name));
  }
  return "?";
}

// Descriptors other than the terminal's three.
std::string extra_fds() {
  std::string listed;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "?";
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own) continue;
    listed += std::to_string(fd) + ",";
  }
  closedir(dir);
  return listed.empty() ? "none" : listed;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("READY PID=%d END\n", static_cast<int>(getpid()));
  char line[4096];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string word(line);
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
    if (word == "env") {
      std::printf("ENV TERM=%s COLORTERM=%s SHELL=%s END\n", env_or("TERM", "-"), env_or("COLORTERM", "-"),
                  env_or("SHELL", "-"));
    } else if (word == "cwd") {
      char here[4096];
      std::printf("CWD=%s END\n", getcwd(here, sizeof here) ? here : "?");
    } else if (word == "size") {
      winsize window{};
      ioctl(STDIN_FILENO, TIOCGWINSZ, &window);
      std::printf("SIZE=%ux%u END\n", window.ws_row, window.ws_col);
    } else if (word == "split") {
      // One character in two writes, far enough apart to arrive in two reads.
      ssize_t ignored = write(STDOUT_FILENO, "SPLIT=\xC3", 7);
      usleep(200'000);
      ignored = write(STDOUT_FILENO, "\xA9 END\n", 6);
      (void)ignored;
    } else if (word == "modes") {
      termios modes{};
      tcgetattr(STDIN_FILENO, &modes);
      std::printf("MODES IUTF8=%d END\n", (modes.c_iflag & IUTF8) ? 1 : 0);
    } else if (word == "fds") {
      std::printf("FDS=%s END\n", extra_fds().c_str());
    } else if (word == "signals") {
      // The C library keeps signals 32 and 33 for itself and refuses to change
      // them, so whatever started the tests may leave them ignored: not ours to check.
      auto ours = [](const std::string& field) {
        unsigned long long mask = std::strtoull(field.c_str(), nullptr, 16) & ~0x180000000ULL;
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", mask);
        return std::string(text);
      };
      std::printf("SIGBLK=%s SIGIGN=%s END\n", ours(status_field("SigBlk:\t")).c_str(),
                  ours(status_field("SigIgn:\t")).c_str());
    } else if (word == "count") {
      // Lets typed lines pile up in the terminal first, then counts them up to "done".
      std::printf("COUNTING END\n");
      sleep(1);
      size_t lines = 0;
      size_t bytes = 0;
      while (std::fgets(line, sizeof line, stdin)) {
        std::string counted(line);
        if (counted.rfind("done", 0) == 0) break;
        lines += 1;
        bytes += counted.size();
      }
      std::printf("COUNT=%zu BYTES=%zu END\n", lines, bytes);
    } else if (word == "stubborn") {
      // Ignores the hang-up and its terminal's end, as a misbehaving program would.
      signal(SIGHUP, SIG_IGN);
      std::printf("STUBBORN END\n");
      for (;;) pause();
    } else if (word == "exit") {
      return 0;
    }
  }
  return 0;
}
