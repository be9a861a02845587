/*
 * Tests the LM Studio probe. read_openai_models accepts only a single JSON object whose data array
 * holds objects with string ids, and returns those ids in order. The probe fetches base +
 * "/v1/models" and reports reachable for a 200 answer, with ids only when the body parses. Error
 * statuses and closed ports are unreachable. Local servers give fixed answers or stall, and a
 * loopback proxy records request lines.
 */
#include "detect/lm_studio.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "http/loopback.h"
#include "support/scratch_dir.h"
#include "support/run_task.h"

namespace tavo::detect {
namespace {

using Ids = std::optional<std::vector<std::string>>;

TEST(ReadOpenAiModels, TakesTheIdsOfDataAndIgnoresOtherKeys) {
  struct Case {
    std::string body;
    Ids want;
  };
  // One element without a string id, trailing text after the object, or a non-array data rejects
  // the whole body rather than being skipped.
  const Case cases[] = {
      {R"({"data":[{"id":"a"},{"id":"b"}]})", Ids{{"a", "b"}}},
      {" \n{\"object\":\"list\",\"data\":[{\"id\":\"a\",\"owned_by\":\"me\"}]}\t", Ids{{"a"}}},
      {R"({"data":[]})", Ids{std::vector<std::string>{}}},
      {R"({"data":[{"id":""},{"id":""}]})", Ids{{"", ""}}},  // empty and duplicate ids stay
      {R"({"data":[{"id":"a"},{"name":"b"}]})", Ids{}},
      {R"({"data":[{"id":7}]})", Ids{}},
      {R"({"data":{"id":"a"}})", Ids{}},
      {R"({"models":[]})", Ids{}},
      {R"({"data":[]} {})", Ids{}},
      {R"({"data":[{"id":"a"}])", Ids{}},
      {"<html><body>LM Studio</body></html>", Ids{}},
      {"", Ids{}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_openai_models(c.body), c.want) << c.body;
}

// Drives the probe coroutine to its end for one base URL.
LmStudioStatus probe(const std::string& base) { return test::run_task(probe_lm_studio_at(base)); }

TEST(ProbeLmStudio, AnswersFromTheStatusAndTheBody) {
  test::HttpServer s;
  std::mutex m;  // the server's thread writes, the test reads
  std::string user_agent = "unset";
  s.server().Get("/ok/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    user_agent = req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "";
    res.set_content(R"({"data":[{"id":"qwen","x":1},{"id":"llama"}],"object":"list"})", "application/json");
  });
  s.server().Get("/empty/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[]})", "application/json");
  });
  s.server().Get("/html/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html></html>", "text/html");
  });
  s.server().Get("/e500/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"data":[{"id":"a"}]})", "application/json");
  });
  s.start();
  // A body that is not model JSON still counts as reachable with no ids. 404 and 500 are
  // unreachable, even when the 500 body holds valid ids.
  EXPECT_EQ(probe(s.url("/ok")), (LmStudioStatus{true, {"qwen", "llama"}}));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(user_agent, "");  // the probe sends no User-Agent of its own
  }
  EXPECT_EQ(probe(s.url("/empty")), (LmStudioStatus{true, {}}));
  EXPECT_EQ(probe(s.url("/html")), (LmStudioStatus{true, {}}));
  EXPECT_EQ(probe(s.url("/missing")), (LmStudioStatus{false, {}}));  // 404
  EXPECT_EQ(probe(s.url("/e500")), (LmStudioStatus{false, {}}));
}

TEST(ProbeLmStudio, GoesThroughTheUpperCaseHttpProxy) {
  test::LoopbackProxy proxy(R"({"data":[{"id":"via-proxy"}]})");
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    env.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
  env.push_back(std::make_unique<test::ScopedEnv>("HTTP_PROXY", proxy.url()));
  EXPECT_EQ(test::run_task(probe_lm_studio()), (LmStudioStatus{true, {"via-proxy"}}));
  EXPECT_EQ(proxy.heads(), (std::vector<std::string>{"GET http://127.0.0.1:1234/v1/models HTTP/1.1"}));
}

TEST(ProbeLmStudio, NothingListeningIsUnreachable) {
  int port;
  {
    test::RawServer closed([](int) {});
    port = std::stoi(closed.url("").substr(17));
  }
  EXPECT_EQ(probe("http://127.0.0.1:" + std::to_string(port)), (LmStudioStatus{false, {}}));
}

TEST(ProbeLmStudio, TheTimeLimitCutsASilentServerAndAStalledBody) {
  test::RawServer silent([&](int fd) {
    test::RawServer::read_head(fd);
  });
  test::RawServer stalled([&](int fd) {
    test::RawServer::read_head(fd);
    test::RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"data\":[");
  });
  // The silent server never answers, and the stalled one promises 100 body bytes but sends fewer.
  // Each probe must end within 1.4 to 4 seconds, and only the stalled one counts as reachable,
  // because its status line arrived.
  for (auto* server : {&silent, &stalled}) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto got = probe(server->url(""));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(got, (LmStudioStatus{server == &stalled, {}}));
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
  }
}

}  // namespace
}  // namespace tavo::detect
