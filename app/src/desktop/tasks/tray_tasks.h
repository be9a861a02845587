#pragma once
// The tray's start, stop and quit tasks. Display-free, so the sanitizer builds run them too.
#include <chrono>

#include "commands/context.h"
#include "runtime/app_handle.h"
#include "runtime/runtime.h"

namespace tavo::desktop {

inline constexpr std::chrono::milliseconds QUIT_DELAY{400};

void show_main_window(AppHandle& app);
runtime::Task<void> tray_start_task(commands::CommandContext ctx);
runtime::Task<void> tray_stop_task(commands::CommandContext ctx);
runtime::Task<void> tray_quit_task(commands::CommandContext ctx);

}  // namespace tavo::desktop
