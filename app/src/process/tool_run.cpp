#include "process/tool_run.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace tavo::process {
namespace {

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

std::vector<char*> make_argv(std::string& name, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool is_executable_file(const std::string& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::access(path.c_str(), X_OK) != 0) {
    error = EACCES;
    return false;
  }
  return true;
}

pid_t wait_for(pid_t pid, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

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
  std::string name = tool.name;
  auto argv = make_argv(name, args);
  auto envp = make_envp(tool.env);
  pid_t pid = -1;
  int rc;
  {
    FileActions fa;
    posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(fa.get(), fds[1], 1);
    posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
    rc = ::posix_spawn(&pid, tool.path.c_str(), fa.get(), nullptr, argv.data(), envp.data());
  }
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    run.start_error = rc;
    return run;
  }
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
  if (wait_for(pid, status) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

int start_detached(std::string_view program, const std::vector<std::string>& args) {
  return start_detached(prepare_tool(program), args);
}

int start_detached(const PreparedTool& tool, const std::vector<std::string>& args) {
  if (tool.error != 0) return tool.error;
  std::string name = tool.name;
  auto argv = make_argv(name, args);
  auto envp = make_envp(tool.env);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc;
  {
    FileActions fa;
    posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
    rc = ::posix_spawn(&pid, tool.path.c_str(), fa.get(), &attr, argv.data(), envp.data());
  }
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;
  // Every child is reaped, but nobody waits for this one's answer.
  try {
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
