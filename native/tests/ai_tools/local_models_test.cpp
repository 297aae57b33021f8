// Local model files in a temporary home, downloads from a fake server on loopback.

#include "ai_tools/local_models.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "ai_temp_home.h"
#include "fake_provider_server.h"
#include "raw_http_server.h"

namespace orvex {
namespace {

using fakes::FakeAnswer;
using fakes::FakeProviderServer;
using fakes::TempHome;

struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> sent;
  EmitEvent emitter() {
    return [this](const std::string& name, const std::string& payload) {
      std::lock_guard<std::mutex> lock(mutex);
      sent.emplace_back(name, payload);
    };
  }
};

class LocalModels : public ::testing::Test {
 protected:
  TempHome home;
  FakeProviderServer server{FakeProviderServer::Scheme::http};
  Events events;

  AiContext context() {
    AiContext context;
    context.home = home.path;
    context.now_seconds = [] { return int64_t{0}; };
    return context;
  }
  std::string models() { return (home / ".orvexline/models").string(); }
  // Everything in the models folder, partial files included.
  std::set<std::string> folder() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(models())) names.insert(entry.path().filename());
    return names;
  }
  Result<std::string> download(const std::string& path, const std::string& name) {
    return ai_download_model(context(), server.base_url() + path, name, events.emitter());
  }
};

TEST_F(LocalModels, ListsGgufEntriesOnlyAndNeverCreatesTheFolder) {
  auto empty = ai_list_models(context());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
  EXPECT_FALSE(home.exists(".orvexline"));

  home.write(".orvexline/models/a.gguf", "x");
  home.write(".orvexline/models/b.GGUF", "x");
  home.write(".orvexline/models/c.gguf.part", "x");
  home.write(".orvexline/models/.gguf", "x");
  std::filesystem::create_directories(home / ".orvexline/models/d.gguf");
  auto listed = ai_list_models(context());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(std::set<std::string>(listed.value().begin(), listed.value().end()),
            (std::set<std::string>{"a.gguf", "d.gguf"}));
}

TEST_F(LocalModels, ModelsFolderIsCreatedAndAnswered) {
  auto dir = ai_get_models_dir(context());
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir.value(), models());
  EXPECT_TRUE(std::filesystem::is_directory(models()));

  AiContext homeless = context();
  homeless.home.reset();
  EXPECT_EQ(ai_get_models_dir(homeless).error(), "Cannot find home dir");
  EXPECT_EQ(ai_list_models(homeless).error(), "Cannot find home dir");
  EXPECT_EQ(ai_download_model(homeless, server.base_url() + "/m", "m.gguf", nullptr).error(), "Cannot find home dir");
}

TEST_F(LocalModels, ExistingTargetIsAnsweredAtOnceWithoutRequestOrEvent) {
  home.write(".orvexline/models/have.gguf", "old");
  auto path = download("/have.gguf", "have.gguf");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path.value(), models() + "/have.gguf");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events.sent.empty());
  EXPECT_EQ(home.read(".orvexline/models/have.gguf"), "old");
}

TEST_F(LocalModels, DownloadWithKnownLengthReportsProgressUpToAHundred) {
  const std::string body(300000, 'g');
  server.answer("GET", "/m.gguf", {{200, body, "application/octet-stream"}});
  auto path = download("/m.gguf", "m.gguf");
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path.value(), models() + "/m.gguf");
  EXPECT_EQ(home.read(".orvexline/models/m.gguf"), body);
  EXPECT_EQ(folder(), (std::set<std::string>{"m.gguf"}));

  ASSERT_FALSE(events.sent.empty());
  uint64_t previous = 0;
  for (const auto& [name, payload] : events.sent) {
    EXPECT_EQ(name, "ai-download-progress");
    auto progress = nlohmann::json::parse(payload);
    EXPECT_GT(progress["downloaded"].get<uint64_t>(), previous);
    previous = progress["downloaded"];
    EXPECT_EQ(progress["total"], body.size());
    EXPECT_EQ(progress["percent"], previous * 100 / body.size());
  }
  EXPECT_EQ(events.sent.back().second, R"({"downloaded":300000,"filename":"m.gguf","percent":100,"total":300000})");
}

TEST_F(LocalModels, ChunkedAnswerWithUnknownTotalReportsZeroPercent) {
  FakeAnswer chunked{200, "", "application/octet-stream"};
  chunked.chunks = {"abc", "defg"};
  server.answer("GET", "/c.gguf", {chunked});
  auto path = download("/c.gguf", "c.gguf");
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(home.read(".orvexline/models/c.gguf"), "abcdefg");
  ASSERT_FALSE(events.sent.empty());
  for (const auto& [name, payload] : events.sent) {
    auto progress = nlohmann::json::parse(payload);
    EXPECT_EQ(progress["total"], 0);
    EXPECT_EQ(progress["percent"], 0);
  }
  EXPECT_EQ(events.sent.back().second, R"({"downloaded":7,"filename":"c.gguf","percent":0,"total":0})");
}

TEST_F(LocalModels, ErrorStatusLeavesNoFileSoALaterTryDownloadsIt) {
  server.answer("GET", "/late.gguf", {{404, "not here", "text/plain"}, {200, "model bytes", "application/octet-stream"}});
  auto failed = download("/late.gguf", "late.gguf");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "download failed: 404 Not Found");
  EXPECT_TRUE(folder().empty());
  EXPECT_TRUE(events.sent.empty());
  EXPECT_TRUE(ai_list_models(context()).value().empty());

  auto retried = download("/late.gguf", "late.gguf");
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_EQ(home.read(".orvexline/models/late.gguf"), "model bytes");
}

TEST_F(LocalModels, BodyCutShortOfItsLengthLeavesNoFile) {
  fakes::RawHttpServer cut_short(
      "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: application/octet-stream\r\n\r\nonly this much");
  auto result = ai_download_model(context(), cut_short.base_url() + "/m.gguf", "m.gguf", events.emitter());
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  EXPECT_TRUE(folder().empty());
  // What did arrive was reported, against the announced total.
  ASSERT_FALSE(events.sent.empty());
  EXPECT_EQ(events.sent.back().second, R"({"downloaded":14,"filename":"m.gguf","percent":1,"total":1000})");
  EXPECT_TRUE(ai_list_models(context()).value().empty());
}

TEST_F(LocalModels, OnlyHttpAndHttpsAreFetchedAlsoAfterRedirects) {
  FakeAnswer to_file{302, "", "text/plain"};
  to_file.headers = {{"Location", "file:///etc/hostname"}};
  FakeAnswer to_http{302, "the body of a redirect is not the model", "text/plain"};
  to_http.headers = {{"Location", server.base_url() + "/real.gguf"}};
  server.answer("GET", "/to-file.gguf", {to_file});
  server.answer("GET", "/to-http.gguf", {to_http});
  server.answer("GET", "/real.gguf", {{200, "real", "application/octet-stream"}});

  auto direct = ai_download_model(context(), "file:///etc/hostname", "f.gguf", events.emitter());
  EXPECT_FALSE(direct.ok());
  auto redirected = download("/to-file.gguf", "r.gguf");
  EXPECT_FALSE(redirected.ok());
  EXPECT_TRUE(folder().empty());

  auto followed = download("/to-http.gguf", "h.gguf");
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(home.read(".orvexline/models/h.gguf"), "real");
}

TEST_F(LocalModels, RefusedConnectionAndBadNamesLeaveNothing) {
  auto refused = ai_download_model(context(), "http://127.0.0.1:" + std::to_string(fakes::refused_port()) + "/m.gguf",
                                   "m.gguf", events.emitter());
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(folder().empty());
  std::filesystem::remove_all(home / ".orvexline");

  for (const std::string name : {"", ".", "..", "a/b.gguf", "../escape.gguf", "/abs.gguf"}) {
    auto result = download("/m.gguf", name);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "invalid model file name: " + name);
  }
  EXPECT_FALSE(home.exists(".orvexline"));
  EXPECT_FALSE(home.exists("escape.gguf"));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orvex
