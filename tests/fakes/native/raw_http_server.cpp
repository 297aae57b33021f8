/*
 * Accepts loopback connections on one background thread and handles them one at a time. For each
 * it reads up to the end of the request head, sends the fixed bytes whatever was asked, and
 * closes. The constructor listens before it starts the thread, so a client may connect as soon as
 * it returns. The answer, port and listener are set before that start, and only the atomic flag
 * changes while the thread runs.
 */
#include "raw_http_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace orvex::fakes {

struct RawHttpServer::State {
  int listener = -1;
  int port = 0;
  std::string answer;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void serve() {
    while (!stopping) {
      pollfd ready{listener, POLLIN, 0};
      // The short timeout lets an idle loop notice the stop flag within about 50 milliseconds.
      if (::poll(&ready, 1, 50) <= 0) continue;
      int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      // Read the request head (enough for a GET), then answer and close.
      char buffer[4096];
      std::string request;
      // The whole text is searched each time, so a blank line split between two reads is still
      // found.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{client, POLLIN, 0};
        // A client that stays silent for a second ends the reading, but the answer is still sent.
        if (::poll(&readable, 1, 1000) <= 0) break;
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      size_t sent = 0;
      while (sent < answer.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error return where SIGPIPE would end the process.
        ssize_t wrote = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<size_t>(wrote);
      }
      ::close(client);
    }
  }
};

RawHttpServer::RawHttpServer(std::string raw_answer) : state_(std::make_shared<State>()) {
  state_->answer = std::move(raw_answer);
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 8) != 0) {
    throw std::runtime_error("raw server could not listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  state_->port = ntohs(address.sin_port);
  State* state = state_.get();
  state_->thread = std::thread([state] { state->serve(); });
}

RawHttpServer::~RawHttpServer() {
  // The order matters: the thread must have ended before the listener is closed, because serve
  // still polls that descriptor.
  state_->stopping = true;
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->listener);
}

std::string RawHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

}  // namespace orvex::fakes
