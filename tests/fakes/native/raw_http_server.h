#pragma once
// A loopback server that answers every connection with fixed raw bytes and
// then closes it: for answers a well-behaved server library will not send
// (a body cut short of its announced length).

#include <memory>
#include <string>

namespace orvex::fakes {

class RawHttpServer {
 public:
  explicit RawHttpServer(std::string raw_answer);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvex::fakes
