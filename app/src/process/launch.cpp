#include "process/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavo::process::detail {
namespace {

// What a forked child needs, gathered before the fork: after it only async-signal-safe calls.
struct ChildSetup {
  const Launch* l;
  std::array<int, 3> fds;
  int report;     // write end: the child's errno when it cannot run the program (close-on-exec)
  int life;       // kept group: the read end whose end-of-file says our process is gone
  pid_t parent;   // our process
  pid_t parent_group;
  int fd_limit;   // the bound of the closing loop where close_range is missing
};

// prctl by its system call: a sanitizer's wrapper may take a lock that another of our threads held
// at the fork, and that lock is never released in the child.
long raw_prctl(int option, unsigned long arg) { return ::syscall(SYS_prctl, option, arg, 0UL, 0UL, 0UL); }

// The forked child's failure: its errno to the parent.
[[noreturn]] void fail_child(int report) {
  const int e = errno;
  [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
  ::_exit(127);
}

void close_span(unsigned first, unsigned last, int limit) {
  if (::close_range(first, last, 0) == 0) return;
  const unsigned bound = std::min(last, static_cast<unsigned>(limit - 1));
  for (unsigned fd = first; fd <= bound; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor from `from` up, except the `n` in `keep`.
void close_all_but(const int* keep, int n, int from, int limit) {
  int kept[5];
  n = std::min(n, 5);
  for (int i = 0; i < n; ++i) {  // in ascending order
    int j = i;
    for (; j > 0 && kept[j - 1] > keep[i]; --j) kept[j] = kept[j - 1];
    kept[j] = keep[i];
  }
  unsigned next = static_cast<unsigned>(from);
  for (int i = 0; i < n; ++i) {
    if (kept[i] < 0 || static_cast<unsigned>(kept[i]) < next) continue;
    if (static_cast<unsigned>(kept[i]) > next) close_span(next, static_cast<unsigned>(kept[i]) - 1, limit);
    next = static_cast<unsigned>(kept[i]) + 1;
  }
  close_span(next, ~0U, limit);
}

void default_dispositions() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
}

// In the forked child: sets up and executes the program. `parent` is the process whose death
// sends SIGKILL when that is asked for.
[[noreturn]] void run_program(const ChildSetup& s, pid_t parent, bool dies_with_parent) {
  const Launch& l = *s.l;
  std::array<int, 3> fds = s.fds;
  default_dispositions();
  if (l.new_session && ::setsid() < 0) fail_child(s.report);
  if (dies_with_parent) {
    if (raw_prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) fail_child(s.report);
    // The parent may have died before the request took effect; then nobody would send the signal.
    if (::getppid() != parent) ::_exit(127);
  }
  // Out of the way of the standard descriptors before they are replaced.
  for (int& fd : fds)
    if (fd <= 2 && (fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) fail_child(s.report);
  for (int target = 0; target < 3; ++target)
    if (::dup2(fds[target], target) < 0) fail_child(s.report);
  // Libraries open descriptors without close-on-exec; none of them is the program's business.
  // The report pipe stays until the exec closes it.
  close_all_but(&s.report, 1, 3, s.fd_limit);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(l.path, l.argv, l.envp);
  fail_child(s.report);
}

// Ends the keeper the way the program ended: its exit code, or its signal (without a core dump).
[[noreturn]] void end_like(bool known, int status) {
  if (known && WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = known && WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  const struct rlimit no_core {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), sig);
  ::_exit(128 + sig);
}

// In the forked child: the keeper. It leads the group, starts the program in it and waits for
// the program's end or our process's. It never executes anything, so it stays within
// async-signal-safe calls for its whole life.
[[noreturn]] void run_keeper(const ChildSetup& s) {
  default_dispositions();
  // A stop's SIGTERM to the group is meant for the program; so are the terminal's signals.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ign, nullptr);
  if (::setpgid(0, 0) < 0) fail_child(s.report);
  if (::getppid() != s.parent) ::_exit(127);
  raw_prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("tavo-keeper"));  // what a process list shows
  const int keep[] = {s.report, s.life, s.fds[0], s.fds[1], s.fds[2]};
  close_all_but(keep, 5, 3, s.fd_limit);
  const pid_t self = ::getpid();
  const pid_t program = ::_Fork();
  if (program < 0) fail_child(s.report);
  if (program == 0) run_program(s, self, true);

  // Only our end of the life pipe is left; the report closes once the program runs.
  close_all_but(&s.life, 1, 0, s.fd_limit);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  if (pidfd < 0) ::kill(program, SIGKILL);
  while (pidfd >= 0) {
    pollfd p[2] = {{pidfd, POLLIN, 0}, {s.life, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ::kill(program, SIGKILL);
      break;
    }
    // Our process is gone: the whole group goes, this keeper with it.
    if (p[1].revents != 0) ::kill(0, SIGKILL);
    if (p[0].revents != 0) break;
  }
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(program, &status, 0);
  } while (got < 0 && errno == EINTR);
  // What the program left behind goes too. The keeper steps into our process's group first, so
  // that its own exit can carry the program's status; that group is gone only when we are, and
  // then the status has no reader.
  if (::setpgid(0, s.parent_group) == 0) ::kill(-self, SIGKILL);
  else ::kill(0, SIGKILL);
  end_like(got == program, status);
}

int fd_limit() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1u << 20))
    return 1 << 16;
  return static_cast<int>(rl.rlim_cur);
}

}  // namespace

Launched launch(const Launch& l) {
  int report[2] = {-1, -1};  // the child's errno when it cannot run the program
  if (::pipe2(report, O_CLOEXEC) < 0) return {-1, errno, -1};
  int life[2] = {-1, -1};  // held by us alone: its end tells the keeper we are gone
  if (l.kept_group && ::pipe2(life, O_CLOEXEC) < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {-1, e, -1};
  }
  const ChildSetup setup{&l, l.fds, report[1], life[0], ::getpid(), ::getpgrp(), fd_limit()};
  // No handler of ours may run in the child before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (l.kept_group) run_keeper(setup);
    run_program(setup, setup.parent, l.dies_with_parent);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (life[0] >= 0) ::close(life[0]);
  if (pid < 0) {
    ::close(report[0]);
    if (life[1] >= 0) ::close(life[1]);
    return {-1, fork_errno, -1};
  }
  // The keeper makes its group before it starts the program, and the end of the report comes
  // only with the program's exec: no group signal of ours can come before the group exists.
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (life[1] >= 0) ::close(life[1]);
    return {-1, child_errno, -1};
  }
  return {pid, 0, life[1]};
}

}  // namespace tavo::process::detail
