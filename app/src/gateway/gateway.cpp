/*
 * Builds the process-wide gateway HTTP client and reads the gateway's JSON answers. gateway_client
 * builds the client once from gateway_client_options, which reads the time-out atomic at that
 * moment, so testing::set_timeout only counts before the first build. read_envelope reads a
 * response's whole body, parses it with parse_envelope, and turns the Envelope into its data or a
 * message worded by the helpers.
 */
#include "gateway/gateway.h"

#include <atomic>
#include <mutex>

#include "base/text.h"
#include "json/reader.h"

namespace tavo::gateway {

namespace {

// Milliseconds, read only when options are built; a client already built keeps the value read
// then.
std::atomic<std::int64_t> g_timeout_ms{kGatewayTimeout.count()};
std::atomic<int> g_built{0};

}  // namespace

http::ClientOptions gateway_client_options() {
  http::ClientOptions o;
  o.total_timeout = std::chrono::milliseconds(g_timeout_ms.load());
  o.user_agent = std::string(kUserAgent);
  o.accept = "*/*";
  o.max_redirects = 10;
  o.max_body_bytes = kMaxBodyBytes;
  o.proxies = http::proxies_from_environment();
  return o;
}

Result<std::shared_ptr<http::Client>> gateway_client() {
  static std::mutex m;
  static std::shared_ptr<http::Client>* client = new std::shared_ptr<http::Client>();  // lives until exit
  std::lock_guard lk(m);
  if (*client) return *client;
  auto built = http::Client::create(gateway_client_options());
  if (!built) return Err{built.take_error()};
  // Counts successful builds only; a failed create returns before this.
  g_built.fetch_add(1);
  *client = *built;
  return *client;
}

std::string gateway_http_base(std::string_view origin) {
  std::string base;
  if (origin.starts_with("wss://")) {
    base = "https://";
    base.append(origin.substr(6));
  } else if (origin.starts_with("ws://")) {
    base = "http://";
    base.append(origin.substr(5));
  } else {
    base = origin;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<Envelope> parse_envelope(std::string_view body) {
  // The reader takes text; bytes that are no UTF-8 would reach `data` and fail later when written.
  if (!base::is_valid_utf8(body)) return std::nullopt;
  Envelope env;
  bool has_success = false, has_data = false, has_error = false;
  json::Reader r(body);
  auto on_map = [&](json::MapAccess& m) -> Result<void> {
    for (;;) {
      auto key = m.next_key();
      if (!key) return Err{key.take_error()};
      // A null key means the object has ended; a key error ends the whole parse.
      if (!*key) return {};
      const std::string& k = **key;
      if (k == "success") {
        // A repeated key fails the whole envelope rather than letting the later value win.
        if (has_success) return Err{json::duplicate_field("success")};
        has_success = true;
        auto v = r.read_bool();
        if (!v) return Err{v.take_error()};
        env.success = *v;
      } else if (k == "data") {
        if (has_data) return Err{json::duplicate_field("data")};
        has_data = true;
        auto v = r.read_value();
        if (!v) return Err{v.take_error()};
        env.data = std::move(*v);
      } else if (k == "error") {
        if (has_error) return Err{json::duplicate_field("error")};
        has_error = true;
        auto v = r.read_optional_string();
        if (!v) return Err{v.take_error()};
        env.error = std::move(*v);
      } else {
        // Keys other than the three are read and dropped, so extra fields do not fail the parse.
        TAVO_TRY(r.ignore_value());
      }
    }
  };
  if (!r.read_struct("struct Envelope", on_map)) return std::nullopt;
  // finish rejects anything left after the object, so the body must be one JSON object; of the
  // three fields only success must be present.
  if (!r.finish()) return std::nullopt;
  if (!has_success) return std::nullopt;
  return env;
}

std::string non_json_response(int status, std::string_view description) {
  std::string m = "gateway returned a non-JSON response (" + http::status_text(status) + "): ";
  m.append(description);
  return m;
}

std::string cannot_reach(std::string_view description) {
  std::string m = "cannot reach gateway: ";
  m.append(description);
  return m;
}

runtime::Task<Result<nlohmann::json>> read_envelope(http::Response response) {
  const int status = response.status();
  auto body = co_await response.read_body();
  if (!body) co_return Err{non_json_response(status, body.error())};
  auto env = parse_envelope(*body);
  if (!env) co_return Err{non_json_response(status, kBodyNotJson)};
  // When success is true, data is answered even if an error text is present. When success is
  // false, the error text is answered, or, when there is none, a message naming the HTTP status.
  if (env->success) co_return std::move(env->data);
  if (env->error) co_return Err{std::move(*env->error)};
  co_return Err{"gateway request failed (HTTP " + http::status_text(status) + ")"};
}

namespace testing {
void set_timeout(std::chrono::milliseconds timeout) { g_timeout_ms.store(timeout.count()); }
int clients_built() { return g_built.load(); }
}  // namespace testing

}  // namespace tavo::gateway
