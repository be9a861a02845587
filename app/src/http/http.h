#pragma once
// Asynchronous HTTP/1.1 over libcurl. Each Client owns a curl multi handle driven on a thread of
// its own; a request is awaited by the calling task, which the driver resumes on the task runtime.
// No runtime worker ever blocks on the network.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "runtime/runtime.h"

namespace tavo::http {

// Proxies as the standard environment variables give them; empty: none.
struct Proxies {
  std::string http;      // http_proxy or HTTP_PROXY, else all_proxy or ALL_PROXY
  std::string https;     // https_proxy or HTTPS_PROXY, else all_proxy or ALL_PROXY
  std::string no_proxy;  // no_proxy or NO_PROXY: hosts reached directly
  bool operator==(const Proxies&) const = default;
};

// Read anew on every call. Either case is honoured (libcurl itself would pass over
// HTTP_PROXY); where both are set the lower-case one wins, and an empty value counts as unset.
Proxies proxies_from_environment();
// The proxy for `url` by its scheme, empty for none.
std::string_view proxy_for(const Proxies& proxies, std::string_view url);

struct ClientOptions {
  // From the start of a request (connecting and TLS included) until the last byte of its body.
  std::chrono::milliseconds total_timeout{15000};
  std::optional<std::string> user_agent;  // none: no User-Agent header at all
  std::optional<std::string> accept;      // none: libcurl's own "*/*"
  long max_redirects = 10;                // followed automatically, at most this many in a row
  std::size_t max_body_bytes = 0;         // 0: no limit
  // Only these are used: libcurl reads no proxy variable of its own.
  Proxies proxies;
};

// A request under construction. A URL the client cannot use (malformed, or a scheme other than
// http and https) is a construction error that surfaces when the request is sent.
class Request {
 public:
  Request(std::string method, std::string_view url);
  static Request get(std::string_view url) { return Request("GET", url); }
  static Request post(std::string_view url) { return Request("POST", url); }

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::optional<std::string>& error() const { return error_; }

  // Header names compare case-insensitively.
  bool has_header(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
  void add_header(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  void set_body(std::string body) { body_ = std::move(body); }
  const std::optional<std::string>& body() const { return body_; }

 private:
  std::string method_;
  std::string url_;
  std::optional<std::string> error_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::string> body_;
};

struct Transfer;
class Driver;

// A response whose status line and headers have arrived; its body may still be on its way.
class Response {
 public:
  Response(std::shared_ptr<Transfer> t, std::shared_ptr<Driver> d);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();  // an unread body is abandoned and its transfer ended

  int status() const;
  // Waits for the rest of the body and answers it whole, consuming the response. A failure is
  // described by its kind ("error reading response body: ...").
  runtime::Task<Result<std::string>> read_body();

 private:
  void release();
  std::shared_ptr<Transfer> t_;
  std::shared_ptr<Driver> d_;
};

class Client {
 public:
  // Fails only when libcurl cannot give a multi handle or the driver thread cannot start.
  static Result<std::shared_ptr<Client>> create(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Answers once the status line and headers have arrived. A request without a response (unusable
  // URL, name resolution, connection, TLS, too many redirects, the time-out before the headers)
  // fails with the client's description of the failure.
  runtime::Task<Result<Response>> send(Request request);

  const ClientOptions& options() const { return options_; }

 private:
  Client(ClientOptions options, std::shared_ptr<Driver> driver);
  ClientOptions options_;
  std::shared_ptr<Driver> driver_;
};

// "{code} {standard reason phrase}", or "{code} <unknown status code>" for a code without one.
std::string status_text(int code);
// The standard reason phrase of a code, empty when HTTP defines none.
std::string_view reason_phrase(int code);

// The public web root certificates, PEM, embedded at build time.
std::string_view builtin_roots();

}  // namespace tavo::http
