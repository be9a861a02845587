#pragma once
// What tests ask of a process they did not start themselves (a fixture's grandchild).
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/scratch_dir.h"

namespace tavo::test {

// Ended: no such process, or a zombie nobody reaped yet (an orphan's reaper may never do).
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Waits (up to `limit`) for the process to end.
inline bool await_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The process id a fixture wrote to `path` (one line), 0 when none came.
inline pid_t await_pid(const std::string& path) {
  auto text = await_file(path);
  return text && !text->empty() ? static_cast<pid_t>(std::stol(*text)) : 0;
}

}  // namespace tavo::test
