/*
 * Starts desktop programs as child processes to show a file in its folder or open it with the
 * default application. Both actions check that the path exists, make it absolute and pass an
 * argument list to the ProgramRunner they are given, so the way of running is the caller's choice.
 * run_program_and_wait does the spawning and waiting, and run_desktop_opener is the same with a
 * five-second limit. The sidecar queries only read its port, where 0 means not ready.
 */
#include "host/desktop_helpers.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/child_wait.h"
#include "common/own_environment.h"
#include "host/sidecar.h"
#include "common/text_file.h"

namespace orvex {
namespace {

// file:// address of an absolute path, every byte but the unreserved ones and
// "/" percent-encoded, so the text needs no quoting anywhere it is passed.
std::string file_uri(const std::filesystem::path& absolute) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  // Bytes are taken as unsigned because isalnum is undefined for negative values. A space becomes
  // "%20", and a single quote becomes "%27", so it cannot end the quoted list that
  // reveal_in_finder builds.
  for (unsigned char byte : absolute.native()) {
    if (std::isalnum(byte) || byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      uri += static_cast<char>(byte);
    } else {
      uri += '%';
      uri += hex[byte >> 4];
      uri += hex[byte & 15];
    }
  }
  return uri;
}

std::filesystem::path absolute_form(const std::string& path) {
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(path, ignored);
  // absolute gives an empty path on failure, and the input is then used as it came. The normal
  // form is worked out from the text alone, without resolving symbolic links.
  return absolute.empty() ? std::filesystem::path(path) : absolute.lexically_normal();
}

}  // namespace

uint16_t orvex_sidecar_port(const Sidecar& sidecar) { return sidecar.port; }
bool orvex_sidecar_ready(const Sidecar& sidecar) { return sidecar.port != 0; }

Result<int> run_program_and_wait(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> limit) {
  if (argv.empty()) return Error{"no program given"};
  std::vector<char*> args;
  // These pointers borrow from argv, which must stay unchanged until the spawn; the environment
  // entries below are borrowed in the same way.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment = child_environment();
  std::vector<char*> env;
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data());
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (error != 0) return Error{std::strerror(error)};
  // A child ended by a signal gives -1, which no normal exit status can equal.
  auto exit_status = [](int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; };
  if (limit) {
    auto deadline = std::chrono::steady_clock::now() + *limit;
    for (;;) {
      int status = 0;
      pid_t ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == pid) return exit_status(status);
      if (ended < 0 && errno != EINTR) return Error{std::strerror(errno)};
      // The deadline is tested after waitpid, so even a limit of zero checks the child once.
      if (std::chrono::steady_clock::now() >= deadline) {
        // Still running: collect it whenever it ends.
        reap_when_it_ends(pid);
        // Running past the limit counts as success, and callers cannot tell this 0 from a real
        // exit status of 0.
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  auto ended = wait_for_child(pid);
  if (!ended.ok()) return Error{ended.error()};
  return exit_status(ended.value());
}

Result<int> run_desktop_opener(const std::vector<std::string>& argv) {
  return run_program_and_wait(argv, std::chrono::seconds(5));
}

Status reveal_in_finder(const std::string& path, ProgramRunner run) {
  if (!path_exists(path)) return Error{"file does not exist"};
  auto absolute = absolute_form(path);
  // The file manager's own interface opens the folder with the item selected.
  auto shown = run({"gdbus", "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                    "--object-path", "/org/freedesktop/FileManager1", "--method",
                    "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(absolute) + "']", ""});
  // A runner error and a nonzero exit status both lead on to the fallback.
  if (shown.ok() && shown.value() == 0) return success();
  // Without such a service, open the folder that holds the item.
  auto folder = absolute.has_parent_path() ? absolute.parent_path() : absolute;
  auto opened = run({"xdg-open", folder.string()});
  if (!opened.ok()) return Error{opened.error()};
  return success();
}

Status open_with_default(const std::string& path, ProgramRunner run) {
  if (!path_exists(path)) return Error{"file does not exist"};
  // One argument, no shell: a name with "&" or ";" stays a name.
  auto opened = run({"xdg-open", absolute_form(path).string()});
  // Only an error from the runner is passed on; the exit status is not looked at.
  if (!opened.ok()) return Error{opened.error()};
  return success();
}

Status take_interactive_screenshot() { return Error{"interactive screenshot is macOS-only for now"}; }

}  // namespace orvex
