/*
 * Runs the gateway-facing commands. Each loads the settings anew, builds a request on the
 * gateway's HTTP base, sends it through the shared client and reads the answer's envelope, or runs
 * the node program's `wallet`. The earnings and claim requests carry a signed proof stamped with
 * milliseconds from a clock that tests can swap. The pricing command reads the raw catalog and
 * keeps only its community entries. The wallet commands take the address from the node program's
 * output.
 */
#include "commands/gateway/gateway_commands.h"

#include <mutex>

#include "base/clock.h"
#include "base/text.h"
#include "config/config.h"
#include "detect/sidecar.h"
#include "gateway/base58.h"
#include "gateway/gateway.h"
#include "gateway/keypair.h"
#include "http/http.h"
#include "json/reader.h"

namespace tavo::gateway_commands {

namespace {

using Json = nlohmann::json;
using Answer = runtime::Task<Result<Json>>;

// Guards g_clock, which tests swap while proofs read it; an empty function means the system clock.
std::mutex g_clock_mutex;
std::function<std::chrono::system_clock::time_point()> g_clock;

// The replacement clock is called under the lock, so it must not call testing::set_clock itself.
std::chrono::system_clock::time_point now() {
  std::lock_guard lk(g_clock_mutex);
  return g_clock ? g_clock() : std::chrono::system_clock::now();
}

// Sends on the shared client; no response at all is "cannot reach gateway: {}".
runtime::Task<Result<http::Response>> send(http::Request request) {
  auto client = gateway::gateway_client();
  if (!client) co_return Err{client.take_error()};
  auto response = co_await (*client)->send(std::move(request));
  // Any HTTP status counts as a response here; only a failure to get one at all becomes the
  // cannot-reach message.
  if (!response) co_return Err{gateway::cannot_reach(response.error())};
  co_return std::move(*response);
}

Answer proof_request(std::string_view path) {
  auto cfg = config::load_config();
  if (!cfg) co_return Err{cfg.take_error()};
  // The proof is signed before any request is built, so an unreadable keypair fails without
  // network traffic.
  auto proof = gateway::sign_earnings_proof(cfg->keypair_path, base::epoch_millis(now()));
  if (!proof) co_return Err{proof.take_error()};
  auto request = http::Request::post(gateway::gateway_http_base(cfg->gateway) + std::string(path));
  gateway::set_proof_body(request, *proof);
  auto response = co_await send(std::move(request));
  if (!response) co_return Err{response.take_error()};
  auto data = co_await gateway::read_envelope(std::move(*response));
  co_return data;
}

Answer get_envelope(std::string_view path) {
  auto cfg = config::load_config();
  if (!cfg) co_return Err{cfg.take_error()};
  auto request = http::Request::get(gateway::gateway_http_base(cfg->gateway) + std::string(path));
  auto response = co_await send(std::move(request));
  if (!response) co_return Err{response.take_error()};
  auto data = co_await gateway::read_envelope(std::move(*response));
  co_return data;
}

std::string non_json_catalog(int status, std::string_view description) {
  std::string m = "gateway returned a non-JSON catalog (" + http::status_text(status) + "): ";
  m.append(description);
  return m;
}

}  // namespace

Answer fetch_earnings() { return proof_request("/api/node/v1/earnings"); }

// The claim carries the same proof as the ledger request; only the path differs.
Answer claim_earnings() { return proof_request("/api/node/v1/earnings/claim"); }

Answer fetch_leaderboard() { return get_envelope("/api/node/v1/leaderboard"); }

Result<Json> filter_catalog(int status, std::string_view body) {
  Json catalog;
  // Non-UTF-8 bytes and a failed read or finish give the same non-JSON message, with the HTTP
  // status in it.
  if (!base::is_valid_utf8(body)) return Err{non_json_catalog(status, gateway::kBodyNotJson)};
  {
    json::Reader reader(body);
    auto value = reader.read_value();
    if (!value || !reader.finish()) return Err{non_json_catalog(status, gateway::kBodyNotJson)};
    catalog = std::move(*value);
  }
  if (!catalog.is_object()) return Err{"malformed models catalog"};
  auto data = catalog.find("data");
  if (data == catalog.end() || !data->is_array()) return Err{"malformed models catalog"};
  Json kept = Json::array();
  // Entries that are not objects, lack a string provider, or name another provider are dropped.
  // For example, data [{"provider":"community"}, {"provider":"other"}, 3] keeps only the first.
  for (auto& entry : *data) {
    if (!entry.is_object()) continue;
    auto provider = entry.find("provider");
    if (provider == entry.end() || !provider->is_string() || provider->get_ref<const std::string&>() != "community") continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

Answer fetch_pricing() {
  auto cfg = config::load_config();
  if (!cfg) co_return Err{cfg.take_error()};
  auto request = http::Request::get(gateway::gateway_http_base(cfg->gateway) + "/api/inference/v1/models");
  auto response = co_await send(std::move(request));
  if (!response) co_return Err{response.take_error()};
  // The status is taken before the body is read and is used only in messages; a JSON body is
  // filtered whatever the status.
  const int status = response->status();
  auto body = co_await response->read_body();
  if (!body) co_return Err{non_json_catalog(status, body.error())};
  co_return filter_catalog(status, *body);
}

Result<Json> read_wallet_output(std::string_view output) {
  std::string_view last;
  bool found = false;
  std::size_t start = 0;
  // Splits on newlines, trims each piece and keeps the last non-blank one: "created\n  KEY  \n\n"
  // leaves "KEY". Blank or empty output finds nothing.
  for (;;) {
    const std::size_t end = output.find('\n', start);
    std::string_view piece = base::trim_white_space(output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!piece.empty()) {
      last = piece;
      found = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!found) return Err{"tavo-node wallet printed nothing"};
  auto bytes = gateway::base58_decode(last);
  // The decoded bytes only serve the length check; the answer is the address text itself.
  if (!bytes || bytes->size() != 32) return Err{"unexpected wallet output: " + std::string(last)};
  return Json(std::string(last));
}

Answer ensure_wallet_with(Result<process::Command> command) {
  auto cfg = config::load_config();
  if (!cfg) co_return Err{cfg.take_error()};
  std::vector<std::string> args{"wallet", "--keypair", cfg->keypair_path};
  auto output = co_await detect::run_sidecar_with(std::move(command), std::move(args));
  if (!output) co_return Err{output.take_error()};
  co_return read_wallet_output(*output);
}

Answer ensure_wallet() {
  auto cfg = config::load_config();
  if (!cfg) co_return Err{cfg.take_error()};
  std::vector<std::string> args{"wallet", "--keypair", cfg->keypair_path};
  auto output = co_await detect::run_sidecar(std::move(args));
  if (!output) co_return Err{output.take_error()};
  co_return read_wallet_output(*output);
}

namespace testing {
void set_clock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lk(g_clock_mutex);
  g_clock = std::move(clock);
}
}  // namespace testing

}  // namespace tavo::gateway_commands
