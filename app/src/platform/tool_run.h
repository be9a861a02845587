#pragma once
// Running the system's own tools as child processes, without a shell. Failures are errno values:
// the layer above turns them into the system's error text.
#include <string>
#include <string_view>
#include <vector>

namespace tavo::platform {

struct ToolRun {
  int start_error = 0;  // errno when the program could not be started; then nothing else is set
  int exit_code = -1;   // -1 when a signal ended it
  std::string output;   // the whole standard output, as bytes
  bool success() const { return start_error == 0 && exit_code == 0; }
};

// The program's path: `program` itself when it holds a slash, else the first executable regular
// file of that name in the folders of PATH. errno (ENOENT, EACCES) in `error` when there is none.
std::string find_program(std::string_view program, int& error);

// Runs the program with `args` and waits for it to end, reading its whole standard output;
// standard input and error are the null device. Blocks the calling thread.
ToolRun run_tool(std::string_view program, const std::vector<std::string>& args);

// Starts the program detached from the application: a new session, standard streams on the null
// device. It is never waited for by the caller (a helper thread only reaps it). Gives 0 or errno.
int start_detached(std::string_view program, const std::vector<std::string>& args);

// A program located and the environment captured on the calling thread, so that a start made
// later from another thread reads nothing that a concurrent setenv could change.
struct PreparedTool {
  std::string name;
  std::string path;
  int error = 0;                 // errno of the lookup
  std::vector<std::string> env;  // "NAME=value"
};
PreparedTool prepare_tool(std::string_view program);
ToolRun run_tool(const PreparedTool& tool, const std::vector<std::string>& args);
int start_detached(const PreparedTool& tool, const std::vector<std::string>& args);

}  // namespace tavo::platform
