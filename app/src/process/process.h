#pragma once
// The child-process facility: runs a program without a shell, with piped standard input, output
// and error. Per process two reader threads (stdout, stderr) and one waiter thread hand the
// child's events to one consuming task through a queue that holds one batch at a time.
// Signals go through a pidfd, so a process id that was reaped and reused is never signalled.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/runtime.h"

namespace tavo::process {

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
  // `life_fd` (a kept group's, else -1) is held until the last reference goes, after the reap.
  Pidfd(int fd, pid_t pid, bool own_group, int life_fd = -1)
      : fd_(fd), pid_(pid), own_group_(own_group), life_fd_(life_fd) {}
  ~Pidfd();
  Pidfd(const Pidfd&) = delete;
  Pidfd& operator=(const Pidfd&) = delete;
  int fd() const { return fd_; }
  bool own_group() const { return own_group_; }
  // Sends `sig`; false when the process is already reaped or the call failed.
  bool send(int sig) const;
  // Sends `sig` to the group named by the process's id when it has one (a keeper's), else to the
  // process alone. Until the reap that id is held by the process, so no other group can bear it;
  // after it nothing is sent.
  bool send_group(int sig) const;
  // The waiter's reap of the exited process; no group signal follows it.
  void reap();

 private:
  int fd_;
  pid_t pid_;
  bool own_group_;
  int life_fd_;
  mutable std::mutex m_;  // orders group signals against the reap
  bool reaped_ = false;
};

// The running child. Releasing it closes the write end of the child's standard input; it never
// signals or waits: the waiter thread reaps the process in every case.
class Child {
 public:
  Child(pid_t pid, std::shared_ptr<Pidfd> pidfd, int stdin_fd);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // For a program in a group of its own: the id of its keeper, which is the group's id. The
  // keeper lives as long as the program and what it started (and ends with the program's status).
  pid_t pid() const { return pid_; }
  const std::shared_ptr<Pidfd>& pidfd() const { return pidfd_; }
  // To the process, or to the whole group when it has one of its own.
  bool send_signal(int sig) const { return pidfd_->own_group() ? pidfd_->send_group(sig) : pidfd_->send(sig); }

 private:
  pid_t pid_;
  std::shared_ptr<Pidfd> pidfd_;
  int stdin_fd_;
};

struct Command {
  std::string program;                 // a path; never searched in PATH, never given to a shell
  std::vector<std::string> args;
  std::vector<std::string> extra_env;  // "NAME=value" added to the inherited environment
  // Runs in a process group of its own under a keeper: group signals reach what it started, and
  // all it started, in the group or out of it, is killed when it exits and when our process
  // dies, however.
  bool own_group = false;
  // Without a group of its own: gets SIGKILL when our process dies (the spawning thread must
  // live as long as the process).
  bool dies_with_parent = false;
  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
};

// The folder that holds the application's own executable.
Result<std::string> own_executable_dir();
// `name` in that folder, with piped standard input, output and error.
Result<Command> bundled_command(std::string_view name);
// The path of the helper program `name` for an executable in `exe_dir`: in the installed tree's
// helper folder `helpers` (relative to `exe_dir`) when an executable file stands there, else
// beside the executable, as in a build folder.
std::string bundled_program(std::string_view exe_dir, std::string_view helpers, std::string_view name);

struct Spawned {
  std::unique_ptr<Child> child;
  std::shared_ptr<EventQueue> events;
};

// Starts the program; the queue then carries its lines (each with its terminator: a line ends at
// the first line feed, else at a carriage return), error reports, and the termination after the
// last line of both streams.
Result<Spawned> spawn(const Command& cmd);

}  // namespace tavo::process
