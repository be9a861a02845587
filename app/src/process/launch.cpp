#include "process/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tavo::process::detail {
namespace {

// The forked child's failure: its errno to the parent.
[[noreturn]] void fail_child(int report) {
  const int e = errno;
  [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
  ::_exit(127);
}

// In the forked child: only async-signal-safe calls until the exec.
[[noreturn]] void run_child(const Launch& l, std::array<int, 3> fds, int report, pid_t parent) {
  // Default dispositions for every signal, whatever ours are.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  if (l.new_session && ::setsid() < 0) fail_child(report);
  if (l.own_group && ::setpgid(0, 0) < 0) fail_child(report);
  if (l.dies_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) fail_child(report);
    // We may have died before the request took effect; then nobody would send the signal.
    if (::getppid() != parent) ::_exit(127);
  }
  // Out of the way of the standard descriptors before they are replaced.
  for (int& fd : fds)
    if (fd <= 2 && (fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) fail_child(report);
  for (int target = 0; target < 3; ++target)
    if (::dup2(fds[target], target) < 0) fail_child(report);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(l.path, l.argv, l.envp);
  fail_child(report);
}

}  // namespace

Launched launch(const Launch& l) {
  int report[2] = {-1, -1};  // the child's errno when it cannot run the program
  if (::pipe2(report, O_CLOEXEC) < 0) return {-1, errno};
  const pid_t parent = ::getpid();
  // No handler of ours may run in the child before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(l, l.fds, report[1], parent);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return {-1, fork_errno};
  }
  // Both sides set the group, so no group signal can come before it exists.
  if (l.own_group) ::setpgid(pid, pid);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, child_errno};
  }
  return {pid, 0};
}

}  // namespace tavo::process::detail
