/*
 * Runs each gateway command (earnings, claim, leaderboard, pricing, wallet) end to end against
 * loopback HTTP servers and checks both what the command returns and what reached the wire. A test
 * first builds a FakeGateway, which records every request and answers from a per-path table. It
 * then builds a Home, which points HOME at a temporary directory whose settings name that gateway,
 * and drives a command to completion with run_task. Results and errors are folded into one string,
 * with "=" before a JSON value, so one table of cases can expect either. The client time-out is
 * shortened once during static initialisation, and only the redirect test raises it again.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>

#include "base/clock.h"
#include "commands/gateway/gateway_commands.h"
#include "config/config.h"
#include "gateway/base58.h"
#include "gateway/gateway.h"
#include "gateway/keypair_fixture.h"
#include "http/loopback.h"

namespace tavo::gateway_commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::HttpServer;
using test::RawServer;
using test::run_task;
using test::TempDir;

// The product keeps 15 s; the suite's stalled gateways give up sooner, yet a crowded machine still
// gets ten redirects through in time.
const bool kShortTimeout = (gateway::testing::set_timeout(5000ms), true);

// The wallet string every proof and every wallet output must carry: the base58 form of the
// fixture's raw public key bytes.
const std::string kWallet = [] {
  // hex_to_bytes hands back raw bytes in a std::string, so they are copied into a byte vector for
  // base58_encode.
  std::string pk = test::hex_to_bytes(test::kRfcPubHex);
  return gateway::base58_encode(std::vector<std::uint8_t>(pk.begin(), pk.end()));
}();

// A HOME of its own with a settings file pointing at `gateway` and a keypair file.
class Home {
 public:
  // The keypair path is recorded and written into the settings even when with_keypair is false, so
  // the settings then name a file that does not exist. setenv overwrites HOME, so the latest Home
  // wins. The loops below rely on this to give each case its own gateway.
  explicit Home(const std::string& gateway, bool with_keypair = true) {
    keypair_ = (dir_.path() / "id.json").string();
    if (with_keypair) dir_.write("id.json", test::keypair_text());
    // The settings file sits in a subdirectory, which is created before the file is written into
    // it.
    std::filesystem::create_directories(dir_.path() / ".tavo-node");
    auto cfg = config::default_config();
    cfg.gateway = gateway;
    cfg.keypair_path = keypair_;
    dir_.write(".tavo-node/app.json", config::write_config_json(cfg, json::Layout::Pretty));
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  // Replaces the whole settings file with raw text, so a test can plant settings that fail to
  // load.
  void write_settings(std::string_view text) const { dir_.write(".tavo-node/app.json", text); }
  const std::string& keypair() const { return keypair_; }

 private:
  TempDir dir_;
  std::string keypair_;
};

// One recorded request. A header the request lacked is stored as an empty string.
struct Seen {
  std::string method, path, user_agent, accept, content_type, body;
};

// A gateway on the loopback address that records each request and answers from a table.
class FakeGateway {
 public:
  FakeGateway() {
    // Shared by the GET and POST routes. It runs on the server's worker threads, so the mutex
    // guards seen_ and answers_ against answer() and seen() called from the test thread. A path
    // with no answer is still recorded, then gets a bare 404.
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(m_);
      seen_.push_back({req.method, req.path, req.get_header_value("User-Agent"), req.get_header_value("Accept"),
                       req.get_header_value("Content-Type"), req.body});
      auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    };
    // Close after each answer: the process's one client would keep idle connections that hold the
    // server's workers (and its stop) for their whole keep-alive time.
    s_.server().set_keep_alive_max_count(1);
    // The ".*" pattern sends every path to the same recorder.
    s_.server().Get(".*", record);
    s_.server().Post(".*", record);
    s_.start();
  }
  // A later answer for the same path replaces the earlier one, which lets a loop of cases reuse
  // one gateway.
  void answer(const std::string& path, int status, std::string body) {
    std::lock_guard lk(m_);
    answers_[path] = {status, std::move(body)};
  }
  // Returns a copy taken under the lock, so the caller never reads while a worker appends.
  std::vector<Seen> seen() {
    std::lock_guard lk(m_);
    return seen_;
  }
  // The default "ws" scheme still reaches this HTTP server, so the commands must turn a ws origin
  // into an http request URL.
  std::string origin(const std::string& scheme = "ws") const { return scheme + "://127.0.0.1:" + std::to_string(s_.port()); }

 private:
  HttpServer s_;
  std::mutex m_;
  std::vector<Seen> seen_;
  std::map<std::string, std::pair<int, std::string>> answers_;
};

std::uint64_t now_ms() { return base::epoch_millis(std::chrono::system_clock::now()); }

// The proof in a request body: keys in order, a valid signature over the proof message.
void expect_valid_proof(const std::string& body, std::uint64_t from, std::uint64_t to) {
  // Key order is checked on the raw text, because parsing into an object discards it. The body
  // must begin with wallet, then ts, then sig.
  auto j = Json::parse(body);
  ASSERT_TRUE(j.is_object());
  const std::string prefix = "{\"wallet\":\"" + kWallet + "\",\"ts\":";
  EXPECT_TRUE(body.starts_with(prefix)) << body;
  // The caller's from/to bracket the command run, so the signed time must fall inside that window.
  const std::uint64_t ts = j["ts"].get<std::uint64_t>();
  EXPECT_NE(body.find(prefix + std::to_string(ts) + ",\"sig\":\""), std::string::npos) << body;
  EXPECT_GE(ts, from);
  EXPECT_LE(ts, to);
  const std::string sig_b64 = j["sig"];
  unsigned char sig[64];
  std::size_t len = 0;
  // Decodes the standard base64 alphabet into a 64-byte buffer. A non-zero return means the
  // signature text was not valid base64 or did not fit.
  ASSERT_EQ(sodium_base642bin(sig, sizeof sig, sig_b64.data(), sig_b64.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL), 0);
  // The signed message joins a fixed prefix, the wallet and the decimal millisecond time with
  // colons.
  const std::string message = "tavo-node:v1:earnings:" + kWallet + ":" + std::to_string(ts);
  std::string pk = test::hex_to_bytes(test::kRfcPubHex);
  // Verifies the detached signature against the fixture's public key, so a body signed by any
  // other key, or over any other message, fails.
  EXPECT_EQ(crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                        reinterpret_cast<const unsigned char*>(pk.data())), 0);
}

TEST(GatewayCommands, EarningsAndClaimCarryASignedProof) {
  FakeGateway gw;
  gw.answer("/api/node/v1/earnings", 200, R"({"success":true,"data":{"owedUsd":1.5,"payouts":[]}})");
  gw.answer("/api/node/v1/earnings/claim", 200, R"({"success":true,"data":{"claimed":true}})");
  // The trailing slash on the gateway must not double up, since the recorded paths below have
  // single slashes.
  Home home(gw.origin() + "/");

  // The two timestamps enclose both commands, so one window checks both proofs.
  const auto from = now_ms();
  auto earnings = run_task(fetch_earnings());
  auto claim = run_task(claim_earnings());
  const auto to = now_ms();
  ASSERT_TRUE(earnings.ok()) << earnings.error();
  EXPECT_EQ(*earnings, Json::parse(R"({"owedUsd":1.5,"payouts":[]})"));
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_EQ(*claim, Json::parse(R"({"claimed":true})"));

  auto seen = gw.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/node/v1/earnings");
  EXPECT_EQ(seen[1].path, "/api/node/v1/earnings/claim");
  for (const auto& s : seen) {
    SCOPED_TRACE(s.path);
    // Both proof commands use POST with a JSON body and the branded headers.
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.user_agent, "tavo-node-app/0.2.0");
    EXPECT_EQ(s.accept, "*/*");
    EXPECT_EQ(s.content_type, "application/json");
    expect_valid_proof(s.body, from, to);
  }
}

TEST(GatewayCommands, AClockBefore1970SignsTimeZero) {
  FakeGateway gw;
  gw.answer("/api/node/v1/earnings", 200, R"({"success":true,"data":1})");
  Home home(gw.origin());
  // A clock five seconds before the epoch must produce a signed time of exactly 0.
  testing::set_clock([] { return std::chrono::system_clock::time_point(-5000ms); });
  auto r = run_task(fetch_earnings());
  // The clock is restored before any ASSERT, so a failing assertion cannot leave the override in
  // place for later code.
  testing::set_clock(nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  auto seen = gw.seen();
  ASSERT_EQ(seen.size(), 1u);
  expect_valid_proof(seen[0].body, 0, 0);
  // epoch_millis truncates: 1234567 ms plus 999 µs still gives 1234567.
  EXPECT_EQ(base::epoch_millis(std::chrono::system_clock::time_point(1234567ms + 999us)), 1234567u);
}

// A keypair that cannot be read fails the proof commands before any request is sent, and leaves
// the unsigned commands working.
TEST(GatewayCommands, AMissingKeypairStopsOnlyTheProofCommands) {
  FakeGateway gw;
  gw.answer("/api/node/v1/leaderboard", 200, R"({"success":true,"data":{"entries":[]}})");
  gw.answer("/api/inference/v1/models", 200, R"({"data":[{"id":"m","provider":"community"}]})");
  Home home(gw.origin(), /*with_keypair=*/false);
  // The error names the keypair path from the settings, followed by the OS error text and code.
  const std::string msg = "cannot read keypair at " + home.keypair() + ": No such file or directory (os error 2)";
  EXPECT_EQ(run_task(fetch_earnings()).error(), msg);
  EXPECT_EQ(run_task(claim_earnings()).error(), msg);
  // Nothing reached the gateway, so the keypair failure stops these commands before any network
  // use.
  EXPECT_TRUE(gw.seen().empty());
  auto board = run_task(fetch_leaderboard());
  ASSERT_TRUE(board.ok()) << board.error();
  EXPECT_EQ(*board, Json::parse(R"({"entries":[]})"));
  auto pricing = run_task(fetch_pricing());
  ASSERT_TRUE(pricing.ok()) << pricing.error();
  EXPECT_EQ(pricing->size(), 1u);
  auto seen = gw.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The leaderboard is a plain GET with no body and no Content-Type.
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/node/v1/leaderboard");
  EXPECT_EQ(seen[0].content_type, "");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].path, "/api/inference/v1/models");
  EXPECT_EQ(seen[1].user_agent, "tavo-node-app/0.2.0");
}

// The envelope decides the outcome, not the HTTP status. success:true with no data yields null,
// even under a 500. success:false yields its error text, or else a message built from the status.
// A body that is not JSON yields a decode error that names the status. Earnings and leaderboard
// must agree on every case.
TEST(GatewayCommands, EnvelopeOutcomesReachTheCommand) {
  FakeGateway gw;
  Home home(gw.origin());
  struct Case {
    int status;
    std::string body;
    std::string expected;  // "=" followed by the data's JSON, or the error
  } cases[] = {
      {200, R"({"success":true})", "=null"},
      {500, R"({"success":true,"data":[1]})", "=[1]"},
      {200, R"({"success":false,"error":"not registered"})", "not registered"},
      {403, R"({"success":false})", "gateway request failed (HTTP 403 Forbidden)"},
      {502, "<html>bad gateway</html>", "gateway returned a non-JSON response (502 Bad Gateway): error decoding response body"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    gw.answer("/api/node/v1/earnings", c.status, c.body);
    gw.answer("/api/node/v1/leaderboard", c.status, c.body);
    for (auto* command : {&fetch_earnings, &fetch_leaderboard}) {
      auto r = run_task((*command)());
      // The "=" prefix keeps a successful value apart from an error string in one comparison.
      EXPECT_EQ(r.ok() ? "=" + r->dump() : r.error(), c.expected);
    }
  }
}

// Only JSON objects whose provider is exactly "community" are kept, in their original order; case
// or a leading space disqualifies an entry. The HTTP status is ignored when the body parses. A
// parsed body that is not an object with a "data" array is "malformed models catalog". A body that
// fails to parse as a whole gets the non-JSON error.
TEST(GatewayCommands, PricingKeepsTheCommunityEntries) {
  FakeGateway gw;
  // Three trailing slashes on the origin must still produce the single-slash models path checked
  // at the end.
  Home home(gw.origin("ws") + "///");
  const std::string non_json_404 = "gateway returned a non-JSON catalog (404 Not Found): error decoding response body";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {"filter", 200,
       R"({"data":[{"id":"a","provider":"community","price":{"in":1}},{"id":"b","provider":"Community"},{"id":"c"}]})",
       R"(=[{"id":"a","price":{"in":1},"provider":"community"}])"},
      {"non-objects skipped", 200, R"({"data":["x",3,null,{"provider":"community"},{"provider":" community"},{"provider":1}]})",
       R"(=[{"provider":"community"}])"},
      {"order kept", 200, R"({"object":"list","data":[{"n":2,"provider":"community"},{"n":1,"provider":"community"}]})",
       R"(=[{"n":2,"provider":"community"},{"n":1,"provider":"community"}])"},
      {"empty", 200, R"({"data":[]})", "=[]"},
      {"none pass", 200, R"({"data":[{"provider":"openai"}]})", "=[]"},
      {"status not tested", 500, R"({"data":[{"provider":"community"}]})", R"(=[{"provider":"community"}])"},
      {"surrounded by white space", 200, "\n {\"data\":[]} \t", "=[]"},
      {"top-level array", 200, R"([{"provider":"community"}])", "malformed models catalog"},
      {"no data", 200, R"({"models":[]})", "malformed models catalog"},
      {"data object", 200, R"({"data":{}})", "malformed models catalog"},
      {"data string", 200, R"({"data":"x"})", "malformed models catalog"},
      {"data null", 200, R"({"data":null})", "malformed models catalog"},
      {"a string", 200, R"("catalog")", "malformed models catalog"},
      {"html 404", 404, "<html>Not Found</html>", non_json_404},
      {"invalid UTF-8", 404, "{\"data\":[{\"provider\":\"community\",\"id\":\"\xff\"}]}", non_json_404},
      {"empty 404", 404, "", non_json_404},
      {"text after", 404, R"({"data":[]} {})", non_json_404},
      {"deep nesting", 404, std::string(50000, '[') + std::string(50000, ']'), non_json_404},
  };
  // The same gateway answer is overwritten for each case, so only the latest table entry is
  // served.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw.answer("/api/inference/v1/models", c.status, c.body);
    auto r = run_task(fetch_pricing());
    EXPECT_EQ(r.ok() ? "=" + r->dump() : r.error(), c.expected);
  }
  // Confirms the triple-slash origin still reached the right path.
  EXPECT_EQ(gw.seen().back().path, "/api/inference/v1/models");
}

// A gateway setting of the wrong type makes every command, ensure_wallet included, return exactly
// the settings loader's error.
TEST(GatewayCommands, SettingsFaultsEndEveryCommand) {
  Home home("ws://127.0.0.1:1");
  home.write_settings("{\"gateway\": 5}");
  // The expected text comes from the loader itself, so the test does not fix its wording.
  const std::string settings_error = config::load_config().error();
  ASSERT_FALSE(settings_error.empty());
  for (auto* command : {&fetch_earnings, &claim_earnings, &fetch_leaderboard, &fetch_pricing, &ensure_wallet})
    EXPECT_EQ(run_task((*command)()).error(), settings_error);
}

TEST(GatewayCommands, AGatewayOutOfReach) {
  // A port that was just free: the server is started and destroyed inside the block, so nothing
  // listens on it afterwards.
  int closed_port;
  {
    HttpServer probe;
    probe.start();
    closed_port = probe.port();
  }
  // Reads the request head and never answers.
  RawServer silent([](int fd) { RawServer::read_head(fd); });
  // Promises a 50-byte body but sends fewer bytes, so reading the body can end only by time-out.
  RawServer stalling([](int fd) {
    RawServer::read_head(fd);
    RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"success\":true,");
  });

  struct Case {
    const char* name;
    std::string gateway;
    std::string starts;
  } cases[] = {
      {"refused", "ws://127.0.0.1:" + std::to_string(closed_port), "cannot reach gateway: error sending request for url"},
      {"unusable scheme", "gopher://127.0.0.1", "cannot reach gateway: invalid URL (gopher://127.0.0.1/api/"},
      {"malformed", "wss://[::1", "cannot reach gateway: invalid URL (https://[::1/api/node/v1/leaderboard): "},
      {"never answers", "ws://" + silent.url("").substr(7), "cannot reach gateway: error sending request for url"},
      {"body stalls", "ws://" + stalling.url("").substr(7),
       "gateway returned a non-JSON response (200 OK): error reading response body: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home(c.gateway);
    const auto start = std::chrono::steady_clock::now();
    auto r = run_task(fetch_leaderboard());
    const std::string got = r.ok() ? "=" + r->dump() : r.error();
    EXPECT_TRUE(got.starts_with(c.starts)) << got;
    // With the five-second time-out each case must end well under ten seconds, including the
    // silent server and the stalled body.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  // Pricing and earnings report an unreachable gateway with the same prefix. Earnings gets that
  // far because this Home has a keypair.
  Home home("ws://127.0.0.1:" + std::to_string(closed_port));
  EXPECT_TRUE(run_task(fetch_pricing()).error().starts_with("cannot reach gateway: "));
  EXPECT_TRUE(run_task(fetch_earnings()).error().starts_with("cannot reach gateway: "));
}

// Eleven fresh connections can outlast the suite's short time-out on a busy machine. Every test
// runs in a process of its own and the shared client is built on first use, so this one gets the
// product's time-out.
TEST(GatewayCommands, RedirectsAreFollowedTenInARow) {
  // Raises the time-out before this process builds its shared client, so the setting takes effect.
  gateway::testing::set_timeout(15s);
  HttpServer loop;
  // Closes after each answer, so the eleven hops each open a fresh connection.
  loop.server().set_keep_alive_max_count(1);
  // The first group is the hops left and the second is the rest of the path, which is the
  // command's API path. A request for /hop/N/... is redirected to /hop/N-1/... with that path
  // kept, until 0 answers with the envelope.
  loop.server().Get(R"(/hop/(\d+)(/.*))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) res.set_content(R"({"success":true,"data":"arrived"})", "application/json");
    else res.set_redirect("/hop/" + std::to_string(left - 1) + req.matches[2].str(), 307);
  });
  loop.start();
  const std::string loop_origin = "ws://127.0.0.1:" + std::to_string(loop.port());
  struct Case {
    const char* name;
    std::string gateway;
    std::string starts;
  } cases[] = {
      {"11 redirects", loop_origin + "/hop/11", "cannot reach gateway: error sending request for url"},
      {"10 redirects", loop_origin + "/hop/10", "=\"arrived\""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home(c.gateway);
    auto r = run_task(fetch_leaderboard());
    const std::string got = r.ok() ? "=" + r->dump() : r.error();
    EXPECT_TRUE(got.starts_with(c.starts)) << got;
  }
}

// Twelve overlapping commands, alternating leaderboard and earnings, must all succeed while at
// most one client is built.
TEST(GatewayCommands, OverlappingCommandsShareOneClient) {
  FakeGateway gw;
  gw.answer("/api/node/v1/leaderboard", 200, R"({"success":true,"data":7})");
  gw.answer("/api/node/v1/earnings", 200, R"({"success":true,"data":8})");
  Home home(gw.origin());
  const int before = gateway::testing::clients_built();
  std::vector<std::future<std::optional<Result<Json>>>> runs;
  for (int i = 0; i < 12; ++i)
    runs.push_back(tavo::test::spawn_future([](int n) -> runtime::Task<std::optional<Result<Json>>> {
      // Odd indices run the leaderboard, which answers 7; even indices run earnings, which answers
      // 8. The check below relies on that split.
      if (n % 2) co_return co_await fetch_leaderboard();
      co_return co_await fetch_earnings();
    }(i)));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The optional is dereferenced on the assumption that every spawned task finished with a
    // value.
    auto r = *runs[i].get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, i % 2 ? 7 : 8);
  }
  // The count is compared against the value taken before the spawns.
  EXPECT_LE(gateway::testing::clients_built() - before, 1);
}

TEST(EnsureWallet, OutputTable) {
  const std::string k = kWallet;
  // 32 bytes of which the first two are zero: two leading "1".
  std::vector<std::uint8_t> zeros(32, 0x5a);
  zeros[0] = zeros[1] = 0;
  const std::string with_ones = gateway::base58_encode(zeros);
  ASSERT_TRUE(with_ones.starts_with("11"));
  // Valid base58 of the wrong length, 31 and 33 bytes, must be rejected.
  const std::string b31 = gateway::base58_encode(std::vector<std::uint8_t>(31, 7));
  const std::string b33 = gateway::base58_encode(std::vector<std::uint8_t>(33, 7));
  struct Case {
    const char* name;
    std::string output;
    std::string expected;
  } cases[] = {
      {"key", k + "\n", "=" + k},
      {"notice, key, blank lines", "Created a new keypair\n" + k + "\n\n  \n\t\n", "=" + k},
      {"spaces around", "   " + k + " \t\r\n", "=" + k},
      {"unicode spaces around", "\xc2\xa0\xe2\x80\x83" + k + "\xe3\x80\x80\n", "=" + k},
      {"no final line feed", k, "=" + k},
      {"leading ones", with_ones + "\n", "=" + with_ones},
      {"nothing", "", "tavo-node wallet printed nothing"},
      {"blank lines only", "\n \n\t\r\n\n", "tavo-node wallet printed nothing"},
      {"a warning after the key", k + "\nwarning: keypair is world-readable\n", "unexpected wallet output: warning: keypair is world-readable"},
      {"31 bytes", b31 + "\n", "unexpected wallet output: " + b31},
      {"33 bytes", b33 + "\n", "unexpected wallet output: " + b33},
      {"a zero", "0" + k.substr(1) + "\n", "unexpected wallet output: 0" + k.substr(1)},
      {"an O", "O" + k.substr(1), "unexpected wallet output: O" + k.substr(1)},
      {"an I", k.substr(1) + "I", "unexpected wallet output: " + k.substr(1) + "I"},
      {"an l", "l" + k.substr(1), "unexpected wallet output: l" + k.substr(1)},
      {"inner space", k.substr(0, 10) + " " + k.substr(10), "unexpected wallet output: " + k.substr(0, 10) + " " + k.substr(10)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_wallet_output(c.output);
    EXPECT_EQ(r.ok() ? "=" + r->get<std::string>() : r.error(), c.expected);
  }
}

TEST(EnsureWallet, ThroughTheNodeProgram) {
  Home home("ws://127.0.0.1:1");
  // The first run uses the real node program with this Home's keypair and must print kWallet.
  auto r = run_task(ensure_wallet());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json(kWallet));

  // Builds a command that runs the fake_node test program, scripted by FAKE_NODE_STEPS lines of
  // "out", "err" or "exit". No arguments are set, yet the failure text below names the wallet
  // subcommand and keypair path. That text is therefore built by ensure_wallet_with, not taken
  // from the program.
  auto fake = [](std::string steps) {
    process::Command c;
    c.program = std::string(TAVO_TEST_BIN_DIR) + "/fake_node";
    c.extra_env.push_back("FAKE_NODE_STEPS=" + steps);
    return Result<process::Command>(std::move(c));
  };
  struct Case {
    const char* name;
    std::string steps;
    std::string expected;
  } cases[] = {
      {"notice then key", "out Using keypair file\nout " + kWallet + "\nout \nexit 0", "=\"" + kWallet + "\""},
      {"stderr is ignored", "err " + kWallet.substr(3) + "\nout " + kWallet + "\nexit 0", "=\"" + kWallet + "\""},
      {"prints nothing", "err oops\nexit 0", "tavo-node wallet printed nothing"},
      {"prints a warning last", "out " + kWallet + "\nout deprecated flag\nexit 0", "unexpected wallet output: deprecated flag"},
      {"fails", "out " + kWallet + "\nexit 3", "tavo-node wallet --keypair " + home.keypair() + " exited with code 3"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run_task(ensure_wallet_with(fake(c.steps)));
    EXPECT_EQ(got.ok() ? "=" + got->dump() : got.error(), c.expected);
  }
}

}  // namespace
}  // namespace tavo::gateway_commands
