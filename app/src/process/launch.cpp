#include "process/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "process/keeper/protocol.h"

namespace tavo::process::detail {
namespace {

// What a forked child needs, gathered before the fork: after it only async-signal-safe calls.
struct ChildSetup {
  const Launch* l;
  int report;     // write end: a tavo_launch_failure when the child cannot go on (close-on-exec)
  int control;    // with a keeper: the keeper's end of the control socket
  pid_t parent;   // our process
  int fd_limit;   // the bound of the closing loop where close_range is missing
};

// prctl by its system call: a sanitizer's wrapper may take a lock that another of our threads held
// at the fork, and that lock is never released in the child.
long raw_prctl(int option, unsigned long arg) { return ::syscall(SYS_prctl, option, arg, 0UL, 0UL, 0UL); }

// The forked child's failure: its errno to the parent.
[[noreturn]] void fail_child(int report, int stage) {
  const tavo_launch_failure f{stage, errno};
  [[maybe_unused]] auto n = ::write(report, &f, sizeof f);
  ::_exit(127);
}

void close_span(unsigned first, unsigned last, int limit) {
  if (::close_range(first, last, 0) == 0) return;
  const unsigned bound = std::min(last, static_cast<unsigned>(limit - 1));
  for (unsigned fd = first; fd <= bound; ++fd) ::close(static_cast<int>(fd));
}

void default_dispositions() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
}

// Puts `n` descriptors at 0, 1, ... n - 1 (without close-on-exec) and closes every other one but
// `report` (-1: none), which must lie at n or above.
bool place(const int* from, int n, int report, int limit) {
  int fds[5];
  for (int i = 0; i < n; ++i) {
    fds[i] = from[i];
    // Out of the way of the places before they are filled.
    if (fds[i] < n && (fds[i] = ::fcntl(fds[i], F_DUPFD_CLOEXEC, n)) < 0) return false;
  }
  for (int target = 0; target < n; ++target)
    if (::dup2(fds[target], target) < 0) return false;
  if (report >= n) {
    if (report > n) close_span(static_cast<unsigned>(n), static_cast<unsigned>(report) - 1, limit);
    close_span(static_cast<unsigned>(report) + 1, ~0U, limit);
  } else {
    close_span(static_cast<unsigned>(n), ~0U, limit);
  }
  return true;
}

// In the forked child: sets up and executes the program.
[[noreturn]] void run_program(const ChildSetup& s) {
  const Launch& l = *s.l;
  default_dispositions();
  if (l.new_session && ::setsid() < 0) fail_child(s.report, TAVO_FAILED_PROGRAM);
  if (l.dies_with_parent) {
    if (raw_prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) fail_child(s.report, TAVO_FAILED_PROGRAM);
    // The parent may have died before the request took effect; then nobody would send the signal.
    if (::getppid() != s.parent) ::_exit(127);
  }
  // Libraries open descriptors without close-on-exec; none of them is the program's business.
  // The report pipe stays until the exec closes it.
  int report = s.report;
  if (report <= 2 && (report = ::fcntl(report, F_DUPFD_CLOEXEC, 3)) < 0) fail_child(s.report, TAVO_FAILED_PROGRAM);
  if (!place(l.fds.data(), 3, report, s.fd_limit)) fail_child(report, TAVO_FAILED_PROGRAM);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(l.path, l.argv, l.envp);
  fail_child(report, TAVO_FAILED_PROGRAM);
}

// In the forked child: executes the keeper with the program's streams, the report and its end of
// the control socket at the places it expects, and nothing else. Every signal stays blocked until
// the keeper has set its own dispositions.
[[noreturn]] void run_keeper(const ChildSetup& s) {
  const Launch& l = *s.l;
  default_dispositions();
  const int fds[] = {l.fds[0], l.fds[1], l.fds[2], s.report, s.control};
  static_assert(TAVO_KEEPER_REPORT_FD == 3 && TAVO_KEEPER_CONTROL_FD == 4);
  if (!place(fds, 5, -1, s.fd_limit)) fail_child(s.report, TAVO_FAILED_KEEPER);
  ::execve(l.keeper, l.keeper_argv, l.envp);
  fail_child(TAVO_KEEPER_REPORT_FD, TAVO_FAILED_KEEPER);
}

int fd_limit() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1u << 20))
    return 1 << 16;
  return static_cast<int>(rl.rlim_cur);
}

}  // namespace

Launched launch(const Launch& l) {
  int report[2] = {-1, -1};  // a failure record when the child cannot run the program
  if (::pipe2(report, O_CLOEXEC) < 0) return {-1, errno, false, -1};
  int control[2] = {-1, -1};  // [0] ours alone, [1] the keeper's: its end tells the keeper we are gone
  if (l.keeper != nullptr && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {-1, e, false, -1};
  }
  const ChildSetup setup{&l, report[1], control[1], ::getpid(), fd_limit()};
  // No handler of ours may run in the child before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (l.keeper != nullptr) run_keeper(setup);
    run_program(setup);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (control[1] >= 0) ::close(control[1]);
  if (pid < 0) {
    ::close(report[0]);
    if (control[0] >= 0) ::close(control[0]);
    return {-1, fork_errno, false, -1};
  }
  // The keeper makes the program's group before it starts the program and leaves it before it
  // closes its end of the report, which ends only with the program's exec: no group signal of
  // ours comes before the group exists, and none reaches the keeper.
  tavo_launch_failure failure{};
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    // A keeper whose program could not run ends on its own; one that failed itself, too.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (control[0] >= 0) ::close(control[0]);
    return {-1, failure.error, failure.stage == TAVO_FAILED_KEEPER, -1};
  }
  return {pid, 0, false, control[0]};
}

}  // namespace tavo::process::detail
