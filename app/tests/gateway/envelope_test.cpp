/*
 * Checks the gateway HTTP layer end to end against loopback servers: how an origin becomes an HTTP
 * base, the shared client's headers, redirect cap and proxy use, and how read_envelope turns a
 * response into JSON data or an exact error text. Most tests build a client from
 * gateway_client_options, send one GET inside run_task and hand the response to read_envelope. A
 * send failure gets a "send: " prefix, so it never looks like an envelope error. One server serves
 * the whole envelope table, with the route index picking the row, and parse_envelope is also
 * checked on its own.
 */
#include <gtest/gtest.h>

#include "support/run_task.h"

#include <asio/co_spawn.hpp>

#include <memory>
#include <set>

#include "gateway/gateway.h"
#include "http/loopback.h"
#include "support/scratch_dir.h"

namespace tavo::gateway {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::RawServer;
using test::run_task;

TEST(GatewayHttpBase, Table) {
  struct Case {
    const char* origin;
    const char* base;
  } cases[] = {
      {"wss://host", "https://host"},
      {"ws://host:8080", "http://host:8080"},
      {"wss://host/", "https://host"},
      {"wss://host///", "https://host"},
      {"https://host//", "https://host"},
      {"http://host:1/path/", "http://host:1/path"},
      {"WSS://host", "WSS://host"},
      {"wss://", "https:"},
      {"", ""},
      {"ws:/x", "ws:/x"},
      {"///", ""},
      {" wss://host", " wss://host"},
  };
  // The origin is streamed into the failure message so that a mismatch names its row.
  for (auto& c : cases) EXPECT_EQ(gateway_http_base(c.origin), c.base) << c.origin;
}

// The final hop echoes the User-Agent and Accept it received as envelope data, so the test sees
// exactly what the gateway client options send.
TEST(GatewayClient, TheGatewaySeesTheProductAndMayRedirectTenTimes) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers with what the request carried.
  HttpServer s;
  s.server().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // matches[1] is the digit group of the route, so /hop/10 takes ten redirects before the
    // answer.
    const int left = std::stoi(req.matches[1]);
    if (left > 0) {
      res.set_redirect("/hop/" + std::to_string(left - 1));
      return;
    }
    nlohmann::json seen = {{"userAgent", req.get_header_value("User-Agent")}, {"accept", req.get_header_value("Accept")}};
    res.set_content(nlohmann::json{{"success", true}, {"data", seen}}.dump(), "application/json");
  });
  s.start();
  auto client = http::Client::create(gateway_client_options());
  ASSERT_TRUE(client.ok());
  // fetch(n) costs n redirects plus one final answer, so fetch(10) sits exactly at the limit and
  // fetch(11) is one past it.
  const auto fetch = [&](int hops) {
    return run_task([&]() -> runtime::Task<Result<nlohmann::json>> {
      auto resp = co_await (*client)->send(http::Request::get(s.url("/hop/" + std::to_string(hops))));
      if (!resp) co_return Err{"send: " + resp.error()};
      co_return co_await read_envelope(std::move(*resp));
    }());
  };
  auto direct = fetch(0);
  ASSERT_TRUE(direct.ok()) << direct.error();
  // nlohmann orders object keys when it dumps them, so accept comes before userAgent whatever
  // order they were inserted in.
  EXPECT_EQ(direct->dump(), R"({"accept":"*/*","userAgent":"tavo-node-app/0.2.0"})");
  auto ten = fetch(10);
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->dump(), direct->dump()) << "the headers stay on every hop";
  auto eleven = fetch(11);
  EXPECT_FALSE(eleven.ok()) << "an eleventh redirect in a row is refused";
  // A time limit is what this constant is: waiting it out here would only make the suite slow.
  EXPECT_EQ(kGatewayTimeout, 15000ms);
}

// Every other proxy variable is given to ScopedEnv as std::nullopt, which leaves HTTP_PROXY the
// only one set here. The ws origin is rewritten to http by gateway_http_base, which is why the
// plain-http proxy variable is the one that applies.
TEST(GatewayClient, AWsGatewayGoesThroughTheUpperCaseHttpProxy) {
  test::LoopbackProxy proxy(R"({"success":true,"data":{"via":"proxy"}})");
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    env.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
  env.push_back(std::make_unique<test::ScopedEnv>("HTTP_PROXY", proxy.url()));
  auto client = http::Client::create(gateway_client_options());
  ASSERT_TRUE(client.ok());
  const std::string url = gateway_http_base("ws://gateway.invalid:8080/") + "/api/node/v1/leaderboard";
  auto got = run_task([&]() -> runtime::Task<Result<nlohmann::json>> {
    auto resp = co_await (*client)->send(http::Request::get(url));
    if (!resp) co_return Err{"send: " + resp.error()};
    co_return co_await read_envelope(std::move(*resp));
  }());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->dump(), R"({"via":"proxy"})");
  // The proxy sees an absolute-form request line carrying the rewritten http URL, which shows the
  // request went through it.
  EXPECT_EQ(proxy.heads(), (std::vector<std::string>{"GET http://gateway.invalid:8080/api/node/v1/leaderboard HTTP/1.1"}));
}

// Sixteen coroutines call gateway_client at the same time through spawn_future. All of them must
// get the same pointer. clients_built may rise by at most one, because an earlier test may already
// have built the client.
TEST(GatewayClient, OneClientEvenWhenCallersRace) {
  const int before = testing::clients_built();
  std::vector<std::future<std::optional<http::Client*>>> calls;
  for (int i = 0; i < 16; ++i)
    calls.push_back(tavo::test::spawn_future([]() -> runtime::Task<std::optional<http::Client*>> {
      auto c = gateway_client();
      co_return c.ok() ? std::optional<http::Client*>(c->get()) : std::nullopt;
    }()));
  std::set<http::Client*> seen;
  for (auto& f : calls) {
    auto c = f.get();
    ASSERT_TRUE(c);
    seen.insert(*c);
  }
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_LE(testing::clients_built() - before, 1);
  // A later call outside the race must still return that same instance.
  EXPECT_EQ(gateway_client()->get(), *seen.begin());
}

// One row of envelope_cases: status and body are what the server sends. A set data means success
// is expected with that dump; otherwise error holds the exact message.
struct EnvelopeCase {
  const char* name;
  int status;
  std::string body;
  // Either the data (as JSON text) or the error message.
  std::optional<std::string> data;
  std::string error = "";
};

// The not-JSON message embeds the status line, so the same reason appears once for each status the
// table uses.
const std::string kNotJson200 = "gateway returned a non-JSON response (200 OK): error decoding response body";
const std::string kNotJson502 = "gateway returned a non-JSON response (502 Bad Gateway): error decoding response body";

// Rows cover success with or without data, and the status being ignored whenever the body is a
// valid envelope. They cover the gateway's error text, with a fallback to the HTTP status when
// error is null or absent. They also cover bodies that are not exactly one envelope object: wrong
// types, duplicate keys, trailing text, invalid UTF-8, numbers beyond double range and deep
// nesting. Nesting 5000 levels deep under an ignored key still reads, while 100000 levels in data
// is refused.
std::vector<EnvelopeCase> envelope_cases() {
  return {
      {"data", 200, R"({"success":true,"data":{"owed":5,"list":[1,2]}})", R"({"list":[1,2],"owed":5})"},
      {"no data is null", 200, R"({"success":true})", "null"},
      {"data null", 200, R"({"success":true,"data":null})", "null"},
      {"success with an error text", 200, R"({"success":true,"data":{"a":1},"error":"ignored"})", R"({"a":1})"},
      {"status is not tested", 500, R"({"success":true,"data":[1]})", "[1]"},
      {"surrounded by white space", 200, " \r\n\t{\"success\":true,\"data\":7}\n ", "7"},
      {"other keys ignored", 200, R"({"meta":{"x":[{"y":null}]},"success":true,"data":"d","extra":1})", "\"d\""},
      {"gateway error text", 200, R"({"success":false,"error":"wallet not registered"})", std::nullopt,
       "wallet not registered"},
      {"empty error text", 200, R"({"success":false,"error":""})", std::nullopt, ""},
      {"error null, 403", 403, R"({"success":false,"error":null})", std::nullopt, "gateway request failed (HTTP 403 Forbidden)"},
      {"error absent, 599", 599, R"({"success":false})", std::nullopt, "gateway request failed (HTTP 599 <unknown status code>)"},
      {"no success", 200, R"({"data":1})", std::nullopt, kNotJson200},
      {"success as a string", 200, R"({"success":"true"})", std::nullopt, kNotJson200},
      {"success as a number", 200, R"({"success":1})", std::nullopt, kNotJson200},
      {"success null", 200, R"({"success":null})", std::nullopt, kNotJson200},
      {"success twice", 200, R"({"success":true,"success":true})", std::nullopt, kNotJson200},
      {"data twice", 200, R"({"success":true,"data":1,"data":2})", std::nullopt, kNotJson200},
      {"error twice", 200, R"({"success":false,"error":null,"error":"x"})", std::nullopt, kNotJson200},
      {"numeric error", 200, R"({"success":false,"error":5})", std::nullopt, kNotJson200},
      {"bare string", 502, R"("ok")", std::nullopt, kNotJson502},
      {"bare number", 502, "42", std::nullopt, kNotJson502},
      {"array", 502, R"([{"success":true}])", std::nullopt, kNotJson502},
      {"empty body", 502, "", std::nullopt, kNotJson502},
      {"html error page", 502, "<html><body>502 Bad Gateway</body></html>", std::nullopt, kNotJson502},
      {"text after the envelope", 200, R"({"success":true} x)", std::nullopt, kNotJson200},
      {"two envelopes", 200, R"({"success":true}{"success":true})", std::nullopt, kNotJson200},
      {"invalid UTF-8 in a string", 200, "{\"success\":true,\"data\":\"x\xb7\xb7\"}", std::nullopt, kNotJson200},
      {"unknown status, not JSON", 599, "oops", std::nullopt,
       "gateway returned a non-JSON response (599 <unknown status code>): error decoding response body"},
      {"deep nesting in data", 200, "{\"success\":true,\"data\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       std::nullopt, kNotJson200},
      // Numbers reach the caller as the nearest double; integers stay integers (-0 is 0).
      {"numbers in data", 200,
       R"({"success":true,"data":[0.333333333333333333333,1.00000000000000011102230246251565404236316680908203125,-0,)"
       R"(18446744073709551616,1e-400,-1.5]})",
       "[0.3333333333333333,1.0,0,1.8446744073709552e+19,0.0,-1.5]"},
      {"number out of range in data", 200, R"({"success":true,"data":[1e400]})", std::nullopt, kNotJson200},
      {"integer beyond every double in data", 200, "{\"success\":true,\"data\":" + std::string(400, '9') + "}",
       std::nullopt, kNotJson200},
      {"deep nesting in an ignored key", 200, "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + ",\"success\":true}",
       "null"},
  };
}

// Each case is served at /case/<index>, so one server and one client walk the whole table, and
// SCOPED_TRACE labels any failure with the case name.
TEST(ReadEnvelope, AnswersFromTheBodyAlone) {
  auto cases = envelope_cases();
  HttpServer s;
  s.server().Get(R"(/case/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // The matched digits index cases directly; the loop only requests indices below cases.size().
    const auto& c = cases[std::stoul(req.matches[1])];
    res.status = c.status;
    res.set_content(c.body, "application/json");
  });
  s.start();
  auto client = http::Client::create(gateway_client_options());
  ASSERT_TRUE(client.ok());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto got = run_task([&]() -> runtime::Task<Result<nlohmann::json>> {
      auto resp = co_await (*client)->send(http::Request::get(s.url("/case/" + std::to_string(i))));
      if (!resp) co_return Err{"send: " + resp.error()};
      co_return co_await read_envelope(std::move(*resp));
    }());
    if (c.data) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->dump(), *c.data);
    } else {
      // On an unexpected success, the streamed dump shows what was read.
      ASSERT_FALSE(got.ok()) << got->dump();
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// Both raw servers announce a 100-byte body but send fewer bytes. The first keeps the socket open
// and stalls; the second shuts the socket down after a complete-looking envelope.
TEST(ReadEnvelope, ABodyThatStallsOrBreaksOff) {
  RawServer stalling([](int fd) {
    RawServer::read_head(fd);
    RawServer::write_all(fd, "HTTP/1.1 502 Whatever\r\nContent-Length: 100\r\n\r\n{\"success\":");
  });
  RawServer cut([](int fd) {
    RawServer::read_head(fd);
    RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"success\":true}");
    ::shutdown(fd, SHUT_RDWR);
  });
  auto o = gateway_client_options();
  o.total_timeout = 2s;  // the stalled body ends by this limit; the cut one at once
  auto client = http::Client::create(o);
  ASSERT_TRUE(client.ok());
  for (auto* server : {&stalling, &cut}) {
    auto got = run_task([&]() -> runtime::Task<Result<nlohmann::json>> {
      auto resp = co_await (*client)->send(http::Request::get(server->url("/")));
      if (!resp) co_return Err{"send: " + resp.error()};
      co_return co_await read_envelope(std::move(*resp));
    }());
    ASSERT_FALSE(got.ok());
    // The error keeps the status line of the response. The stalled case must also carry the
    // timeout reason after the fixed prefix, while the cut case checks only the prefix, because
    // why is empty there.
    const std::string status = server == &stalling ? "502 Bad Gateway" : "200 OK";
    const std::string why = server == &stalling ? "Timeout was reached" : "";
    EXPECT_TRUE(got.error().starts_with("gateway returned a non-JSON response (" + status +
                                        "): error reading response body: " + why))
        << got.error();
  }
}

TEST(ParseEnvelope, KeepsDataAsAValue) {
  auto env = parse_envelope(R"({"error":"e","data":{"b":[1,{"c":true}],"a":"\u00e9"},"success":false})");
  ASSERT_TRUE(env);
  EXPECT_FALSE(env->success);
  EXPECT_EQ(env->error, "e");
  EXPECT_EQ(env->data, nlohmann::json::parse(R"({"a":"é","b":[1,{"c":true}]})"));
}

}  // namespace
}  // namespace tavo::gateway
