/*
 * Runs an httplib server on a background thread and answers its requests from scripts that the
 * test sets. Each request handled is logged first, then matched by method and path, then answered
 * at once or after a delay. The test thread and the server's threads meet in State, whose mutex
 * guards the scripts, their counters, the log and the stop flag. HTTPS servers share one
 * certificate, made with the openssl program on first use.
 */
#include "fake_provider_server.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace orvex::fakes {
namespace {

// Returns the program's exit code, 127 if it could not be started, or -1 if it did not exit
// normally. The arguments are taken by value because execvp wants pointers to mutable characters.
int run_program(std::vector<std::string> argv) {
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    execvp(args[0], args.data());
    // _exit leaves out the exit handlers and stream flushing that the child inherited from the
    // test process.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A self-signed certificate for 127.0.0.1, made once per test process and
// removed when it ends.
struct TestCertificate {
  std::filesystem::path dir;
  std::string cert;
  std::string key;

  TestCertificate() {
    char pattern[] = "/tmp/orvex-fake-cert-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    cert = (dir / "cert.pem").string();
    key = (dir / "key.pem").string();
    // The key has no passphrase, so the server can load it unattended. The address is also given
    // as a subjectAltName, since clients check an IP host against that entry.
    int status = run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                              "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (status != 0) throw std::runtime_error("openssl could not make a test certificate");
  }
  ~TestCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const TestCertificate& test_certificate() {
  // Built on the first call, so a run with only plain HTTP servers that never asks for ca_file
  // does not need openssl. Initialisation of a local static is thread-safe.
  static TestCertificate certificate;
  return certificate;
}

}  // namespace

std::string RecordedRequest::header(const std::string& lower_name) const {
  // The name must already be in lower case, as the stored names are. An absent header and an empty
  // one both give an empty string.
  auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

struct FakeProviderServer::State {
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = 0;
  std::string scheme;
  mutable std::mutex mutex;
  std::condition_variable stopping_signal;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, std::vector<FakeAnswer>> scripts;
  std::map<std::pair<std::string, std::string>, size_t> served;
  std::vector<RecordedRequest> log;

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.body = request.body;
    for (const auto& [name, value] : request.headers) {
      std::string lowered = name;
      // The cast to unsigned char is needed because tolower is undefined for negative values.
      for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The library files the connection's addresses among the headers.
      if (lowered == "remote_addr" || lowered == "remote_port" || lowered == "local_addr" ||
          lowered == "local_port") {
        continue;
      }
      recorded.headers.emplace(lowered, value);
    }
    // This 404 stands unless a script with at least one answer is found below.
    FakeAnswer answer;
    answer.status = 404;
    answer.body = "no such fake endpoint";
    answer.content_type = "text/plain";
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Logged before the lookup and the delay, so unscripted requests are recorded too, and a
      // test can see a request that is still waiting for its answer.
      log.push_back(recorded);
      auto key = std::make_pair(request.method, request.path);
      auto script = scripts.find(key);
      if (script != scripts.end() && !script->second.empty()) {
        // The counter goes on rising while the index stops at the last answer: with two answers,
        // requests one to four get indexes 0, 1, 1, 1.
        size_t index = std::min(served[key]++, script->second.size() - 1);
        answer = script->second[index];
      }
      if (answer.delay.count() > 0) {
        // The wait releases the mutex, so other requests and the test's own calls go on meanwhile.
        // The predicate ignores spurious wake-ups, and an early end still sends the scripted
        // answer.
        stopping_signal.wait_for(lock, answer.delay, [this] { return stopping; });
      }
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (!answer.chunks.empty()) {
      // The provider runs after this method has returned and its local answer is gone, so the
      // pieces are held by a shared pointer. When chunks are given, the body is ignored.
      auto pieces = std::make_shared<std::vector<std::string>>(answer.chunks);
      response.set_chunked_content_provider(answer.content_type,
                                            [pieces](size_t, httplib::DataSink& sink) {
                                              for (const auto& piece : *pieces) sink.write(piece.data(), piece.size());
                                              sink.done();
                                              return true;
                                            });
    } else {
      response.set_content(answer.body, answer.content_type);
    }
  }
};

FakeProviderServer::FakeProviderServer(Scheme scheme) : state_(std::make_shared<State>()) {
  // Loopback requests must never go through a proxy from the environment.
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  if (scheme == Scheme::https) {
    const auto& certificate = test_certificate();
    state_->server = std::make_unique<httplib::SSLServer>(certificate.cert.c_str(), certificate.key.c_str());
    state_->scheme = "https";
  } else {
    state_->server = std::make_unique<httplib::Server>();
    state_->scheme = "http";
  }
  if (!state_->server->is_valid()) throw std::runtime_error("fake server could not be set up");
  // The handler is stored inside the server that State owns, so capturing the shared pointer would
  // make a cycle and State would never be freed. The raw pointer stays valid because the
  // destructor joins the listener before releasing State.
  State* state = state_.get();
  auto handler = [state](const httplib::Request& request, httplib::Response& response) {
    state->handle(request, response);
  };
  state_->server->Get(".*", handler);
  state_->server->Post(".*", handler);
  // Binding happens before the thread starts, so the port is known and a failure can be thrown
  // from the constructor.
  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("fake server could not bind");
  state_->listener = std::thread([state] { state->server->listen_after_bind(); });
  // A stop that comes before the accept loop runs would be missed by it.
  while (!state_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProviderServer::~FakeProviderServer() {
  {
    // The flag is set under the mutex so that a handler about to wait cannot miss it. Delayed
    // handlers are woken before the join, which would otherwise last until their delays ran out.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopping_signal.notify_all();
  state_->server->stop();
  if (state_->listener.joinable()) state_->listener.join();
}

std::string FakeProviderServer::base_url() const {
  return state_->scheme + "://127.0.0.1:" + std::to_string(state_->port);
}

const std::string& FakeProviderServer::ca_file() { return test_certificate().cert; }

void FakeProviderServer::answer(const std::string& method, const std::string& path, std::vector<FakeAnswer> answers) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto key = std::make_pair(method, path);
  state_->scripts[key] = std::move(answers);
  // A new script replaces the old one and starts again from its first answer.
  state_->served[key] = 0;
}

std::vector<RecordedRequest> FakeProviderServer::requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->log;
}

std::vector<RecordedRequest> FakeProviderServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  // Works on the copy that requests returns. Taking the mutex here as well would deadlock, since
  // it is not recursive.
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

int refused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reports.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  ::close(fd);  // bound but never listening: now nothing is there
  return port;
}

}  // namespace orvex::fakes
