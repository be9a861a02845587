#include "process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "base/os_error.h"
#include "process/launch.h"
#include "process/lines.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace tavo::process {

namespace {

// After the process is reaped, how long its streams may stay open (held by a process it left
// behind) before the readers stop waiting for their end.
constexpr auto kStreamGrace = std::chrono::seconds(1);
constexpr std::size_t kReadChunk = 64 * 1024;

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// ---- queue ---------------------------------------------------------------------------------

using ChannelT = asio::experimental::concurrent_channel<void(asio::error_code, std::vector<ChildEvent>)>;

struct EventQueue::Impl {
  explicit Impl(asio::any_io_executor ex) : ch(std::move(ex), 1) {}
  ChannelT ch;
  std::mutex m;  // orders the start of a send against close(), so close() catches every waiter
  std::atomic<bool> closed{false};  // written under `m`; the consumer reads it without
};

EventQueue::EventQueue(asio::any_io_executor ex) : impl_(std::make_unique<Impl>(std::move(ex))) {}
EventQueue::~EventQueue() = default;

runtime::Task<std::optional<ChildEvent>> EventQueue::next() {
  if (finished_) co_return std::nullopt;
  while (taken_ == batch_.size()) {
    batch_.clear();
    taken_ = 0;
    auto [ec, batch] = co_await impl_->ch.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) {
      finished_ = true;
      co_return std::nullopt;
    }
    batch_ = std::move(batch);
  }
  // What was received before a close is dropped with the rest.
  if (impl_->closed.load(std::memory_order_acquire)) {
    finished_ = true;
    batch_.clear();
    taken_ = 0;
    co_return std::nullopt;
  }
  ChildEvent ev = std::move(batch_[taken_++]);
  if (ev.kind == ChildEvent::Kind::Terminated) finished_ = true;
  co_return std::move(ev);
}

bool EventQueue::send(ChildEvent ev) {
  std::vector<ChildEvent> one;
  one.push_back(std::move(ev));
  return send(std::move(one));
}

bool EventQueue::send(std::vector<ChildEvent> batch) {
  if (batch.empty()) return true;
  std::promise<bool> accepted;
  {
    std::lock_guard lock(impl_->m);
    if (impl_->closed) return false;
    // try_send leaves `batch` untouched when it cannot take it.
    if (impl_->ch.try_send(asio::error_code{}, std::move(batch))) return true;
    impl_->ch.async_send(asio::error_code{}, std::move(batch),
                         [&accepted](asio::error_code e) { accepted.set_value(!e); });
  }
  return accepted.get_future().get();
}

void EventQueue::close() {
  std::lock_guard lock(impl_->m);
  if (impl_->closed) return;
  impl_->closed.store(true, std::memory_order_release);
  impl_->ch.cancel();
  impl_->ch.close();
}

// ---- handles -------------------------------------------------------------------------------

Pidfd::~Pidfd() {
  if (fd_ >= 0) ::close(fd_);
  if (control_fd_ >= 0) ::close(control_fd_);
}

bool Pidfd::send(int sig) const {
  return ::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0) == 0;
}

bool Pidfd::send_group(int sig) const {
  if (!own_group()) return send(sig);
  const unsigned char asked = static_cast<unsigned char>(sig);
  // A keeper that has ended has closed its end: the write fails, nothing is signalled.
  return ::send(control_fd_, &asked, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

void Pidfd::kill_group() const {
  std::lock_guard lock(m_);
  if (own_group() && !reaped_) ::kill(-pid_, SIGKILL);
}

void Pidfd::reap() {
  std::lock_guard lock(m_);
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd_), &info, WEXITED) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

Child::Child(pid_t pid, std::shared_ptr<Pidfd> pidfd, int stdin_fd)
    : pid_(pid), pidfd_(std::move(pidfd)), stdin_fd_(stdin_fd) {}

Child::~Child() { close_fd(stdin_fd_); }

// ---- locating ------------------------------------------------------------------------------

Result<std::string> own_executable_dir() {
  std::string buf(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Err{base::os_error_text(errno)};
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  const auto slash = buf.rfind('/');
  if (slash == std::string::npos) return Err{"executable path has no parent folder"};
  buf.resize(slash == 0 ? 1 : slash);
  return buf;
}

#ifndef TAVO_INSTALLED_HELPERS
#define TAVO_INSTALLED_HELPERS ""
#endif
// Where an installed tree keeps its helper programs, relative to the executable's folder.
constexpr std::string_view kInstalledHelpers = TAVO_INSTALLED_HELPERS;
// The program under which every kept program runs, found like the node program.
constexpr std::string_view kKeeperProgram = "tavo-keeper";

std::string bundled_program(std::string_view exe_dir, std::string_view helpers, std::string_view name) {
  std::string beside(exe_dir);
  if (beside.empty() || beside.back() != '/') beside.push_back('/');
  // The helper folder comes first: an installed executable shares its folder (/usr/bin) with
  // programs of other packages, and one of them may carry the same name.
  if (!helpers.empty()) {
    std::string installed = beside + std::string(helpers) + "/" + std::string(name);
    struct stat st {};
    if (::stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(installed.c_str(), X_OK) == 0)
      return std::filesystem::path(installed).lexically_normal().string();  // the folder is a real path
  }
  return beside.append(name);
}

Result<Command> bundled_command(std::string_view name) {
  auto dir = own_executable_dir();
  if (!dir) return Err{dir.take_error()};
  Command cmd;
  cmd.program = bundled_program(*dir, kInstalledHelpers, name);
  return cmd;
}

// ---- watching ------------------------------------------------------------------------------

namespace {

struct Watch {
  std::shared_ptr<EventQueue> events;
  std::shared_ptr<Pidfd> pidfd;
  int out_fd = -1;
  int err_fd = -1;
  int wake_fd = -1;  // eventfd: readers stop waiting for the end of their stream

  std::mutex m;
  std::condition_variable cv;
  int readers_done = 0;

  ~Watch() {
    close_fd(out_fd);
    close_fd(err_fd);
    close_fd(wake_fd);
  }
};

// Lines already read cross the queue together, up to these bounds.
constexpr std::size_t kBatchLines = 256;
constexpr std::size_t kBatchBytes = 64 * 1024;

void read_stream(Watch& w, int fd, ChildEvent::Kind kind) {
  LineSplitter lines;
  bool delivering = true;
  std::vector<ChildEvent> batch;
  std::size_t batch_bytes = 0;
  auto flush = [&] {
    if (batch.empty()) return;
    if (delivering) delivering = w.events->send(std::move(batch));
    batch.clear();
    batch_bytes = 0;
  };
  auto deliver = [&](std::string line) {
    if (!delivering) return;
    batch_bytes += line.size();
    batch.push_back(ChildEvent{kind, std::move(line), {}, {}});
    if (batch.size() >= kBatchLines || batch_bytes >= kBatchBytes) flush();
  };
  // Errors follow the lines before them.
  auto report = [&](ChildEvent ev) {
    flush();
    if (delivering) delivering = w.events->send(std::move(ev));
  };
  std::string buf(kReadChunk, '\0');
  bool woken = false;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {w.wake_fd, POLLIN, 0}};
    const int r = ::poll(fds, woken ? 1 : 2, woken ? 0 : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      if (lines.has_rest()) deliver(lines.take_rest());
      report(ChildEvent{ChildEvent::Kind::Error, base::os_error_text(e), {}, {}});
      break;
    }
    if (r == 0) break;  // woken and nothing more to read now
    if (!woken && (fds[1].revents & POLLIN)) {
      woken = true;  // drain what is there, then stop
      continue;
    }
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      lines.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), deliver);
      flush();
    } else if (n == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      const int e = errno;
      if (lines.has_rest()) deliver(lines.take_rest());
      report(ChildEvent{ChildEvent::Kind::Error, base::os_error_text(e), {}, {}});
      break;
    }
  }
  if (lines.has_rest()) deliver(lines.take_rest());
  flush();
  std::lock_guard lock(w.m);
  ++w.readers_done;
  w.cv.notify_all();
}

void watch_process(std::shared_ptr<Watch> w) {
  std::thread readers[2];
  int started = 0;
  try {
    readers[0] = std::thread(read_stream, std::ref(*w), w->out_fd, ChildEvent::Kind::Stdout);
    ++started;
    readers[1] = std::thread(read_stream, std::ref(*w), w->err_fd, ChildEvent::Kind::Stderr);
    ++started;
  } catch (const std::system_error& e) {
    // Without both readers the child's output cannot be carried: end it rather than lose it.
    w->events->send(ChildEvent{ChildEvent::Kind::Error, std::string("cannot start reader: ") + e.what(), {}, {}});
    w->pidfd->send(SIGKILL);
    std::lock_guard lock(w->m);
    w->readers_done += 2 - started;
  }

  ChildEvent term{ChildEvent::Kind::Terminated, {}, {}, {}};
  siginfo_t info{};
  int rc;
  do {  // the exit, leaving the process unreaped for now
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(w->pidfd->fd()), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    if (info.si_code == CLD_EXITED) term.code = info.si_status;
    else term.signal = info.si_status;
    // What it left of its group would run on orphaned; the unreaped keeper still holds the id.
    w->pidfd->kill_group();
  } else {
    w->events->send(ChildEvent{ChildEvent::Kind::Error, base::os_error_text(errno), {}, {}});
  }
  w->pidfd->reap();  // after a failed wait it fails the same way, and group signals end

  {
    std::unique_lock lock(w->m);
    if (!w->cv.wait_for(lock, kStreamGrace, [&] { return w->readers_done == 2; })) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(w->wake_fd, &one, sizeof one);
    }
  }
  for (int i = 0; i < started; ++i) readers[i].join();
  w->events->send(std::move(term));
}

}  // namespace

Result<Spawned> spawn(const Command& cmd) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (::pipe2(in, O_CLOEXEC) < 0 || ::pipe2(out, O_CLOEXEC) < 0 || ::pipe2(err, O_CLOEXEC) < 0) {
    const int e = errno;
    close_all();
    return Err{base::os_error_text(e)};
  }

  std::vector<char*> argv;  // built before the fork: the child may not allocate
  argv.reserve(cmd.args.size() + 2);
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) envp.push_back(*e);
  for (const auto& e : cmd.extra_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  std::string keeper;
  std::vector<char*> keeper_argv;
  if (cmd.own_group) {
    auto dir = own_executable_dir();
    if (!dir) {
      close_all();
      return Err{"cannot find " + std::string(kKeeperProgram) + ": " + dir.error()};
    }
    keeper = bundled_program(*dir, kInstalledHelpers, kKeeperProgram);
    keeper_argv.reserve(argv.size() + 2);
    keeper_argv.push_back(keeper.data());
    keeper_argv.push_back(const_cast<char*>(cmd.program.c_str()));
    keeper_argv.insert(keeper_argv.end(), argv.begin(), argv.end());
  }

  detail::Launch l;
  l.path = cmd.program.c_str();
  l.argv = argv.data();
  l.envp = envp.data();
  l.fds = {in[0], out[1], err[1]};
  if (cmd.own_group) {
    l.keeper = keeper.c_str();
    l.keeper_argv = keeper_argv.data();
  }
  l.dies_with_parent = cmd.dies_with_parent;
  const detail::Launched launched = detail::launch(l);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (launched.error != 0) {
    close_all();
    if (launched.keeper_failed) return Err{keeper + ": " + base::os_error_text(launched.error)};
    return Err{base::os_error_text(launched.error)};
  }
  const pid_t pid = launched.pid;

  // Nobody reaps before the waiter starts, so this is still our child.
  const int pfd = pidfd_open(pid);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (pfd < 0 || wake < 0) {
    const int e = errno;
    // A keeper ends all the program started once its control socket closes, the program last
    // (killing the keeper first would leave what the program started running on); anything
    // else is killed.
    if (launched.control_fd >= 0) ::close(launched.control_fd);
    else ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (pfd >= 0) ::close(pfd);
    if (wake >= 0) ::close(wake);
    close_all();
    return Err{base::os_error_text(e)};
  }

  auto w = std::make_shared<Watch>();
  w->events = std::make_shared<EventQueue>(runtime::executor());
  w->pidfd = std::make_shared<Pidfd>(pfd, pid, launched.control_fd);
  w->out_fd = out[0];
  w->err_fd = err[0];
  w->wake_fd = wake;
  out[0] = err[0] = -1;

  Spawned s{std::make_unique<Child>(pid, w->pidfd, in[1]), w->events};
  in[1] = -1;
  try {
    std::thread(watch_process, w).detach();
  } catch (const std::system_error& e) {
    s.child->send_signal(SIGKILL);
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pfd), &info, WEXITED) < 0 && errno == EINTR) {
    }
    return Err{std::string("cannot watch process: ") + e.what()};
  }
  return s;
}

}  // namespace tavo::process
