#pragma once
// The child-process facility: runs a program without a shell, with piped standard input, output
// and error. Per process two reader threads (stdout, stderr) and one waiter thread hand the
// child's events to one consuming task through a queue that holds one batch at a time.
// Signals go through a pidfd, so a process id that was reaped and reused is never signalled.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "runtime/runtime.h"

namespace tavo::process {

// "{strerror} (os error {n})", the system's reading of an OS failure.
std::string os_error_text(int errnum);

struct ChildEvent {
  enum class Kind : std::uint8_t { Stdout, Stderr, Error, Terminated };
  Kind kind = Kind::Error;
  std::string data;              // a line's raw bytes with their terminator, or an error text
  std::optional<int> code;       // Terminated: the exit code; absent when a signal ended it
  std::optional<int> signal;     // Terminated: the signal that ended it
};

// One consumer, several producer threads. Events cross in batches (the lines of one read at
// most), one batch waiting at a time; the consumer takes them one by one, in order. Termination
// is always the last event; after it (or after the facility gave up) next() answers nothing.
class EventQueue {
 public:
  explicit EventQueue(asio::any_io_executor ex);
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  runtime::Task<std::optional<ChildEvent>> next();

  // Producer side: blocks the calling (non-runtime) thread while a batch waits. False once the
  // queue is closed; the events are then dropped.
  bool send(ChildEvent ev);
  bool send(std::vector<ChildEvent> batch);
  // Ends the stream; waiting producers give up and later events are dropped.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // Consumer side only: the batch being taken apart.
  std::vector<ChildEvent> batch_;
  std::size_t taken_ = 0;
  bool finished_ = false;
};

// The process's pidfd, shared by the handle and the waiter; it outlives the reap, so signalling
// through it after the process is gone is a harmless no-op.
class Pidfd {
 public:
  explicit Pidfd(int fd) : fd_(fd) {}
  ~Pidfd();
  Pidfd(const Pidfd&) = delete;
  Pidfd& operator=(const Pidfd&) = delete;
  int fd() const { return fd_; }
  // Sends `sig`; false when the process is already reaped or the call failed.
  bool send(int sig) const;

 private:
  int fd_;
};

// The running child. Releasing it closes the write end of the child's standard input; it never
// signals or waits: the waiter thread reaps the process in every case.
class Child {
 public:
  Child(pid_t pid, std::shared_ptr<Pidfd> pidfd, int stdin_fd);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::shared_ptr<Pidfd>& pidfd() const { return pidfd_; }
  bool send_signal(int sig) const { return pidfd_->send(sig); }

 private:
  pid_t pid_;
  std::shared_ptr<Pidfd> pidfd_;
  int stdin_fd_;
};

struct Command {
  std::string program;                 // a path; never searched in PATH, never given to a shell
  std::vector<std::string> args;
  std::vector<std::string> extra_env;  // "NAME=value" added to the inherited environment
  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
};

// The folder that holds the application's own executable.
Result<std::string> own_executable_dir();
// `name` in that folder, with piped standard input, output and error.
Result<Command> bundled_command(std::string_view name);

struct Spawned {
  std::unique_ptr<Child> child;
  std::shared_ptr<EventQueue> events;
};

// Starts the program; the queue then carries its lines (each with its terminator: a line ends at
// the first line feed, else at a carriage return), error reports, and the termination after the
// last line of both streams.
Result<Spawned> spawn(const Command& cmd);

// Bytes as UTF-8 text, each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace tavo::process
