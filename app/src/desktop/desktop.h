#pragma once
// The tray icon and menu, and when the window "main" is shown, hidden and focused.
#include <cstddef>
#include <memory>

#include "base/result.h"
#include "commands/context.h"
#include "desktop/tasks/tray_tasks.h"
#include "shell/shell.h"

namespace tavo::desktop {

// The tray mark: a 44 x 44 RGBA PNG of two alpha values, in the program's read-only data.
extern const unsigned char TRAY_ICON_PNG[];
extern const std::size_t TRAY_ICON_PNG_SIZE;

// The menu's start, stop and quit act on `node`, the one supervisor.
Result<void> setup_app(shell::App& app, std::shared_ptr<supervisor::NodeSupervisor> node);
void handle_tray_menu(const commands::CommandContext& ctx, const shell::MenuEvent& event);
void handle_tray_icon(shell::App& app, const shell::TrayIconEvent& event);
void handle_window_event(shell::Window& window, shell::WindowEvent& event);
void handle_run_event(shell::App& app, shell::RunEvent event);

// The menu's six entries, in order.
std::vector<shell::MenuEntry> tray_menu();
// True when any argument, the program path included, is exactly "--autostart".
bool started_hidden(const std::vector<std::string>& args);

}  // namespace tavo::desktop
