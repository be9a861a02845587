#pragma once
// Loopback servers for HTTP tests: a cpp-httplib server on its own thread, and a raw TCP server
// whose connections follow a script (to answer late, stall, or never answer).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "runtime/runtime.h"
#include "support/run_task.h"

namespace tavo::test {

class HttpServer {
 public:
  HttpServer() {
    // The workers exist before the first connection: the library would make its pool only once it
    // already reports running, and under a sanitizer that takes most of a second.
    server_.new_task_queue = [this] { return new SharedPool(*this); };
    server_.set_socket_options([this](int fd) {
      httplib::default_socket_options(fd);
      listen_fd_ = fd;
    });
  }
  ~HttpServer() {
    stop();
    if (!joined_) pool_.shutdown();
  }
  httplib::Server& server() { return server_; }
  // Call after routes are set.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The library listens with a backlog of 5; a burst of connections would lose SYNs to it and
    // wait out a retransmission. Listening again only raises the backlog.
    if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // Hands the library the pool made up front; its shutdown at the end of listening joins it.
  struct SharedPool : httplib::TaskQueue {
    explicit SharedPool(HttpServer& s) : owner(s) {}
    void enqueue(std::function<void()> fn) override { owner.pool_.enqueue(std::move(fn)); }
    void shutdown() override {
      owner.pool_.shutdown();
      owner.joined_ = true;
    }
    HttpServer& owner;
  };

  // Enough workers that idle keep-alive connections never starve a new one.
  httplib::ThreadPool pool_{64};
  httplib::Server server_;
  std::thread thread_;
  int listen_fd_ = -1;
  int port_ = 0;
  bool joined_ = false;
};

// Accepts connections and runs `script` on each, on a thread of its own; the connection stays open
// until the script returns and the server is destroyed.
class RawServer {
 public:
  using Script = std::function<void(int fd)>;
  explicit RawServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, SOMAXCONN);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 || stopping_) {
          if (fd >= 0) ::close(fd);
          return;
        }
        std::lock_guard lk(m_);
        fds_.push_back(fd);
        workers_.emplace_back([this, fd] { script_(fd); });
      }
    });
  }
  ~RawServer() {
    stopping_ = true;
    release_.set_value();
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    accept_thread_.join();
    std::lock_guard lk(m_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& w : workers_) w.join();
    for (int fd : fds_) ::close(fd);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Blocks a script until the server is destroyed.
  void hold() { released_.wait(); }

  // Reads one request head (and nothing of its body).
  static std::string read_head(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head.push_back(c);
    return head;
  }
  static void write_all(int fd, std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::write(fd, s.data(), s.size());
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::thread accept_thread_;
  std::mutex m_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
};

// A forward proxy on the loopback address: records the first line of each request it is sent
// and answers every one with `body`.
class LoopbackProxy {
 public:
  explicit LoopbackProxy(std::string body)
      : body_(std::move(body)), server_([this](int fd) {
          const std::string head = RawServer::read_head(fd);
          {
            std::lock_guard lk(m_);
            request_lines_.push_back(head.substr(0, head.find("\r\n")));
          }
          RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body_);
        }) {}
  std::string url() const { return server_.url(""); }
  std::vector<std::string> heads() {
    std::lock_guard lk(m_);
    return request_lines_;
  }

 private:
  const std::string body_;
  std::mutex m_;
  std::vector<std::string> request_lines_;
  RawServer server_;  // last: its threads stop before the members they use go
};

}  // namespace tavo::test
