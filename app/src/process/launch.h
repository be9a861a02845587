#pragma once
// How every child of the application starts: forked, then in the child the default disposition
// of every signal and an empty mask, the session or group asked for, the three standard
// descriptors and nothing else, and the program executed without a shell. Only the facility's
// own sources use it.
#include <sys/types.h>

#include <array>

namespace tavo::process::detail {

struct Launch {
  const char* path = nullptr;      // executed as given, never searched
  char* const* argv = nullptr;     // built before the fork: the child may not allocate
  char* const* envp = nullptr;
  std::array<int, 3> fds{};        // become the child's standard input, output and error
  // Set: the program runs under this keeper program, which the forked child executes at once with
  // `keeper_argv` ("tavo-keeper", the path, then `argv`). The keeper puts the program in a process
  // group whose id is the keeper's and stands outside it; when the program ends or our process
  // dies, however it dies, the keeper kills and reaps all the program started, in the group or out
  // of it. The keeper ends with the program's own exit code or signal.
  const char* keeper = nullptr;
  char* const* keeper_argv = nullptr;
  bool new_session = false;        // leads a session of its own
  bool dies_with_parent = false;   // SIGKILL when the spawning thread's process dies
};

struct Launched {
  pid_t pid = -1;      // the keeper's, when there is one: its id is the program's group's
  int error = 0;       // errno of the fork, or of the child's set-up or exec (the child is then reaped)
  bool keeper_failed = false;  // the error is the keeper's, not the program's
  int control_fd = -1; // with a keeper: our end of its control socket, whose end tells it we are
                       // gone; the caller keeps it open until the keeper is reaped
};

// Returns once the program runs (or could not be run); the caller closes the descriptors.
Launched launch(const Launch& l);

}  // namespace tavo::process::detail
