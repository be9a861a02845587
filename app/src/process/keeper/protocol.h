#pragma once
// What the process facility and the keeper program agree on. The forked child executes the keeper
// as "tavo-keeper PROGRAM ARGV0 ARGS...", with the program's standard descriptors as 0 to 2 and
// these two above them, nothing else.

// Write end of the report pipe, close-on-exec from the keeper on. A failure is one record; the
// pipe's end-of-file alone says the program runs.
#define TAVO_KEEPER_REPORT_FD 3
// The keeper's end of a stream socket whose other end only the application holds. Each byte the
// application writes is a signal (SIGTERM or SIGKILL) for the program and its group; end-of-file
// says the application is gone.
#define TAVO_KEEPER_CONTROL_FD 4

// Who could not go on: the keeper (not executed, or not set up) or the program (not executed).
enum { TAVO_FAILED_KEEPER = 1, TAVO_FAILED_PROGRAM = 2 };

struct tavo_launch_failure {
  int stage;
  int error;  // errno
};
