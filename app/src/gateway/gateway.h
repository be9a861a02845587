#pragma once
// The process's one gateway HTTP client, the mapping of the configured origin to the HTTP API's
// base, and the reading of the gateway's standard answer.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http.h"
#include "base/result.h"
#include "runtime/runtime.h"

namespace tavo::gateway {

inline constexpr std::string_view kUserAgent = "tavo-node-app/0.2.0";
inline constexpr std::chrono::milliseconds kGatewayTimeout{15000};
// A gateway answer larger than this is refused rather than held in memory.
inline constexpr std::size_t kMaxBodyBytes = 32u << 20;

http::ClientOptions gateway_client_options();

// The one client of the process, built on first use (once, even when callers race); a failed
// build is not kept and the next call tries again.
Result<std::shared_ptr<http::Client>> gateway_client();

// "wss://" -> "https://", "ws://" -> "http://" (exact, case-sensitive prefixes), anything else
// unchanged; then every trailing "/" removed.
std::string gateway_http_base(std::string_view origin);

// The gateway's answer: `success` is required; `data` and `error` default to null.
struct Envelope {
  bool success = false;
  nlohmann::json data;
  std::optional<std::string> error;
};

// The whole body text as one Envelope, white space around it allowed; nothing when unreadable.
std::optional<Envelope> parse_envelope(std::string_view body);

// Reads the whole body of `response` and answers the envelope's `data`, or the message.
runtime::Task<Result<nlohmann::json>> read_envelope(http::Response response);

// "gateway returned a non-JSON response ({status}): {description}"
std::string non_json_response(int status, std::string_view description);
inline constexpr std::string_view kBodyNotJson = "error decoding response body";

// "cannot reach gateway: {description}"
std::string cannot_reach(std::string_view description);

namespace testing {
// Only tests shorten the client's time-out, before the client is first built.
void set_timeout(std::chrono::milliseconds timeout);
// How many clients have been built so far.
int clients_built();
}  // namespace testing

}  // namespace tavo::gateway
