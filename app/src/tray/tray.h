#pragma once
// The tray icon and menu, and when the window "main" is shown, hidden and focused.
#include <chrono>
#include <cstddef>
#include <functional>

#include "json/result.h"
#include "runtime/app_handle.h"
#include "runtime/runtime.h"
#include "shell/shell.h"

namespace tavo::tray {

inline constexpr std::chrono::milliseconds QUIT_DELAY{400};

// The tray mark: a 44 x 44 RGBA PNG of two alpha values, in the program's read-only data.
extern const unsigned char TRAY_ICON_PNG[];
extern const std::size_t TRAY_ICON_PNG_SIZE;

// The node runtime's start and stop, as the tray tasks await them (installed by start-up).
struct NodeControl {
  std::function<runtime::Task<Result<void>>(AppHandle&)> start_node;
  std::function<runtime::Task<void>(AppHandle&)> stop_node;
};
void set_node_control(NodeControl control);

Result<void> setup_app(shell::App& app);
void show_main_window(AppHandle& app);
void handle_tray_menu(shell::App& app, const shell::MenuEvent& event);
void handle_tray_icon(shell::App& app, const shell::TrayIconEvent& event);
runtime::Task<void> tray_start_task(AppHandle& app);
runtime::Task<void> tray_stop_task(AppHandle& app);
runtime::Task<void> tray_quit_task(AppHandle& app);
void handle_window_event(shell::Window& window, shell::WindowEvent& event);
void handle_run_event(shell::App& app, shell::RunEvent event);

// The menu's six entries, in order.
std::vector<shell::MenuEntry> tray_menu();
// True when any argument, the program path included, is exactly "--autostart".
bool started_hidden(const std::vector<std::string>& args);

}  // namespace tavo::tray
