// Terminal sessions on real pseudo terminals, with a small probe program as the shell.
#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "pty_manager/pty_manager.h"
#include "support/pty_events.h"

namespace orvex {
namespace {

using testing_support::EventLog;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Runs sessions on real pseudo terminals and talks to the program inside them: a test types a
// word, waits for the probe's marked answer in the event log and compares it. The probe reports
// what it was given, such as variables, window size, signals and descriptors, so the tests see the
// session from the shell's side. Others watch processes, descriptors and exit events to check that
// closing or failing leaves nothing behind. A session must have answered READY before words are
// typed to it, and TearDown closes whatever is still listed and waits for the children to go.
class RealSession : public ::testing::Test {
 protected:
  // The probe stands in for the user's shell; the desktop process's own
  // terminal variables must not reach it.
  ScopedEnv shell_{"SHELL", testing_support::probe_shell_path()};
  // Differs from the value a session sets, so an inherited one would show in the probe's answer.
  ScopedEnv term_{"TERM", "dumb"};
  ScopedEnv colorterm_{"COLORTERM", "none"};
  TempDir home_;
  EventLog log_;
  AppHandle app_ = log_.app();
  PtyManager manager_;

  void TearDown() override {
    for (const auto& info : list_sessions(manager_)) close_session(manager_, info.id);
    // Every shell is reaped before the next test.
    EXPECT_TRUE(testing_support::eventually([] { return testing_support::child_processes() == 0; }));
  }

  // Returns only after the probe has answered READY, so callers can type at once. An empty id
  // means that the create failed, which is already reported as a test failure.
  std::string start(uint16_t cols = 80, uint16_t rows = 24) {
    auto created = create_session(app_, manager_, cols, rows, std::nullopt, home_.path());
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error());
    if (!created.ok()) return "";
    EXPECT_TRUE(log_.wait_for_answer(created.value().id, "READY"));
    return created.value().id;
  }

  // Types a word and waits for the probe's answer to it.
  std::string ask(const std::string& id, const std::string& word, const std::string& marker) {
    // Taken before the write, so the answer to an earlier, equal question is not mistaken for this
    // one. The window size test asks the same word twice.
    size_t from = log_.output(id).size();
    EXPECT_TRUE(write_input(manager_, id, word + "\r").ok());
    auto answer = log_.wait_for_answer(id, marker, from);
    EXPECT_TRUE(answer) << "no " << marker << " in: " << log_.output(id);
    return answer.value_or("");
  }

  pid_t shell_pid(const std::string& id) {
    // The prefix "READY PID=" is 10 characters long, so the number starts at offset 10. Without an
    // answer the result is -1, which callers must rule out before using it.
    auto ready = log_.wait_for_answer(id, "READY PID=");
    return ready ? std::atoi(ready->c_str() + 10) : -1;
  }
};

TEST_F(RealSession, ShellSeesTerminalVariablesAndStartsInHome) {
  std::string id = start();
  EXPECT_EQ(ask(id, "env", "ENV "),
            "ENV TERM=xterm-256color COLORTERM=truecolor SHELL=" + testing_support::probe_shell_path());
  EXPECT_EQ(ask(id, "cwd", "CWD="), "CWD=" + home_.path().string());
}

TEST_F(RealSession, WithoutHomeTheShellStartsAtTheRoot) {
  auto created = create_session(app_, manager_, 80, 24, std::nullopt, std::nullopt);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(ask(created.value().id, "cwd", "CWD="), "CWD=/");
}

TEST_F(RealSession, WindowSizeFollowsCreateAndResize) {
  std::string id = start(100, 30);
  // The probe answers rows first, so 100 columns and 30 rows read as 30x100.
  EXPECT_EQ(ask(id, "size", "SIZE="), "SIZE=30x100");
  ASSERT_TRUE(resize_session(manager_, id, 132, 43).ok());
  EXPECT_EQ(ask(id, "size", "SIZE="), "SIZE=43x132");
  auto listed = list_sessions(manager_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].cols, 132);
  EXPECT_EQ(listed[0].rows, 43);
}

TEST_F(RealSession, TypedInputIsEchoed) {
  std::string id = start();
  // No carriage return follows, so the text is looked for in the terminal's echo and not in an
  // answer to a finished line.
  ASSERT_TRUE(write_input(manager_, id, "héllo wörld").ok());
  EXPECT_TRUE(log_.wait_until([&] { return log_.output(id).find("héllo wörld") != std::string::npos; }));
}

TEST_F(RealSession, CharacterSplitAcrossTwoWritesArrivesWhole) {
  std::string id = start();
  EXPECT_EQ(ask(id, "split", "SPLIT="), "SPLIT=é");
  // The joined output would look right even with an empty piece in it, so each piece is checked by
  // itself.
  for (const auto& piece : log_.pieces(id)) {
    EXPECT_FALSE(piece.empty());
    EXPECT_EQ(piece.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character in: " << piece;
  }
}

TEST_F(RealSession, ShellGetsCleanSignalsAndNoStrayDescriptors) {
  // The desktop process ignores SIGPIPE and its threads may block signals.
  auto previous_pipe = signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGINT);
  // A new process inherits the signal mask, and ignored signals stay ignored across exec. The
  // shell would therefore start with both kinds of leftovers unless the session clears them.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
  std::string id = start();
  // Restored as soon as the shell is up, so the checks below and later tests run with the usual
  // signal state.
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  signal(SIGPIPE, previous_pipe);

  // Both masks must be all zero: nothing blocked and nothing ignored.
  EXPECT_EQ(ask(id, "signals", "SIGBLK="), "SIGBLK=0000000000000000 SIGIGN=0000000000000000");
  EXPECT_EQ(ask(id, "fds", "FDS="), "FDS=none");
  EXPECT_EQ(ask(id, "modes", "MODES"), "MODES IUTF8=1");
}

TEST_F(RealSession, EveryDescriptorOfASessionIsCloseOnExec) {
  // Programs the desktop process starts meanwhile (the companion server, a
  // file manager) must not inherit a session's terminal.
  auto listed_fds = [] {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      fds.insert(std::stoi(entry.path().filename().string()));
    }
    return fds;
  };
  // Descriptors open before the session are left out, so only those that the session added are
  // judged.
  std::set<int> before = listed_fds();
  std::string id = start();
  size_t fresh = 0;
  for (int fd : listed_fds()) {
    if (before.count(fd)) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the listing's own descriptor
    ++fresh;
    EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_GE(fresh, 3u);  // master, writer, reader at least
}

TEST_F(RealSession, CloseEndsTheShellWithExactlyOneExitAfterTheLastOutput) {
  std::string id = start();
  pid_t pid = shell_pid(id);
  ASSERT_GT(pid, 0);
  // Output is requested immediately before the close, to give the exit event something it could
  // wrongly overtake.
  ASSERT_TRUE(write_input(manager_, id, "cwd\r").ok());
  ASSERT_TRUE(close_session(manager_, id).ok());
  EXPECT_TRUE(list_sessions(manager_).empty());
  EXPECT_EQ(write_input(manager_, id, "x").error(), "Session not found");

  ASSERT_TRUE(log_.wait_until([&] { return log_.exits(id) == 1; }));
  EXPECT_TRUE(testing_support::eventually([&] { return testing_support::process_gone(pid); }));
  // Taken after the process is gone, so an output event or a second exit arriving late would have
  // a chance to show.
  auto events = log_.events();
  EXPECT_EQ(events.back().name, "pty-exit");
  EXPECT_EQ(events.back().payload, R"({"sessionId":")" + id + R"("})");
  EXPECT_EQ(log_.exits(id), 1);
}

TEST_F(RealSession, ShellIgnoringTheHangUpIsStillEndedOnClose) {
  std::string id = start();
  pid_t pid = shell_pid(id);
  // Waits for the answer, so the probe has already taken the word when the close arrives.
  ask(id, "stubborn", "STUBBORN");
  close_session(manager_, id);
  ASSERT_TRUE(log_.wait_until([&] { return log_.exits(id) == 1; }));
  EXPECT_TRUE(testing_support::eventually([&] { return testing_support::process_gone(pid); }));
}

TEST_F(RealSession, PasteIntoAShellThatStoppedReadingHoldsUpNothing) {
  std::string busy = start();
  std::string other = start();
  pid_t pid = shell_pid(busy);
  // Puts the probe into the state where it no longer reads, before the large paste is sent.
  ask(busy, "stubborn", "STUBBORN");
  // Far more than the terminal takes in while nobody reads it. Run apart, so
  // a write that blocks fails the test instead of stalling the suite.
  std::string paste;
  while (paste.size() < (4u << 20)) paste += std::string(79, 'p') + "\r";
  // The paste is at least 4 MiB, made of 80-byte lines. The write must report success though the
  // program takes none of it in.
  auto pasted = std::async(std::launch::async, [&] { return write_input(manager_, busy, paste); });
  ASSERT_EQ(pasted.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "write_input blocked";
  EXPECT_TRUE(pasted.get().ok());
  // The other session and the commands still answer, and the busy one closes.
  EXPECT_EQ(ask(other, "cwd", "CWD="), "CWD=" + home_.path().string());
  // The stuck session is still listed beside the other one: a full terminal does not count as an
  // ended session.
  EXPECT_EQ(list_sessions(manager_).size(), 2u);
  close_session(manager_, busy);
  ASSERT_TRUE(log_.wait_until([&] { return log_.exits(busy) == 1; }));
  EXPECT_TRUE(testing_support::eventually([&] { return testing_support::process_gone(pid); }));
}

TEST_F(RealSession, InputTheTerminalCouldNotTakeArrivesWholeAndInOrder) {
  std::string id = start();
  // Only after this answer is the probe counting; lines sent earlier could be taken for something
  // else.
  ask(id, "count", "COUNTING");
  // While the program naps, far more lines than the terminal holds.
  const size_t lines = 20000;
  std::string paste;
  for (size_t i = 0; i < lines; ++i) paste += std::string(79, static_cast<char>('a' + i % 26)) + "\r";
  size_t from = log_.output(id).size();
  ASSERT_TRUE(write_input(manager_, id, paste).ok());
  // A separate write that must queue behind the paste. If it overtook the waiting lines, the count
  // would come out short.
  ASSERT_TRUE(write_input(manager_, id, "done\r").ok());
  auto counted = log_.wait_for_answer(id, "COUNT=", from);
  ASSERT_TRUE(counted) << "no count";
  // 20000 lines of 80 bytes make 1600000 bytes, so one lost or doubled byte changes the answer.
  EXPECT_EQ(*counted, "COUNT=" + std::to_string(lines) + " BYTES=" + std::to_string(lines * 80));
}

// Processes running exactly `program` with `argument`, anywhere on the machine.
std::vector<pid_t> processes_running(const std::string& program, const std::string& argument) {
  std::vector<pid_t> found;
  // The kernel ends each argument in cmdline with a zero byte. Adding '\0' as a character keeps it
  // in the string, where a literal would stop before it.
  const std::string wanted = program + '\0' + argument + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Only the all-digit names under /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while it is read fails the read: it is not running.
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string text;
    // Splitting at \x01 rather than at line ends keeps zero bytes and newlines in one text. An
    // empty cmdline, as kernel threads have, fails the read and is skipped.
    if (!std::getline(cmdline, text, '\x01')) continue;
    if (text == wanted) found.push_back(std::atoi(name.c_str()));
  }
  return found;
}

TEST_F(RealSession, CloseAlsoEndsTheJobsOfAShellThatIgnoresTheHangUp) {
  // A real job-control shell: it gives each job a process group of its own.
  ScopedEnv shell{"SHELL", "/bin/bash"};
  // Makes bash read the .bashrc written below, so the prompt is known and no history file is
  // touched.
  ScopedEnv home{"HOME", home_.path().string()};
  { std::ofstream(home_.path() / ".bashrc") << "PS1='$ '\nHISTFILE=/dev/null\n"; }
  auto created = create_session(app_, manager_, 80, 24, std::nullopt, home_.path());
  ASSERT_TRUE(created.ok());
  std::string id = created.value().id;
  // The quotes keep the echo of the typed line from matching the answers.
  ASSERT_TRUE(write_input(manager_, id, "trap '' HUP; sleep 7301 & echo \"B\"\"G=$! E\"\"ND\"; sleep 7302\r").ok());
  auto background = log_.wait_for_answer(id, "BG=");
  ASSERT_TRUE(background) << log_.output(id);
  // Skips the three characters of "BG=". This is the background job, which the shell reports by
  // its process id.
  pid_t job = std::atoi(background->c_str() + 3);
  // The foreground job is known only by its command line. Waiting until it runs keeps the later
  // check from passing simply because it never started.
  ASSERT_TRUE(testing_support::eventually([] { return !processes_running("sleep", "7302").empty(); }));

  close_session(manager_, id);
  ASSERT_TRUE(log_.wait_until([&] { return log_.exits(id) == 1; }));
  // The jobs started after the trap inherit the ignored hang-up, so a hang-up alone would end
  // neither of them.
  EXPECT_TRUE(testing_support::eventually([&] { return testing_support::process_ended(job); }));
  EXPECT_TRUE(testing_support::eventually([] { return processes_running("sleep", "7302").empty(); }));
}

TEST_F(RealSession, ShellThatExitsEndsTheStreamButStaysListedUntilClosed) {
  std::string id = start();
  pid_t pid = shell_pid(id);
  ASSERT_TRUE(write_input(manager_, id, "exit\r").ok());
  ASSERT_TRUE(log_.wait_until([&] { return log_.exits(id) == 1; }));
  EXPECT_TRUE(testing_support::eventually([&] { return testing_support::process_gone(pid); }));
  auto listed = list_sessions(manager_);
  ASSERT_EQ(listed.size(), 1u);
  // The end of the stream does not change the state by itself; the session stays marked alive.
  EXPECT_TRUE(listed[0].alive);
  // Typing into the ended session must not hang the session commands.
  std::string lots(1 << 20, 'x');
  auto written = write_input(manager_, id, lots);
  // Both outcomes are allowed, since the terminal may or may not still take bytes after its shell
  // has gone. What counts is that the call returns.
  EXPECT_TRUE(written.ok() || written.error().rfind("Write failed: ", 0) == 0) << written.error();
  close_session(manager_, id);
  // The exit was already sent when the shell ended, so closing must not add a second one.
  EXPECT_EQ(log_.exits(id), 1);
}

TEST_F(RealSession, ShellThatCannotStartLeavesNothingBehind) {
  // Exists but has no execute permission, which gives a different system error from a missing
  // file.
  const std::filesystem::path not_executable = home_.path() / "notes.txt";
  struct Case {
    std::string shell;
    std::optional<std::filesystem::path> home;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/shell", home_.path(), "Failed to spawn shell: cannot run /nonexistent/shell: No such file or directory"},
      {not_executable.string(), home_.path(),
       "Failed to spawn shell: cannot run " + not_executable.string() + ": Permission denied"},
      {testing_support::probe_shell_path(), home_.path() / "missing",
       "Failed to spawn shell: cannot enter " + (home_.path() / "missing").string() + ": No such file or directory"},
  };
  { std::ofstream(not_executable) << "not a program\n"; }
  // Counted after the helper file is closed, so any difference at the end comes from the failed
  // creates.
  size_t fds = testing_support::open_descriptors();
  for (const auto& c : cases) {
    // The shell to run is taken from SHELL at create time. The previous value returns at the end
    // of each round.
    ScopedEnv shell("SHELL", c.shell);
    auto created = create_session(app_, manager_, 80, 24, std::nullopt, c.home);
    ASSERT_FALSE(created.ok()) << c.shell;
    // The text tells a program that cannot be run from a folder that cannot be entered. The last
    // case has a working shell and fails on the folder alone.
    EXPECT_EQ(created.error(), c.text);
  }
  EXPECT_TRUE(list_sessions(manager_).empty());
  EXPECT_EQ(testing_support::open_descriptors(), fds);
  // A child that failed before becoming the shell must have been reaped too, not merely have
  // ended.
  EXPECT_EQ(testing_support::child_processes(), 0u);
  EXPECT_TRUE(log_.events().empty());
}

}  // namespace
}  // namespace orvex
