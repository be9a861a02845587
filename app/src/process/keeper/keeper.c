// tavo-keeper: runs one program for the application and outlives nothing of it. A small program of
// its own, executed at once by the forked child, so that it holds no copy of the application's
// memory however long the program runs.
//
// It starts the program in a process group whose id is the keeper's own, while the keeper stands
// in a group of its own: a signal to the program's group or to the application's never reaches
// it. It is the child subreaper of all the program starts, so what leaves the group (a new
// session, a double fork) still comes to it, and it reaps whatever ends meanwhile. On the
// application's word it sends SIGTERM or SIGKILL to the program and to the program's group, so a
// stop reaches a program that has left that group. When the program ends, or the application is
// gone, it kills and reaps every descendant, then ends as the program did.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocol.h"

extern char** environ;

__attribute__((noreturn)) static void fail(int stage) {
  const struct tavo_launch_failure f = {stage, errno};
  ssize_t n = write(TAVO_KEEPER_REPORT_FD, &f, sizeof f);
  (void)n;
  _exit(127);
}

// Closes every descriptor from `first` up (one by one up to the soft limit where close_range is missing).
static void close_from(unsigned first) {
  if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
  struct rlimit rl;
  long limit = 1 << 16;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur <= (1u << 20))
    limit = (long)rl.rlim_cur;
  for (long fd = first; fd < limit; ++fd) close((int)fd);
}

static void reap(pid_t pid) {
  while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
  }
}

// The child, which becomes the program: default dispositions, an empty mask, the three standard
// descriptors only. It dies with the keeper, which then can no longer end what it starts.
__attribute__((noreturn)) static void run_program(char** argv, pid_t keeper) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) fail(TAVO_FAILED_PROGRAM);
  if (getppid() != keeper) _exit(127);
  struct sigaction dfl = {.sa_handler = SIG_DFL};
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, NULL);
  close_from(TAVO_KEEPER_REPORT_FD + 1);  // the report closes with the exec
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  execve(argv[0], argv + 1, environ);
  fail(TAVO_FAILED_PROGRAM);
}

// Ends the keeper the way the program ended: its exit code, or its signal (without a core dump).
__attribute__((noreturn)) static void end_like(bool known, int status) {
  if (known && WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int sig = known && WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction dfl = {.sa_handler = SIG_DFL};
  sigaction(sig, &dfl, NULL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, NULL);
  kill(getpid(), sig);
  _exit(128 + sig);
}

// The parent of the process named `pid` (decimal), from "/proc/<pid>/stat": "pid (name) state
// ppid ...", where the name may hold any byte, ')' and digits included, so it ends at the last
// ')'. 0 when it cannot be read.
static pid_t parent_of(const char* pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%s/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char stat[512];
  const ssize_t got = read(fd, stat, sizeof stat);
  close(fd);
  ssize_t end = -1;
  for (ssize_t i = 0; i < got; ++i)
    if (stat[i] == ')') end = i;
  if (end < 0) return 0;
  pid_t ppid = 0;
  for (ssize_t i = end + 4; i < got; ++i) {
    if (stat[i] == ' ') return ppid;  // the whole number was read
    if (stat[i] < '0' || stat[i] > '9') break;
    ppid = ppid * 10 + (stat[i] - '0');
  }
  return 0;
}

// Sends SIGKILL to every child of the keeper that /proc shows; the number that took it.
static int kill_children(pid_t self) {
  DIR* proc = opendir("/proc");
  if (proc == NULL) return 0;
  int signalled = 0;
  struct dirent* d;
  while ((d = readdir(proc)) != NULL) {
    if (d->d_name[0] < '1' || d->d_name[0] > '9' || parent_of(d->d_name) != self) continue;
    if (kill((pid_t)atoi(d->d_name), SIGKILL) == 0) ++signalled;
  }
  closedir(proc);
  return signalled;
}

// One reap: blocking or not; the program's status is kept when it is the one. False when no
// child was reaped.
static bool reap_one(pid_t program, bool block, bool* ended, int* status) {
  for (;;) {
    int st = 0;
    const pid_t got = waitpid(-1, &st, block ? 0 : WNOHANG);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (got == program && !*ended) {
      *ended = true;
      *status = st;
    }
    return true;
  }
}

// Kills and reaps every descendant: the program's group at once, then round after round every
// child left. A descendant whose parent dies comes to the keeper, so what one round leaves or what
// forks while it is killed is caught by the next. Each round first reaps all that has ended, so a
// scan of /proc is made once per generation, not once per process. The rounds end once no child
// is left, or only children that the keeper may not kill.
static void end_descendants(pid_t self, pid_t program, bool* ended, int* status) {
  if (getpgrp() != self) kill(-self, SIGKILL);  // unless the keeper could not leave it
  for (;;) {
    while (reap_one(program, false, ended, status)) {
    }
    int killed = kill_children(self);
    if (killed == 0) return;
    // Each one killed ends and is ours to reap; orphans that end meanwhile count toward them.
    while (killed-- > 0 && reap_one(program, true, ended, status)) {
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 3) fail(TAVO_FAILED_KEEPER);
  // A stop is meant for the program; so are the terminal's signals.
  struct sigaction ign = {.sa_handler = SIG_IGN};
  const int ignored[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};
  for (size_t i = 0; i < sizeof ignored / sizeof ignored[0]; ++i) sigaction(ignored[i], &ign, NULL);
  // The ends of children are read from a descriptor.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, NULL);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  const int exits = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (exits < 0 || fcntl(TAVO_KEEPER_REPORT_FD, F_SETFD, FD_CLOEXEC) < 0 ||
      fcntl(TAVO_KEEPER_CONTROL_FD, F_SETFD, FD_CLOEXEC) < 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) < 0)
    fail(TAVO_FAILED_KEEPER);
  const pid_t self = getpid();

  // A group's id is that of the process that made it, and the keeper's own id names the
  // program's group: the keeper's group is made by a child, which lives until the keeper joins it.
  const pid_t holder = fork();
  if (holder == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == self)
      for (;;) pause();
    _exit(0);
  }
  if (holder < 0) fail(TAVO_FAILED_KEEPER);
  if (setpgid(holder, holder) < 0 || setpgid(0, 0) < 0) {
    const int e = errno;
    kill(holder, SIGKILL);
    reap(holder);
    errno = e;
    fail(TAVO_FAILED_KEEPER);
  }
  const pid_t program = fork();
  if (program == 0) run_program(argv + 1, self);
  // Out of the program's group before the report closes: no group signal of the application's
  // comes earlier.
  const int left = program < 0 ? errno : setpgid(0, holder) < 0 ? errno : 0;
  kill(holder, SIGKILL);
  reap(holder);
  bool ended = false;
  int status = 0;
  if (left != 0) {
    if (program > 0) end_descendants(self, program, &ended, &status);
    errno = left;
    fail(TAVO_FAILED_KEEPER);
  }

  // The program has its own copies of the streams; the report closes once it runs.
  close(TAVO_KEEPER_REPORT_FD);
  for (int fd = 0; fd <= 2; ++fd) close(fd);
  bool gone = false;  // the application
  while (!ended && !gone) {
    struct pollfd p[2] = {{exits, POLLIN, 0}, {TAVO_KEEPER_CONTROL_FD, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents != 0) {
      struct signalfd_siginfo info[8];
      while (read(exits, info, sizeof info) > 0) {
      }
      while (reap_one(program, false, &ended, &status)) {
      }
    }
    if (p[1].revents != 0) {
      unsigned char asked[64];
      const ssize_t n = read(TAVO_KEEPER_CONTROL_FD, asked, sizeof asked);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) gone = true;
      for (ssize_t i = 0; i < n; ++i) {
        const int sig = asked[i];
        if (sig != SIGTERM && sig != SIGKILL) continue;
        // Until the program is reaped its id is still its own.
        if (!ended) kill(program, sig);
        kill(-self, sig);
      }
    }
  }
  end_descendants(self, program, &ended, &status);
  end_like(ended, status);
}
