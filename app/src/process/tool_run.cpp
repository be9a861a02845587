/*
 * Finds programs in PATH, copies the environment and starts programs without a shell through
 * detail::launch, with standard input and error on the null device. prepare_tool fixes the path
 * and the environment first, so a later launch reads neither PATH nor environ. run_tool sends the
 * child's standard output through a pipe, reads it to end of file and then reaps the child for its
 * exit code. start_detached starts the program in a session of its own and leaves the reap to a
 * detached thread.
 */
#include "process/tool_run.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "process/launch.h"

// The process environment, copied entry by entry by prepare_tool.
extern char** environ;

namespace tavo::process {
namespace {

// argv[0] is the name as the caller gave it, not the path that was found. `name` is non-const
// because data() must give a char*. `name` and `args` must outlive the vector, and the trailing
// nullptr ends the list for exec.
std::vector<char*> make_argv(std::string& name, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// False both for a missing or non-regular file and for one that cannot be executed. Only the
// second case sets `error` to EACCES, so a search remembers that a file of that name existed.
bool is_executable_file(const std::string& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::access(path.c_str(), X_OK) != 0) {
    error = EACCES;
    return false;
  }
  return true;
}

// Retries when a signal interrupts the wait. Gives the pid, or -1 with errno set.
pid_t wait_for(pid_t pid, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

// Example: "ls" with PATH "/usr/local/bin::/bin" tries /usr/local/bin/ls, then ./ls for the empty
// entry, then /bin/ls. A name with a slash is returned unchecked, so any error shows up at the
// launch.
std::string find_program(std::string_view program, int& error) {
  error = 0;
  if (program.empty()) {
    error = ENOENT;
    return {};
  }
  if (program.find('/') != std::string_view::npos) return std::string(program);
  const char* env = std::getenv("PATH");
  int found_error = ENOENT;
  std::string found;
  each_path_folder(env ? env : "/bin:/usr/bin", [&](std::string_view dir) {
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(program);
    if (!is_executable_file(candidate, found_error)) return false;
    found = std::move(candidate);
    return true;
  });
  // EACCES when a matching file was seen but none could be run, else ENOENT.
  if (found.empty()) error = found_error;
  return found;
}

PreparedTool prepare_tool(std::string_view program) {
  PreparedTool tool;
  tool.name = std::string(program);
  tool.path = find_program(program, tool.error);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) tool.env.emplace_back(*e);
  return tool;
}

namespace {

std::vector<char*> make_envp(const std::vector<std::string>& env) {
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return envp;
}

// Starts the tool with standard input and error on the null device, and its output on `out_fd`
// (the null device too when -1). A detached tool leads a session of its own and may outlive us;
// any other dies with us.
detail::Launched launch_tool(const PreparedTool& tool, const std::vector<std::string>& args, int out_fd,
                             bool detached) {
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::string name = tool.name;
  auto argv = make_argv(name, args);
  auto envp = make_envp(tool.env);
  // errno is read straight after the failed open. An error of 0 means both null-device descriptors
  // are open.
  detail::Launched launched{-1, null_in < 0 || null_out < 0 ? errno : 0};
  if (launched.error == 0) {
    detail::Launch l;
    l.path = tool.path.c_str();
    l.argv = argv.data();
    l.envp = envp.data();
    // Standard input, output and error, in that order.
    l.fds = {null_in, out_fd < 0 ? null_out : out_fd, null_out};
    l.new_session = detached;
    l.dies_with_parent = !detached;
    launched = detail::launch(l);
  }
  // Both null-device descriptors are closed whether or not the launch succeeded.
  for (int fd : {null_in, null_out})
    if (fd >= 0) ::close(fd);
  return launched;
}

}  // namespace

ToolRun run_tool(std::string_view program, const std::vector<std::string>& args) {
  return run_tool(prepare_tool(program), args);
}

ToolRun run_tool(const PreparedTool& tool, const std::vector<std::string>& args) {
  ToolRun run;
  if (tool.error != 0) {
    run.start_error = tool.error;
    return run;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.start_error = errno;
    return run;
  }
  // The parent's copy of the write end is closed at once. Otherwise read would never see end of
  // file, because our own descriptor would keep the pipe open after the child exits.
  const detail::Launched launched = launch_tool(tool, args, fds[1], false);
  ::close(fds[1]);
  if (launched.error != 0) {
    ::close(fds[0]);
    run.start_error = launched.error;
    return run;
  }
  // EINTR restarts the read. End of file or any other error ends the loop, and the output read so
  // far is kept.
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      run.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  // exit_code is set only when the wait succeeds and the child exited normally, so a child ended
  // by a signal leaves -1.
  if (wait_for(launched.pid, status) == launched.pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

int start_detached(std::string_view program, const std::vector<std::string>& args) {
  return start_detached(prepare_tool(program), args);
}

int start_detached(const PreparedTool& tool, const std::vector<std::string>& args) {
  if (tool.error != 0) return tool.error;
  const detail::Launched launched = launch_tool(tool, args, -1, true);
  if (launched.error != 0) return launched.error;
  const pid_t pid = launched.pid;
  // Every child is reaped, but nobody waits for this one's answer.
  try {
    // The detached thread only reaps the child. Its status is dropped.
    std::thread([pid] {
      int status = 0;
      wait_for(pid, status);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; the start itself succeeded.
  }
  return 0;
}

}  // namespace tavo::process
