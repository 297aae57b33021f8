// Pseudo terminals on Linux: /dev/ptmx with close-on-exec descriptors, and a
// fork/exec that is safe in a process with many threads.
//
// On Linux the shell sees its terminal hang up only when every descriptor of
// the master side is closed. The reader holds one of its own, so releasing a
// session's master also wakes the reader through a pipe; the reader then takes
// what is left, closes its descriptor and reaps the shell.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/own_environment.h"
#include "common/thread_start.h"
#include "pty_backend.h"

namespace orvex {

namespace {

// How long a shell has to end after its terminal hung up before it is killed.
constexpr auto kHangupGrace = std::chrono::seconds(2);

std::string errno_text(int error) { return std::system_category().message(error); }

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Result<OwnedFd> duplicate(int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Error{errno_text(errno)};
  return OwnedFd(copy);
}

// The processes whose terminal session is the one `leader` leads, from /proc.
std::vector<pid_t> session_members(pid_t leader) {
  std::vector<pid_t> members;
  DIR* dir = opendir("/proc");
  if (!dir) return members;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == leader) continue;
    // Plain reads: a process may end while it is looked at, and this runs in
    // destructors, where nothing may throw.
    std::string path = std::string("/proc/") + entry->d_name + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) continue;
    std::string stat(buffer, static_cast<size_t>(got));
    // "pid (name) state ppid pgrp session …", and the name may hold spaces and parentheses.
    size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) continue;
    if (session == leader) members.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return members;
}

// The started shell, watched until it is reaped so no zombie is left.
class ChildWatch {
 public:
  ChildWatch(pid_t pid, OwnedFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;
  ~ChildWatch() { end_and_reap(); }

  bool reaped() const { return reaped_; }
  // Readable once the shell has ended; -1 when the system offers no such descriptor.
  int exit_fd() const { return reaped_ ? -1 : pidfd_.get(); }

  bool try_reap() {
    if (reaped_) return true;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) mark_reaped();
    return reaped_;
  }

  // Gives the shell the hang-up it would get from a closed terminal, a grace
  // period to end, then kills its process group and every other process of the
  // terminal session it leads; always reaps it.
  void end_and_reap() {
    if (try_reap()) return;
    // Until it is reaped its id cannot be reused, so these reach only our shell
    // and what runs in its session.
    kill(-pid_, SIGHUP);
    kill(pid_, SIGHUP);
    kill(-pid_, SIGCONT);
    if (!wait_for_exit(kHangupGrace)) {
      // A shell deaf to the hang-up put its jobs in process groups of their
      // own, deaf too: killing its group alone would leave them running.
      for (pid_t member : session_members(pid_)) kill(member, SIGKILL);
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    mark_reaped();
  }

 private:
  bool wait_for_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!try_reap()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (pidfd_.valid()) {
        pollfd watch{pidfd_.get(), POLLIN, 0};
        poll(&watch, 1, static_cast<int>(left.count()));
      } else {
        usleep(10'000);
      }
    }
    return true;
  }

  void mark_reaped() {
    reaped_ = true;
    pidfd_.reset();
  }

  pid_t pid_;
  OwnedFd pidfd_;
  bool reaped_ = false;
};

// What the master, the slave and the readers of one terminal share.
struct TerminalLink {
  std::shared_ptr<ChildWatch> child;
};

// Typed input never blocks the caller. A terminal whose program stops reading
// takes only so much (a long multi-line paste fills it), and a blocking write
// would hold the session commands of every terminal until that program reads
// again, closing included. What the terminal cannot take now waits, in order,
// for a thread of this writer that hands it over as room appears.
class LinuxWriter final : public PtyWriter {
 public:
  LinuxWriter(OwnedFd fd, OwnedFd wake_read, OwnedFd wake_write)
      : fd_(std::move(fd)), wake_read_(std::move(wake_read)), wake_write_(std::move(wake_write)) {}

  ~LinuxWriter() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    more_.notify_one();
    wake_write_.reset();  // ends the thread's wait for room
    if (thread_.joinable()) thread_.join();
  }

  Status write_all(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (failure_) return Error{*failure_};
    if (pending_.empty()) {
      auto written = write_some(bytes);
      if (!written.ok()) return Error{written.error()};
      bytes.remove_prefix(written.value());
      if (bytes.empty()) return success();
    }
    pending_.append(bytes);
    if (!thread_.joinable()) thread_ = start_thread("pty-writer", [this] { hand_over_pending(); });
    more_.notify_one();
    return success();
  }

 private:
  // Writes what the terminal takes now; the count written, short when it is full.
  Result<size_t> write_some(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t written = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        return Error{errno_text(errno)};
      }
      done += static_cast<size_t>(written);
    }
    return done;
  }

  void hand_over_pending() {
    std::unique_lock lock(mutex_);
    for (;;) {
      more_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      lock.unlock();
      pollfd watched[2] = {{fd_.get(), POLLOUT, 0}, {wake_read_.get(), POLLIN, 0}};
      int ready = poll(watched, 2, -1);
      lock.lock();
      if (stopping_ || watched[1].revents) return;
      if (ready < 0) continue;
      auto written = write_some(pending_);
      if (!written.ok()) {
        // The shell's side is gone: later input reports it, nothing waits on.
        failure_ = written.error();
        pending_.clear();
        continue;
      }
      pending_.erase(0, written.value());
      if (written.value() == 0 && !pending_.empty()) {
        // Room was reported but none taken: do not spin on it.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.lock();
      }
    }
  }

  OwnedFd fd_;
  OwnedFd wake_read_;
  OwnedFd wake_write_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::string pending_;
  std::optional<std::string> failure_;
  bool stopping_ = false;
  std::thread thread_;
};

class LinuxReader final : public PtyReader {
 public:
  LinuxReader(OwnedFd fd, OwnedFd wake, std::shared_ptr<TerminalLink> link)
      : fd_(std::move(fd)), wake_(std::move(wake)), link_(std::move(link)) {}

  ~LinuxReader() override {
    fd_.reset();
    wake_.reset();
    if (link_->child) link_->child->end_and_reap();
  }

  Result<size_t> read(std::span<char> buffer) override {
    for (;;) {
      if (master_released_) return read_what_is_left(buffer);
      ChildWatch* child = link_->child.get();
      pollfd watched[3] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
      int exit_fd = child ? child->exit_fd() : -1;
      watched[2].fd = exit_fd;
      // Without an exit descriptor the shell is looked at now and then.
      int timeout = (child && !child->reaped() && exit_fd < 0) ? 200 : -1;
      int ready = poll(watched, 3, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Error{errno_text(errno)};
      }
      if (child && (watched[2].revents || exit_fd < 0)) child->try_reap();
      if (watched[0].revents) {
        ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
        if (got > 0) return static_cast<size_t>(got);
        if (got == 0 || errno == EIO) return size_t{0};  // the shell's side is closed
        if (errno == EINTR || errno == EAGAIN) continue;
        return Error{errno_text(errno)};
      }
      if (watched[1].revents) master_released_ = true;
    }
  }

 private:
  // The master was released: hand over the output already waiting, then end.
  Result<size_t> read_what_is_left(std::span<char> buffer) {
    pollfd watched{fd_.get(), POLLIN, 0};
    while (poll(&watched, 1, 0) < 0) {
      if (errno != EINTR) return size_t{0};
    }
    if (!(watched.revents & POLLIN)) return size_t{0};
    ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    return got > 0 ? static_cast<size_t>(got) : size_t{0};
  }

  OwnedFd fd_;
  OwnedFd wake_;
  std::shared_ptr<TerminalLink> link_;
  bool master_released_ = false;
};

class LinuxChild final : public PtyChild {
 public:
  explicit LinuxChild(std::shared_ptr<ChildWatch> watch) : watch_(std::move(watch)) {}

 private:
  std::shared_ptr<ChildWatch> watch_;
};

class LinuxMaster final : public PtyMaster {
 public:
  LinuxMaster(OwnedFd fd, OwnedFd wake_reader, OwnedFd wake_writer, std::shared_ptr<TerminalLink> link)
      : fd_(std::move(fd)),
        wake_reader_(std::move(wake_reader)),
        wake_writer_(std::move(wake_writer)),
        link_(std::move(link)) {}

  Status resize(PtySize size) override {
    winsize window{};
    window.ws_row = size.rows;
    window.ws_col = size.cols;
    if (ioctl(fd_.get(), TIOCSWINSZ, &window) < 0) return Error{errno_text(errno)};
    return success();
  }

  Result<std::unique_ptr<PtyWriter>> take_writer() override {
    if (writer_taken_) return Error{"the writer was already taken"};
    auto copy = duplicate(fd_.get());
    if (!copy.ok()) return Error{copy.error()};
    // The flag belongs to the open terminal, so the readers see it too; they
    // wait for input with poll and take EAGAIN as "nothing yet".
    int flags = fcntl(copy.value().get(), F_GETFL);
    if (flags < 0 || fcntl(copy.value().get(), F_SETFL, flags | O_NONBLOCK) < 0) return Error{errno_text(errno)};
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) < 0) return Error{errno_text(errno)};
    writer_taken_ = true;
    return std::unique_ptr<PtyWriter>(
        std::make_unique<LinuxWriter>(std::move(copy.value()), OwnedFd(wake[0]), OwnedFd(wake[1])));
  }

  Result<std::unique_ptr<PtyReader>> clone_reader() override {
    auto copy = duplicate(fd_.get());
    if (!copy.ok()) return Error{copy.error()};
    auto wake = duplicate(wake_reader_.get());
    if (!wake.ok()) return Error{wake.error()};
    return std::unique_ptr<PtyReader>(
        std::make_unique<LinuxReader>(std::move(copy.value()), std::move(wake.value()), link_));
  }

 private:
  OwnedFd fd_;
  OwnedFd wake_reader_;
  // Closing it (with the master) wakes every reader.
  OwnedFd wake_writer_;
  std::shared_ptr<TerminalLink> link_;
  bool writer_taken_ = false;
};

// Where the child's failure is sent back, before exec.
struct SpawnFailure {
  int stage;  // 1: working directory, 2: exec
  int error;
};

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void become_shell(int slave, int report, const char* program, char* const argv[], char* const envp[],
                               const char* working_dir) {
  // Signals the desktop process handles or ignores (SIGPIPE) go back to their
  // defaults, and then nothing stays blocked.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  dup2(slave, STDERR_FILENO);
  if (slave > STDERR_FILENO) close(slave);

  SpawnFailure failure{0, 0};
  if (chdir(working_dir) < 0) {
    failure = {1, errno};
  } else {
    // Descriptors other parts of the process opened without close-on-exec
    // must not leak into the shell either.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(program, argv, envp);
    failure = {2, errno};
  }
  ssize_t ignored = write(report, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// A program name without a slash is looked up in PATH, as a shell would.
std::string resolve_program(const std::string& program, const std::string& path_list) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    std::string dir = path_list.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

class LinuxSlave final : public PtySlave {
 public:
  LinuxSlave(OwnedFd fd, std::shared_ptr<TerminalLink> link) : fd_(std::move(fd)), link_(std::move(link)) {}

  Result<std::unique_ptr<PtyChild>> spawn(const ShellCommand& command) override {
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> assignments;
    std::map<std::string, size_t> position;
    std::string path_list;
    for (const auto& [name, value] : command.env) {
      std::string entry = name + "=" + value;
      auto [at, fresh] = position.try_emplace(name, assignments.size());
      if (fresh) {
        assignments.push_back(std::move(entry));
      } else {
        assignments[at->second] = std::move(entry);
      }
      if (name == "PATH") path_list = value;
    }
    std::vector<char*> envp;
    for (auto& entry : assignments) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = resolve_program(command.program, path_list);
    std::vector<char*> argv = {program.data(), nullptr};
    std::string working_dir = command.working_dir.empty() ? "/" : command.working_dir;

    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) return Error{errno_text(errno)};
    OwnedFd report_read(report[0]);
    OwnedFd report_write(report[1]);

    // No signal handler of ours may run in the child before it resets them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = fork();
    if (pid == 0) {
      become_shell(fd_.get(), report_write.get(), program.c_str(), argv.data(), envp.data(), working_dir.c_str());
    }
    int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return Error{errno_text(fork_error)};
    report_write.reset();

    SpawnFailure failure{0, 0};
    ssize_t got;
    while ((got = ::read(report_read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got > 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (failure.stage == 1) return Error{"cannot enter " + working_dir + ": " + errno_text(failure.error)};
      return Error{"cannot run " + program + ": " + errno_text(failure.error)};
    }
    // The shell has its own copies now.
    fd_.reset();
    OwnedFd exit_fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    link_->child = std::make_shared<ChildWatch>(pid, std::move(exit_fd));
    return std::unique_ptr<PtyChild>(std::make_unique<LinuxChild>(link_->child));
  }

 private:
  OwnedFd fd_;
  std::shared_ptr<TerminalLink> link_;
};

Result<OwnedFd> open_slave(int master) {
  int fd = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return OwnedFd(fd);
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) return Error{errno_text(errno)};
  fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error{errno_text(errno)};
  return OwnedFd(fd);
}

class LinuxBackend final : public PtyBackend {
 public:
  Result<OpenedPty> open(PtySize size) override {
    OwnedFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid()) return Error{errno_text(errno)};
    if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return Error{errno_text(errno)};
    auto slave = open_slave(master.get());
    if (!slave.ok()) return Error{slave.error()};

    winsize window{};
    window.ws_row = size.rows;
    window.ws_col = size.cols;
    if (ioctl(master.get(), TIOCSWINSZ, &window) < 0) return Error{errno_text(errno)};
    // The line discipline erases whole characters, not single bytes.
    termios modes{};
    if (tcgetattr(slave.value().get(), &modes) == 0) {
      modes.c_iflag |= IUTF8;
      tcsetattr(slave.value().get(), TCSANOW, &modes);
    }

    int wake[2];
    if (pipe2(wake, O_CLOEXEC) < 0) return Error{errno_text(errno)};
    OwnedFd wake_reader(wake[0]);
    OwnedFd wake_writer(wake[1]);

    auto link = std::make_shared<TerminalLink>();
    OpenedPty opened;
    opened.master = std::make_unique<LinuxMaster>(std::move(master), std::move(wake_reader), std::move(wake_writer), link);
    opened.slave = std::make_unique<LinuxSlave>(std::move(slave.value()), link);
    return opened;
  }

  std::string default_shell() override {
    if (const char* shell = std::getenv("SHELL"); shell && *shell) return shell;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell &&
        *found->pw_shell) {
      return found->pw_shell;
    }
    return "/bin/sh";
  }

  std::vector<std::pair<std::string, std::string>> process_environment() override {
    std::vector<std::pair<std::string, std::string>> variables;
    for (const std::string& entry : child_environment()) {
      std::string_view text(entry);
      size_t equals = text.find('=');
      if (equals == std::string_view::npos || equals == 0) continue;
      variables.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return variables;
  }
};

}  // namespace

std::shared_ptr<PtyBackend> system_pty_backend() {
  static const std::shared_ptr<PtyBackend> backend = std::make_shared<LinuxBackend>();
  return backend;
}

}  // namespace orvex
