// The HTTP client against fake servers on loopback, also through a proxy.

#include "ai_tools/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_provider_server.h"
#include "support/loopback.h"

namespace orvex {
namespace {

using fakes::FakeAnswer;
using fakes::FakeProviderServer;

// A forward proxy on 127.0.0.1 that answers CONNECT with its own
// "200 Connection established" head and then relays the bytes both ways, as
// the proxies of company networks do for HTTPS.
class ConnectProxy {
 public:
  // Binding to port 0 lets the system pick a free port, which getsockname then reads back. The
  // thread starts last, when the socket is listening and port_ is set, so url() is usable as soon
  // as the constructor returns.
  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = testing_support::loopback_address(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The order matters. The flag ends the relay loops and shutdown wakes the blocked accept. The
  // acceptor is joined before the tunnels because it is the thread that appends to tunnels_. The
  // socket is closed last, when no thread uses its number any more.
  ~ConnectProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& tunnel : tunnels_) tunnel.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Counts tunnels that reached their target, not mere connections to the proxy.
  int tunnels_opened() const { return opened_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      tunnels_.emplace_back([this, client] { tunnel(client); });
    }
  }

  void tunnel(int client) {
    std::string head;
    char buffer[16384];
    // The request head may arrive in several pieces, so reading goes on until the blank line that
    // ends it.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return (void)::close(client);
      head.append(buffer, static_cast<size_t>(got));
    }
    // "CONNECT 127.0.0.1:<port> HTTP/1.1"
    size_t colon = head.find(':');
    if (head.rfind("CONNECT 127.0.0.1:", 0) != 0 || colon == std::string::npos) return (void)::close(client);
    sockaddr_in target = testing_support::loopback_address(static_cast<uint16_t>(std::atoi(head.c_str() + colon + 1)));
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(server);
      return (void)::close(client);
    }
    ++opened_;
    // This is the answer that could mislead the client: it carries status 200 and arrives before
    // the real server has said anything.
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stopping_) {
      // The 100 ms limit lets an idle tunnel notice stopping_, so the destructor does not wait for
      // a peer to close.
      if (::poll(ends, 2, 100) < 0) break;
      bool closed = false;
      for (int side = 0; side < 2; ++side) {
        // A hang-up counts as readable: recv then delivers the remaining bytes or returns 0, which
        // ends the tunnel.
        if (!(ends[side].revents & (POLLIN | POLLHUP))) continue;
        ssize_t got = ::recv(ends[side].fd, buffer, sizeof buffer, 0);
        // The bytes go to the other end, index 1 - side. A close or failure on either side ends
        // both directions.
        if (got <= 0 || ::send(ends[1 - side].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) < 0) closed = true;
      }
      if (closed) break;
    }
    ::close(server);
    ::close(client);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> opened_{0};
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;
};

// Sets an environment variable for the test's lifetime (curl reads the proxy from it).
class ScopedEnv {
 public:
  // A null value removes the variable for the lifetime of the object. The old value is copied,
  // because the pointer from getenv may not survive the setenv below.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. String literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpThroughProxy, TheStatusIsTheServersNotTheProxysTunnelAnswer) {
  FakeProviderServer server;
  // A 401 cannot be confused with the proxy's own 200.
  server.answer("GET", "/usage", {{401, R"({"error":"expired"})"}});
  ConnectProxy proxy;
  ScopedEnv https_proxy("https_proxy", proxy.url().c_str());
  ScopedEnv upper_https_proxy("HTTPS_PROXY", nullptr);
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv upper_no_proxy("NO_PROXY", nullptr);

  HttpRequest request;
  request.url = server.base_url() + "/usage";
  request.ca_file = FakeProviderServer::ca_file();
  request.timeout = std::chrono::milliseconds(5000);

  HttpResponse fetched = http_fetch(request);
  ASSERT_TRUE(fetched.ok()) << fetched.error;
  EXPECT_EQ(fetched.status, 401);
  EXPECT_EQ(fetched.body, R"({"error":"expired"})");

  // Starts without a value, so a head handler that is never called fails the comparison with 401.
  std::optional<long> head_status;
  std::string streamed;
  HttpStreamHandlers handlers;
  handlers.on_head = [&](long status, std::optional<uint64_t>) -> Status {
    head_status = status;
    return success();
  };
  // The body may come in several pieces, so they are joined before comparing.
  handlers.on_data = [&](std::string_view piece) -> Status {
    streamed.append(piece);
    return success();
  };
  HttpResponse streamed_response = http_stream(request, handlers);
  ASSERT_TRUE(streamed_response.ok()) << streamed_response.error;
  EXPECT_EQ(head_status, 401);
  EXPECT_EQ(streamed_response.status, 401);
  EXPECT_EQ(streamed, R"({"error":"expired"})");

  // One tunnel for the fetch and one for the stream. Without this check the test would also pass
  // if both requests had gone straight to the server.
  EXPECT_EQ(proxy.tunnels_opened(), 2) << "the requests did not go through the proxy";
}

}  // namespace
}  // namespace orvex
