/*
 * Sends HTTP requests through libcurl's multi interface, with one background thread per Client.
 * Client::send fills a shared Transfer with an easy handle, queues it on the Driver, and suspends
 * until the driver thread reports the final response's headers or a failure; Response::read_body
 * then suspends until the transfer has finished. Only the driver thread runs libcurl and its
 * callbacks. Tasks and driver meet in the Transfer's mutex-guarded fields and Waiters, and a
 * Response dropped before its transfer finishes has the driver abandon it.
 */
#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "http/http.h"

namespace tavo::http {

namespace {

// A suspended task waiting for the driver; firing it resumes the task on its own executor.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void fire() = 0;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
 public:
  HandlerWaiter(Handler h, asio::any_io_executor ex) : h_(std::move(h)), ex_(std::move(ex)) {}
  // Posting instead of calling means the task never resumes on the driver thread.
  void fire() override { asio::post(ex_, std::move(h_)); }

 private:
  Handler h_;
  asio::any_io_executor ex_;
};

template <class Handler>
std::unique_ptr<Waiter> make_waiter(Handler&& h) {
  auto ex = asio::get_associated_executor(h, runtime::executor());
  return std::make_unique<HandlerWaiter<std::decay_t<Handler>>>(std::forward<Handler>(h), std::move(ex));
}

void fire(std::unique_ptr<Waiter> w) {
  if (w) w->fire();
}

bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && iequals_prefix(a, b); }

// Both Driver::start and the Request constructor call this, so libcurl is initialised once before
// any handle or URL object is made.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// State of one request, shared through shared_ptr by the sending task, the Response and the
// driver's active map. libcurl's callbacks receive its raw address, which stays valid because the
// driver holds a reference while the handle is attached.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  std::string request_body;
  // libcurl writes its detailed message here during the transfer, so the buffer must live as long
  // as the easy handle.
  char errbuf[CURL_ERROR_SIZE] = {};
  std::size_t max_body = 0;
  bool follows_redirects = true;

  // Driver thread only.
  bool saw_location = false;
  // Set once the final response's headers went to the waiter. After that, on_header ignores lines
  // and on_write keeps body bytes.
  bool reported = false;
  bool too_large = false;
  std::string body;  // handed over under `m` once `finished`

  std::mutex m;
  bool headers_done = false;
  bool finished = false;
  int status = 0;
  std::optional<std::string> send_failure;
  std::optional<std::string> body_failure;
  std::unique_ptr<Waiter> header_waiter;
  std::unique_ptr<Waiter> body_waiter;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  std::string describe(CURLcode rc) const {
    if (errbuf[0] != '\0') {
      std::string detail = errbuf;
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
      return std::string(curl_easy_strerror(rc)) + " (" + detail + ")";
    }
    return curl_easy_strerror(rc);
  }

  // The status line and headers of the final response have arrived (driver thread).
  void report_headers(int code) {
    reported = true;
    std::unique_ptr<Waiter> w;
    {
      std::lock_guard lk(m);
      headers_done = true;
      status = code;
      // The waiter is taken out under the lock and fired after it; firing only posts, so nothing
      // runs while m is held.
      w = std::move(header_waiter);
    }
    fire(std::move(w));
  }

  // The transfer has ended, well or not (driver thread).
  void finish(CURLcode rc) {
    // A successful transfer whose final headers on_header never reported still gets its status
    // here, so it is not taken for a failed send.
    if (!reported && rc == CURLE_OK) {
      long code = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      report_headers(static_cast<int>(code));
    }
    std::unique_ptr<Waiter> hw, bw;
    {
      std::lock_guard lk(m);
      finished = true;
      // Chosen in order: no final headers is a send failure naming the URL; a body over the limit
      // names the limit, ahead of the write error that on_write's refusal causes; any other error
      // is a body failure; success records none.
      if (!headers_done) {
        send_failure = "error sending request for url (" + url + "): " + describe(rc);
      } else if (too_large) {
        body_failure = "error reading response body: the body exceeds " + std::to_string(max_body) + " bytes";
      } else if (rc != CURLE_OK) {
        body_failure = "error reading response body: " + describe(rc);
      }
      hw = std::move(header_waiter);
      bw = std::move(body_waiter);
    }
    // Both waiters fire, so a send still waiting for headers and a pending body read both resume.
    fire(std::move(hw));
    fire(std::move(bw));
  }

  // libcurl calls this once per header line, including the status line and the blank terminator,
  // for every response on the way, interim ones and followed redirects too; a new status line
  // starts a new response and clears the Location flag.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    std::size_t len = size * n;
    if (t->reported) return len;  // trailers
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      t->saw_location = false;
    } else if (iequals_prefix(line, "location:")) {
      t->saw_location = true;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      // Interim answers and the redirects libcurl follows are not the response.
      if (code >= 100 && code < 200) return len;
      // For example, a 301 with Location while redirects are on is skipped and its successor
      // awaited. A 304 without Location, or a 301 with redirects off, is reported as the response.
      if (code >= 300 && code < 400 && t->saw_location && t->follows_redirects) return len;
      t->report_headers(static_cast<int>(code));
    }
    return len;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    std::size_t len = size * n;
    if (!t->reported) return len;  // the body of a redirect being followed
    // Returning fewer bytes than given makes libcurl stop with a write error. For example, with a
    // limit of 10, 8 bytes held and a 4-byte chunk, 12 exceeds 10, so the transfer ends as too
    // large.
    if (t->max_body != 0 && t->body.size() + len > t->max_body) {
      t->too_large = true;
      return 0;
    }
    t->body.append(data, len);
    return len;
  }
};

// Owns the multi handle and the thread that drives it. Easy handles are touched by the driver
// thread only once added.
class Driver {
 public:
  // The thread gets a plain pointer, not a share, so the last owner's release runs ~Driver, which
  // stops and joins it. If thread creation throws, dropping d cleans up the multi handle with no
  // thread to join.
  static Result<std::shared_ptr<Driver>> start() {
    global_init();
    CURLM* multi = curl_multi_init();
    if (!multi) return err("cannot create an HTTP client: libcurl gave no multi handle");
    auto d = std::shared_ptr<Driver>(new Driver(multi));
    try {
      d->thread_ = std::thread([raw = d.get()] { raw->run(); });
    } catch (const std::system_error& e) {
      return err(std::string("cannot create an HTTP client: ") + e.what());
    }
    return d;
  }

  // The wakeup breaks the thread out of curl_multi_poll so it sees stop_ at once; the multi handle
  // is cleaned up only after the join.
  ~Driver() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    curl_multi_cleanup(multi_);
  }

  // The transfer is only queued; the driver thread attaches it at the start of its next round,
  // which the wakeup brings forward.
  void add(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lk(m_);
      adds_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

  void abandon(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lk(m_);
      abandons_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  explicit Driver(CURLM* multi) : multi_(multi) {}

  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> adds, abandons;
      bool stop;
      {
        std::lock_guard lk(m_);
        adds.swap(adds_);
        abandons.swap(abandons_);
        stop = stop_;
      }
      if (stop) {
        // On stop, queued and attached transfers all finish as aborted, so every waiting task
        // resumes with an error.
        for (auto& t : adds) t->finish(CURLE_ABORTED_BY_CALLBACK);
        for (auto& [easy, t] : active_) {
          curl_multi_remove_handle(multi_, easy);
          t->finish(CURLE_ABORTED_BY_CALLBACK);
        }
        active_.clear();
        return;
      }
      for (auto& t : adds) {
        if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
          t->finish(CURLE_FAILED_INIT);
          continue;
        }
        active_.emplace(t->easy, std::move(t));
      }
      // Abandons run after adds, so a transfer added and abandoned in one round is still removed;
      // one no longer in the map has already finished and is skipped.
      for (auto& t : abandons) {
        auto it = active_.find(t->easy);
        if (it == active_.end()) continue;
        curl_multi_remove_handle(multi_, t->easy);
        active_.erase(it);
        t->finish(CURLE_ABORTED_BY_CALLBACK);
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode rc = msg->data.result;
        auto it = active_.find(easy);
        // The handle is detached whether or not it is mapped; the moved-out reference keeps the
        // Transfer alive through finish.
        curl_multi_remove_handle(multi_, easy);
        if (it == active_.end()) continue;
        auto t = std::move(it->second);
        active_.erase(it);
        t->finish(rc);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_;
  std::thread thread_;
  std::mutex m_;
  bool stop_ = false;
  std::vector<std::shared_ptr<Transfer>> adds_;
  std::vector<std::shared_ptr<Transfer>> abandons_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // driver thread only
};

// ---- Request

Request::Request(std::string method, std::string_view url) : method_(std::move(method)), url_(url) {
  global_init();
  CURLU* u = curl_url();
  if (!u) {
    error_ = "invalid URL (" + url_ + "): out of memory";
    return;
  }
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url_.c_str(), 0);
  if (rc != CURLUE_OK) {
    error_ = "invalid URL (" + url_ + "): " + curl_url_strerror(rc);
  } else {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
        (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0)) {
      // usable
    } else {
      error_ = "invalid URL (" + url_ + "): the scheme is neither http nor https";
    }
    curl_free(scheme);
  }
  curl_url_cleanup(u);
}

bool Request::has_header(std::string_view name) const { return header(name).has_value(); }

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers_)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

void Request::add_header(std::string name, std::string value) { headers_.emplace_back(std::move(name), std::move(value)); }

// ---- Response

Response::Response(std::shared_ptr<Transfer> t, std::shared_ptr<Driver> d) : t_(std::move(t)), d_(std::move(d)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& o) noexcept {
  if (this != &o) {
    release();
    t_ = std::move(o.t_);
    d_ = std::move(o.d_);
  }
  return *this;
}

Response::~Response() { release(); }

void Response::release() {
  if (!t_ || !d_) return;
  bool finished;
  {
    std::lock_guard lk(t_->m);
    finished = t_->finished;
  }
  // finished is read under the lock; an unfinished transfer goes to the driver, which detaches it
  // and fires its waiters as aborted.
  if (!finished) d_->abandon(std::move(t_));
  t_.reset();
  d_.reset();
}

int Response::status() const {
  std::lock_guard lk(t_->m);
  return t_->status;
}

runtime::Task<Result<std::string>> Response::read_body() {
  // A local share keeps the Transfer alive across the suspension even if the Response is moved
  // meanwhile.
  auto t = t_;
  // The initiation captures plain pointers: GCC 12 may destroy the temporaries of a co_await
  // expression twice, which would release a captured shared_ptr once too often.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [t = t.get()](auto handler) {
        auto w = make_waiter(std::move(handler));
        {
          std::lock_guard lk(t->m);
          // The waiter is stored and finished is checked under the same lock that finish takes. So
          // either finish finds the waiter, or this finds finished and fires at once; the wakeup
          // cannot be missed.
          if (!t->finished) {
            t->body_waiter = std::move(w);
            return;
          }
        }
        w->fire();
      },
      asio::use_awaitable);
  std::lock_guard lk(t->m);
  if (t->body_failure) co_return Err{*t->body_failure};
  co_return std::move(t->body);
}

// ---- Client

Client::Client(ClientOptions options, std::shared_ptr<Driver> driver)
    : options_(std::move(options)), driver_(std::move(driver)) {}

// Responses share the driver, so its thread lasts until the Client and every Response are gone.
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  auto driver = Driver::start();
  if (!driver) return Err{driver.take_error()};
  return std::shared_ptr<Client>(new Client(std::move(options), std::move(*driver)));
}

runtime::Task<Result<Response>> Client::send(Request request) {
  if (request.error()) co_return Err{*request.error()};

  auto t = std::make_shared<Transfer>();
  t->easy = curl_easy_init();
  if (!t->easy) co_return Err{"error sending request for url (" + request.url() + "): libcurl gave no handle"};
  t->url = request.url();
  t->max_body = options_.max_body_bytes;
  // Mirrors CURLOPT_FOLLOWLOCATION below, so on_header skips exactly the 3xx answers libcurl will
  // follow.
  t->follows_redirects = options_.max_redirects != 0;
  CURL* e = t->easy;

  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options_.max_redirects != 0 ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, options_.max_redirects);
  // Keeps proxy CONNECT answers out of on_header, where a 200 would otherwise be taken for the
  // response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  // Only the built-in roots are trusted, never the host's store.
  std::string_view roots = builtin_roots();
  // CURL_BLOB_NOCOPY makes libcurl use the roots' bytes in place, so they must stay valid while
  // the handle lives.
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);

  if (options_.user_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent->c_str());

  // Set even when empty, which keeps libcurl from reading the environment by its own rules.
  const std::string proxy(proxy_for(options_.proxies, t->url));
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, options_.proxies.no_proxy.c_str());

  auto append = [&](const std::string& line) { t->header_list = curl_slist_append(t->header_list, line.c_str()); };
  if (options_.accept && !request.has_header("Accept")) append("Accept: " + *options_.accept);
  for (const auto& [k, v] : request.headers()) append(v.empty() ? k + ";" : k + ": " + v);
  // libcurl would otherwise add a form Content-Type to every POST and Expect to large bodies.
  if (!request.has_header("Content-Type")) append("Content-Type:");
  append("Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  const std::string& method = request.method();
  // GET without a body uses HTTPGET, and HEAD asks for no body. Every other method, and GET with a
  // body, posts request_body (empty if none) at its exact size and names the method unless it is
  // POST. For example, PUT with a body sends POSTFIELDS plus CUSTOMREQUEST PUT.
  if (method == "GET" && !request.body()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      // Kept in the Transfer because CURLOPT_POSTFIELDS does not copy the data.
      t->request_body = request.body().value_or(std::string());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.c_str());
    }
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  auto driver = driver_;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [tp = &t, d = driver.get()](auto handler) {
        {
          // The waiter is stored before the transfer is queued, so the driver cannot report
          // headers before anyone waits; plain pointers are captured as in read_body.
          std::lock_guard lk((*tp)->m);
          (*tp)->header_waiter = make_waiter(std::move(handler));
        }
        d->add(*tp);
      },
      asio::use_awaitable);

  std::optional<std::string> failure;
  {
    std::lock_guard lk(t->m);
    if (!t->headers_done) failure = t->send_failure.value_or("error sending request for url (" + t->url + ")");
  }
  if (failure) co_return Err{std::move(*failure)};
  co_return Response(std::move(t), std::move(driver));
}

}  // namespace tavo::http
