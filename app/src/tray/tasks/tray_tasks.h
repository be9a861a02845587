#pragma once
// The tray's start, stop and quit tasks. Display-free, so the sanitizer builds run them too.
#include <chrono>
#include <functional>

#include "base/result.h"
#include "runtime/app_handle.h"
#include "runtime/runtime.h"

namespace tavo::tray {

inline constexpr std::chrono::milliseconds QUIT_DELAY{400};

// The node runtime's start, stop and last-resort kill, as the tray tasks use them (installed by
// start-up).
struct NodeControl {
  std::function<runtime::Task<Result<void>>(AppHandle&)> start_node;
  std::function<runtime::Task<void>(AppHandle&)> stop_node;
  std::function<void(AppHandle&)> kill_node;
};
void set_node_control(NodeControl control);

void show_main_window(AppHandle& app);
runtime::Task<void> tray_start_task(AppHandle& app);
runtime::Task<void> tray_stop_task(AppHandle& app);
runtime::Task<void> tray_quit_task(AppHandle& app);

}  // namespace tavo::tray
