/*
 * Exercises the coroutine HTTP client against loopback servers. The servers are either httplib
 * routes in HttpServer or a RawServer callback that writes raw bytes to a socket. fetch sends one
 * request, reads the body and records each stage's outcome in an Answer, so tests can tell a send
 * failure from a body failure. The cases cover headers and methods, status handling, the
 * ten-redirect limit, URL and connection errors, and one time-out that spans headers and body.
 * They also cover body size limits, concurrent tasks on one client, proxy choice from environment
 * and options, status phrases and the built-in root bundle.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "http/http.h"
#include "http/loopback.h"
#include "support/scratch_dir.h"

namespace tavo::http {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::RawServer;
using test::run_task;

// Each call builds an independent client, so options never leak between cases.
std::shared_ptr<Client> make_client(ClientOptions o = {}) {
  auto c = Client::create(std::move(o));
  EXPECT_TRUE(c.ok());
  return *c;
}

// Time-outs only end requests that hang: a crowded machine still answers in time.
ClientOptions quick(std::chrono::milliseconds timeout = 10000ms) {
  // Ten seconds unless a test asks for less.
  ClientOptions o;
  o.total_timeout = timeout;
  return o;
}

// A status of 0 means no response arrived. send_error and body_error record which stage failed.
struct Answer {
  int status = 0;
  std::string body;
  std::string send_error;
  std::string body_error;
};

// The body is read only after send succeeds. A send failure leaves status at 0 and the body empty.
runtime::Task<Answer> fetch(std::shared_ptr<Client> c, Request r) {
  Answer a;
  auto resp = co_await c->send(std::move(r));
  if (!resp) {
    a.send_error = resp.error();
    co_return a;
  }
  a.status = resp->status();
  auto body = co_await resp->read_body();
  if (body) a.body = *body; else a.body_error = body.error();
  co_return a;
}

TEST(HttpClient, SendsTheConfiguredHeadersAndBody) {
  HttpServer s;
  httplib::Request seen;
  std::mutex m;
  // Runs on a server thread and copies the whole request under the mutex, which the test then
  // takes before reading it.
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(m);
    seen = req;
    res.set_content("{\"ok\":true}", "application/json");
  };
  s.server().Get("/g", record);
  s.server().Post("/p", record);
  s.start();

  struct Case {
    const char* name;
    ClientOptions options;
    Request request;
    std::string method, user_agent, accept, content_type, body;
  };
  ClientOptions branded = quick();
  branded.user_agent = "tavo-node-app/0.2.0";
  branded.accept = "*/*";
  Request json_post = Request::post(s.url("/p"));
  json_post.add_header("Content-Type", "application/json");
  json_post.set_body("{\"a\":1}");
  Request bare_post = Request::post(s.url("/p"));
  bare_post.set_body("x=1");
  std::vector<Case> cases = {
      {"plain client sends no User-Agent", quick(), Request::get(s.url("/g")), "GET", "", "*/*", "", ""},
      {"branded client", branded, Request::get(s.url("/g")), "GET", "tavo-node-app/0.2.0", "*/*", "", ""},
      {"json post", branded, json_post, "POST", "tavo-node-app/0.2.0", "*/*", "application/json", "{\"a\":1}"},
      {"post without a content type gets none", quick(), bare_post, "POST", "", "*/*", "", "x=1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = run_task(fetch(make_client(c.options), c.request));
    ASSERT_EQ(a.send_error, "");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"ok\":true}");
    std::lock_guard lk(m);
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.get_header_value("User-Agent"), c.user_agent);
    EXPECT_EQ(seen.has_header("User-Agent"), !c.user_agent.empty());
    EXPECT_EQ(seen.get_header_value("Accept"), c.accept);
    EXPECT_EQ(seen.get_header_value("Content-Type"), c.content_type);
    EXPECT_FALSE(seen.has_header("Expect"));
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.version, "HTTP/1.1");
  }
}

// Any status from 200 to 599, errors included, comes back as a response with its body, not as a
// send error.
TEST(HttpClient, AnyStatusIsAResponse) {
  HttpServer s;
  s.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("<html>oops</html>", "text/html");
  });
  s.start();
  auto c = make_client(quick());
  for (int code : {200, 201, 403, 404, 500, 502, 599}) {
    SCOPED_TRACE(code);
    auto a = run_task(fetch(c, Request::get(s.url("/status/" + std::to_string(code)))));
    EXPECT_EQ(a.send_error, "");
    EXPECT_EQ(a.status, code);
    EXPECT_EQ(a.body, "<html>oops</html>");
  }
}

// Ten 302 hops in a row are followed to the final body. The eleventh turns the whole send into an
// error that mentions redirects, with no status.
TEST(HttpClient, FollowsAtMostTenRedirectsInARow) {
  HttpServer s;
  s.server().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    res.set_content("moving on", "text/plain");
    res.set_redirect("/hop/" + std::to_string(left - 1), 302);
  });
  s.start();
  auto c = make_client(quick());
  auto ten = run_task(fetch(c, Request::get(s.url("/hop/10"))));
  EXPECT_EQ(ten.send_error, "");
  EXPECT_EQ(ten.status, 200);
  EXPECT_EQ(ten.body, "arrived");
  auto eleven = run_task(fetch(c, Request::get(s.url("/hop/11"))));
  EXPECT_NE(eleven.send_error.find("redirect"), std::string::npos) << eleven.send_error;
  EXPECT_EQ(eleven.status, 0);
}

TEST(HttpClient, RequestsWithoutAResponseFail) {
  // A port that was just free: nothing listens on it.
  int closed_port;
  {
    HttpServer s;
    s.start();
    closed_port = s.port();
  }
  struct Case {
    const char* name;
    std::string url;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed_port) + "/x", "error sending request for url (http://127.0.0.1:"},
      {"malformed", "http://[::1/x", "invalid URL (http://[::1/x): "},
      {"other scheme", "ftp://127.0.0.1/x", "invalid URL (ftp://127.0.0.1/x): the scheme is neither http nor https"},
      {"no scheme", "not a url", "invalid URL (not a url): "},
      {"empty", "", "invalid URL (): "},
  };
  auto c = make_client(quick());
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto a = run_task(fetch(c, Request::get(k.url)));
    EXPECT_TRUE(a.send_error.starts_with(k.expected)) << a.send_error;
  }
}

// With a 300 ms limit the silent server ends in a send time-out that takes at least that long. A
// body promised at 100 bytes but cut short must also end by time-out.
TEST(HttpClient, TheTotalTimeOutCoversHeadersAndBody) {
  RawServer silent([](int fd) { RawServer::read_head(fd); });
  RawServer stalling([](int fd) {
    RawServer::read_head(fd);
    RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":");
  });
  auto c = make_client(quick(300ms));

  auto start = std::chrono::steady_clock::now();
  auto never = run_task(fetch(c, Request::get(silent.url("/x"))));
  EXPECT_NE(never.send_error.find("Timeout was reached"), std::string::npos) << never.send_error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  // On a busy machine the limit may run out before the headers are read; either way the time-out
  // is what ends the request.
  auto stalled = run_task(fetch(c, Request::get(stalling.url("/x"))));
  if (stalled.send_error.empty()) {
    EXPECT_EQ(stalled.status, 200);
    EXPECT_TRUE(stalled.body_error.starts_with("error reading response body: Timeout was reached")) << stalled.body_error;
  } else {
    EXPECT_NE(stalled.send_error.find("Timeout was reached"), std::string::npos) << stalled.send_error;
  }
}

TEST(HttpClient, HeadersArriveBeforeTheBody) {
  // The server sends the headers and holds the body back until the client has seen the status.
  std::promise<void> status_seen;
  // Shared so that the server thread can block on it while the client coroutine sets the promise.
  auto seen = status_seen.get_future().share();
  RawServer late([&](int fd) {
    RawServer::read_head(fd);
    RawServer::write_all(fd, "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\n");
    // If send waited for the body, this wait would never end and the request would fail on
    // time-out, not return "done".
    seen.wait();
    RawServer::write_all(fd, "done");
  });
  auto c = make_client(quick());
  auto a = run_task([&]() -> runtime::Task<Answer> {
    Answer a;
    auto resp = co_await c->send(Request::get(late.url("/x")));
    a.status = resp->status();
    status_seen.set_value();
    auto body = co_await resp->read_body();
    a.body = body.ok() ? *body : body.error();
    co_return a;
  }());
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body, "done");
}

// A 1 MiB body against a 1000-byte limit still returns status 200. Only read_body fails, with the
// limit in its message. The default client reads the full MiB.
TEST(HttpClient, BodyLimit) {
  HttpServer s;
  s.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'x'), "text/plain");
  });
  s.start();
  ClientOptions limited = quick();
  limited.max_body_bytes = 1000;
  auto a = run_task(fetch(make_client(limited), Request::get(s.url("/big"))));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body_error, "error reading response body: the body exceeds 1000 bytes");
  auto b = run_task(fetch(make_client(quick()), Request::get(s.url("/big"))));
  EXPECT_EQ(b.body.size(), std::size_t{1} << 20);
}

// Thirty-two requests run at once on one client, and each must get back its own echoed number.
TEST(HttpClient, ManyTasksShareOneClient) {
  HttpServer s;
  s.server().Get(R"(/echo/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1], "text/plain");
  });
  s.start();
  auto c = make_client(quick(5000ms));
  std::vector<std::future<Answer>> futures;
  for (int i = 0; i < 32; ++i)
    futures.push_back(tavo::test::spawn_future(fetch(c, Request::get(s.url("/echo/" + std::to_string(i))))));
  for (int i = 0; i < 32; ++i) {
    auto a = futures[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(a.body, std::to_string(i)) << a.send_error << a.body_error;
  }
}

// The server promises 1,000,000 bytes and sends three. The response is dropped unread, and
// releasing the client must not wait out the ten-second time-out.
TEST(HttpClient, AnUnreadBodyIsAbandoned) {
  RawServer endless([](int fd) {
    RawServer::read_head(fd);
    RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nabc");
  });
  auto c = make_client(quick(10000ms));
  auto start = std::chrono::steady_clock::now();
  int status = run_task([&]() -> runtime::Task<int> {
    auto resp = co_await c->send(Request::get(endless.url("/x")));
    co_return resp->status();
  }());
  EXPECT_EQ(status, 200);
  c.reset();  // the driver ends at once: no transfer keeps it waiting for the time-out
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
}

// Both spellings of each variable, cleared before every case so the host environment cannot leak
// in.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// A non-empty lowercase variable beats its uppercase twin, while an empty one falls through to it.
// all_proxy fills both the http and https slots unless a specific variable overrides one. no_proxy
// follows the same case rule.
TEST(HttpProxies, EitherCaseOfTheStandardVariables) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    Proxies want;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"http_proxy", "http://a:1"}}, {"http://a:1", "", ""}},
      {{{"HTTP_PROXY", "http://a:1"}}, {"http://a:1", "", ""}},
      {{{"HTTPS_PROXY", "http://s:2"}, {"NO_PROXY", "x.example"}}, {"", "http://s:2", "x.example"}},
      {{{"ALL_PROXY", "socks5://all:3"}}, {"socks5://all:3", "socks5://all:3", ""}},
      {{{"all_proxy", "socks5://all:3"}, {"https_proxy", "http://s:2"}}, {"socks5://all:3", "http://s:2", ""}},
      {{{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}}, {"http://lower:1", "", ""}},
      {{{"http_proxy", ""}, {"HTTP_PROXY", "http://upper:1"}}, {"http://upper:1", "", ""}},
      {{{"no_proxy", "lower"}, {"NO_PROXY", "upper"}}, {"", "", "lower"}},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    // The ScopedEnv objects restore the previous values when env is destroyed at the end of each
    // iteration.
    for (const char* name : kProxyVariables) env.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    EXPECT_EQ(proxies_from_environment(), c.want) << (c.env.empty() ? "none" : c.env[0].first);
  }
  const Proxies p{"http://h:1", "http://s:2", ""};
  // Scheme matching ignores case, and only exact http and https schemes get a proxy.
  EXPECT_EQ(proxy_for(p, "http://x/"), "http://h:1");
  EXPECT_EQ(proxy_for(p, "HTTPS://x/"), "http://s:2");
  EXPECT_EQ(proxy_for(p, "ftp://x/"), "");
  EXPECT_EQ(proxy_for(p, "httpx://x/"), "");
}

TEST(HttpClient, SendsThroughTheProxyItIsGiven) {
  // The .invalid host can never resolve, so a "proxied!" body can only come through the proxy.
  test::LoopbackProxy proxy("proxied!");
  HttpServer direct;
  direct.server().Get("/d", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  direct.start();

  // Whatever the environment says, a client uses only the proxies of its options.
  test::ScopedEnv env("http_proxy", "http://127.0.0.1:9");
  ClientOptions o = quick();
  o.proxies = {proxy.url(), proxy.url(), "127.0.0.1"};
  auto c = make_client(o);
  auto via = run_task(fetch(c, Request::get("http://gateway.invalid/api/x")));
  auto tunnel = run_task(fetch(c, Request::get("https://gateway.invalid/api/x")));
  auto bypass = run_task(fetch(c, Request::get(direct.url("/d"))));
  auto none = run_task(fetch(make_client(quick()), Request::get(direct.url("/d"))));

  EXPECT_EQ(via.body, "proxied!") << via.send_error;
  EXPECT_EQ(bypass.body, "direct") << bypass.send_error;
  EXPECT_EQ(none.body, "direct") << none.send_error;
  // Plain http reaches the proxy as an absolute-form GET, and https as a CONNECT to port 443. The
  // bypassed loopback request never reaches the proxy.
  EXPECT_EQ(proxy.heads(), (std::vector<std::string>{"GET http://gateway.invalid/api/x HTTP/1.1",
                                                     "CONNECT gateway.invalid:443 HTTP/1.1"}));
}

// Known codes get their standard phrase. Others, 418 included, get "<unknown status code>".
TEST(HttpStatus, TextHasTheStandardPhrase) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {200, "200 OK"}, {403, "403 Forbidden"}, {404, "404 Not Found"}, {502, "502 Bad Gateway"},
      {500, "500 Internal Server Error"}, {429, "429 Too Many Requests"}, {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"}, {418, "418 <unknown status code>"},
  };
  for (auto& c : cases) EXPECT_EQ(status_text(c.code), c.text);
}

// Counts PEM begin markers, and more than a hundred must be present.
TEST(HttpRoots, TheBuiltInBundleHoldsThePublicRoots) {
  std::string_view roots = builtin_roots();
  std::size_t count = 0;
  for (auto p = roots.find("-----BEGIN CERTIFICATE-----"); p != std::string_view::npos;
       p = roots.find("-----BEGIN CERTIFICATE-----", p + 1))
    ++count;
  EXPECT_GT(count, 100u);
}

}  // namespace
}  // namespace tavo::http
