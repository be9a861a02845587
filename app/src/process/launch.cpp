#include "process/launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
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

// Raw system calls for the keeper's own reads: a sanitizer's wrappers of open, read and close keep
// tables under locks that another of our threads may have held at the fork.
int raw_open(const char* path, int flags) {
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0));
}
long raw_read(int fd, void* buf, std::size_t n) { return ::syscall(SYS_read, fd, buf, n); }
void raw_close(int fd) { ::syscall(SYS_close, fd); }

// The parent of the process named `pid` (decimal), from "/proc/<pid>/stat": "pid (name) state
// ppid ...", where the name may hold any byte. 0 when it cannot be read.
pid_t parent_of(const char* pid) {
  char path[48] = "/proc/";
  std::size_t n = 6;
  for (const char* c = pid; *c != '\0' && n < 32; ++c) path[n++] = *c;
  for (const char* c = "/stat"; *c != '\0'; ++c) path[n++] = *c;
  path[n] = '\0';
  const int fd = raw_open(path, O_RDONLY);
  if (fd < 0) return 0;
  char stat[512];
  const long got = raw_read(fd, stat, sizeof stat);
  raw_close(fd);
  long close = -1;  // the name's end: the last ')' (only numbers follow it)
  for (long i = 0; i < got; ++i)
    if (stat[i] == ')') close = i;
  if (close < 0) return 0;
  pid_t ppid = 0;
  for (long i = close + 4; i < got; ++i) {
    if (stat[i] == ' ') return ppid;  // the whole number was read
    if (stat[i] < '0' || stat[i] > '9') break;
    ppid = ppid * 10 + (stat[i] - '0');
  }
  return 0;
}

// Sends SIGKILL to every child of the keeper that /proc shows; true when one took it.
bool kill_children(pid_t self) {
  const int dir = raw_open("/proc", O_RDONLY | O_DIRECTORY);
  if (dir < 0) return false;
  bool signalled = false;
  alignas(struct dirent64) char buf[4096];
  long n;
  while ((n = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      if (d->d_name[0] < '1' || d->d_name[0] > '9' || parent_of(d->d_name) != self) continue;
      pid_t pid = 0;
      for (const char* c = d->d_name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (::kill(pid, SIGKILL) == 0) signalled = true;
    }
  }
  raw_close(dir);
  return signalled;
}

// Reaps every child that has ended: an orphan that came to the keeper, or the program.
void reap_ended(pid_t program, bool& ended, int& status) {
  for (;;) {
    int st = 0;
    const pid_t got = ::waitpid(-1, &st, WNOHANG);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (got == program) {
      ended = true;
      status = st;
    }
  }
}

// Kills and reaps every descendant: the program's group at once (unless the keeper is still in
// it), then round after round every child left. A descendant whose parent dies comes to the
// keeper, so what one round leaves or what forks while it is killed is caught by the next; the
// rounds end once no child is left, or only children that the keeper may not kill.
void end_descendants(pid_t self, pid_t program, bool& ended, int& status) {
  if (::getpgrp() != self) ::kill(-self, SIGKILL);
  for (;;) {
    const bool signalled = kill_children(self);
    int st = 0;
    const pid_t got = ::waitpid(-1, &st, signalled ? 0 : WNOHANG);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (got == program && !ended) {
      ended = true;
      status = st;
    }
  }
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// In the forked child: the keeper. It starts the program in a process group whose id is the
// keeper's own, while the keeper stands in a group of its own: a signal to the program's group
// (a stop's SIGTERM, a forced SIGKILL) or to ours never reaches it. It is the child subreaper of
// all the program starts, so what leaves the group (a new session, a double fork) still comes to
// it. When the program ends or our process does, it kills and reaps every descendant, then ends
// as the program did. It never executes anything, so it stays within async-signal-safe calls
// for its whole life.
[[noreturn]] void run_keeper(const ChildSetup& s) {
  default_dispositions();
  // A stop's SIGTERM is meant for the program; so are the terminal's signals.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ign, nullptr);
  if (::getppid() != s.parent) ::_exit(127);
  raw_prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("tavo-keeper"));  // what a process list shows
  const int keep[] = {s.report, s.life, s.fds[0], s.fds[1], s.fds[2]};
  close_all_but(keep, 5, 3, s.fd_limit);
  const pid_t self = ::getpid();
  // Every signal is blocked since the fork; the ends of children are read from a descriptor.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  const int exits = static_cast<int>(::syscall(SYS_signalfd4, -1, &chld, _NSIG / 8, SFD_CLOEXEC | SFD_NONBLOCK));
  if (exits < 0 || raw_prctl(PR_SET_CHILD_SUBREAPER, 1) < 0) fail_child(s.report);

  // A group's id is that of the process that made it, and the keeper's own id names the
  // program's group: the keeper's group is made by a child, which lives until the keeper joins it.
  const pid_t holder = ::_Fork();
  if (holder == 0) {
    raw_prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == self)
      for (;;) ::pause();
    ::_exit(0);
  }
  if (holder < 0) fail_child(s.report);
  if (::setpgid(holder, holder) < 0 || ::setpgid(0, 0) < 0) {
    const int e = errno;
    ::kill(holder, SIGKILL);
    reap(holder);
    errno = e;
    fail_child(s.report);
  }
  const pid_t program = ::_Fork();
  if (program == 0) run_program(s, self, true);
  // Out of the program's group before the report closes: no group signal of ours comes earlier.
  const int left = program < 0 ? errno : ::setpgid(0, holder) < 0 ? errno : 0;
  ::kill(holder, SIGKILL);
  reap(holder);
  bool ended = false;
  int status = 0;
  if (left != 0) {
    if (program > 0) end_descendants(self, program, ended, status);
    errno = left;
    fail_child(s.report);
  }

  // Only our end of the life pipe and the exits are left; the report closes once the program runs.
  const int watched[] = {s.life, exits};
  close_all_but(watched, 2, 0, s.fd_limit);
  for (;;) {
    pollfd p[2] = {{exits, POLLIN, 0}, {s.life, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents != 0) {
      signalfd_siginfo info[8];
      while (raw_read(exits, info, sizeof info) > 0) {
      }
      reap_ended(program, ended, status);
    }
    // The program ended, or our process is gone.
    if (ended || p[1].revents != 0) break;
  }
  end_descendants(self, program, ended, status);
  end_like(ended, status);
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
  // The keeper makes the program's group before it starts the program and leaves it before it
  // closes its end of the report, which ends only with the program's exec: no group signal of
  // ours comes before the group exists, and none reaches the keeper.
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
