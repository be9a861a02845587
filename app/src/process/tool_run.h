#pragma once
// The child-process facility's one-shot runs and detached starts of the system's own tools,
// without a shell. Failures are errno values: the layer above turns them into the system's
// error text.
#include <string>
#include <string_view>
#include <vector>

namespace tavo::process {

struct ToolRun {
  int start_error = 0;  // errno when the program could not be started; then nothing else is set
  int exit_code = -1;   // -1 when a signal ended it
  std::string output;   // the whole standard output, as bytes
  bool success() const { return start_error == 0 && exit_code == 0; }
};

// The folders of a PATH value in order, an empty entry as "", each given to `visit` until it
// answers true; true when one did.
template <class Visit>
bool each_path_folder(std::string_view path, Visit&& visit) {
  std::size_t start = 0;
  for (;;) {
    const auto colon = path.find(':', start);
    if (visit(path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start))) return true;
    if (colon == std::string_view::npos) return false;
    start = colon + 1;
  }
}

// The program's path: `program` itself when it holds a slash, else the first executable regular
// file of that name in the folders of PATH. errno (ENOENT, EACCES) in `error` when there is none.
std::string find_program(std::string_view program, int& error);

// Runs the program with `args` and waits for it to end, reading its whole standard output;
// standard input and error are the null device. Blocks the calling thread, whose end (our
// process's death included) kills the program.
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

}  // namespace tavo::process
