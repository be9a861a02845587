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
  // `control_fd`: a keeper's control socket (else -1), held until the last reference goes, after
  // the reap; its end tells the keeper that we are gone.
  Pidfd(int fd, pid_t pid, int control_fd = -1) : fd_(fd), pid_(pid), control_fd_(control_fd) {}
  ~Pidfd();
  Pidfd(const Pidfd&) = delete;
  Pidfd& operator=(const Pidfd&) = delete;
  int fd() const { return fd_; }
  bool own_group() const { return control_fd_ >= 0; }
  // Sends `sig`; false when the process is already reaped or the call failed.
  bool send(int sig) const;
  // A program under a keeper: asks the keeper to send `sig` (SIGTERM or SIGKILL) to the program
  // itself, wherever it stands, and to its group; the keeper alone knows the program's id, and
  // signals it only until it reaps it. False once the keeper is gone. Anything else: send().
  bool send_group(int sig) const;
  // The waiter's last word once the keeper has exited unreaped: SIGKILL to the group its id
  // names, in case the keeper itself was killed before it could end what the program left.
  void kill_group() const;
  // The waiter's reap of the exited process; no group signal follows it.
  void reap();

 private:
  int fd_;
  pid_t pid_;
  int control_fd_;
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

  // For a program under a keeper: the keeper's id, which is the program's group's id. The keeper
  // lives as long as the program and what it started (and ends with the program's status).
  pid_t pid() const { return pid_; }
  const std::shared_ptr<Pidfd>& pidfd() const { return pidfd_; }
  // To the process, or through its keeper to the program and its group.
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
  // Runs under the keeper program (found like the node program), in a process group of its
  // own: stop signals reach the program and its group, and all it started, in the group or out
  // of it, is killed when it exits and when our process dies, however.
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
