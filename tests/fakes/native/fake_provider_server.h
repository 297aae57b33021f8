#pragma once
// A stand-in for the providers' endpoints (and any download server): HTTPS
// (or plain HTTP) on 127.0.0.1 with a certificate made for this run, scripted
// answers per method and path, and a record of every request it received.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex::fakes {

struct RecordedRequest {
  std::string method;
  std::string path;
  // Header names in lower case, in a sorted map (a repeated header keeps all values).
  std::multimap<std::string, std::string> headers;
  std::string body;

  std::string header(const std::string& lower_name) const;
};

struct FakeAnswer {
  FakeAnswer(int status = 200, std::string body = "", std::string content_type = "application/json")
      : status(status), body(std::move(body)), content_type(std::move(content_type)) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before answering (the wait ends early when the server stops).
  std::chrono::milliseconds delay{0};
  // Sends the body in these pieces with chunked transfer (no content length).
  std::vector<std::string> chunks;
};

class FakeProviderServer {
 public:
  enum class Scheme { https, http };
  explicit FakeProviderServer(Scheme scheme = Scheme::https);
  ~FakeProviderServer();
  FakeProviderServer(const FakeProviderServer&) = delete;
  FakeProviderServer& operator=(const FakeProviderServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  // The certificate the client must trust for this server.
  static const std::string& ca_file();

  // Scripted answers for one method and path, given in order; the last one
  // repeats. Unscripted requests get 404.
  void answer(const std::string& method, const std::string& path, std::vector<FakeAnswer> answers);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A loopback port where nothing listens (connections are refused).
int refused_port();

}  // namespace orvex::fakes
