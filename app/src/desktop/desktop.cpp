/*
 * Builds the tray status item from the embedded PNG and the six-entry menu. Menu choices are
 * passed on as spawned start, stop and quit tasks that share the one supervisor. A left click on
 * the icon toggles the main window, while the menu is not opened by a left click. A window event
 * hides the window instead of closing it, and Reopen brings it back. At setup the window is shown
 * and focused unless "--autostart" was passed.
 */
#include "desktop/desktop.h"

namespace tavo::desktop {
namespace {

void show_and_focus(shell::App& app) {
  if (auto* w = app.get_window("main")) {
    (void)w->show();
    (void)w->set_focus();
  }
}

}  // namespace

std::vector<shell::MenuEntry> tray_menu() {
  return {
      {false, "open", "Open TAVO Node", true}, {true, "", "", true},
      {false, "start", "Start node", true},    {false, "stop", "Stop node", true},
      {true, "", "", true},                    {false, "quit", "Quit TAVO Node", true},
  };
}

bool started_hidden(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--autostart") return true;
  return false;
}

Result<void> setup_app(shell::App& app, std::shared_ptr<supervisor::NodeSupervisor> node) {
  auto image = shell::decode_png_rgba(TRAY_ICON_PNG, TRAY_ICON_PNG_SIZE);
  // If the icon cannot be decoded, setup fails before any status item is added.
  if (!image) return err(image.take_error());
  shell::StatusItemSpec spec;
  spec.id = "tavo-tray";
  spec.image = std::move(*image);
  spec.template_image = true;
  spec.tooltip = "TAVO Node";
  spec.menu = tray_menu();
  spec.menu_on_left_click = false;
  // The callback owns its moved-in share of the supervisor, so the supervisor lives as long as the
  // menu handler.
  spec.on_menu = [node = std::move(node)](shell::App& a, const shell::MenuEvent& event) {
    handle_tray_menu({a, node}, event);
  };
  spec.on_icon = handle_tray_icon;
  TAVO_TRY(app.add_status_item(std::move(spec)));
  if (!started_hidden(app.args())) show_and_focus(app);
  return {};
}

void handle_tray_menu(const commands::CommandContext& ctx, const shell::MenuEvent& event) {
  if (event.id == "open") show_main_window(ctx.app);
  else if (event.id == "start") runtime::spawn(tray_start_task(ctx));
  else if (event.id == "stop") runtime::spawn(tray_stop_task(ctx));
  else if (event.id == "quit") runtime::spawn(tray_quit_task(ctx));
}

void handle_tray_icon(shell::App& app, const shell::TrayIconEvent& event) {
  if (event.button != shell::MouseButton::Left) return;
  auto* w = app.get_window("main");
  if (!w) return;
  auto visible = w->is_visible();
  // If the visibility query fails, the window is treated as hidden and is shown and focused.
  if (visible.ok() && *visible) {
    (void)w->hide();
  } else {
    (void)w->show();
    (void)w->set_focus();
  }
}

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
  (void)window.hide();
  // Whatever window event arrives here, the window is hidden and the close is prevented, so
  // closing the window does not end the application.
  event.prevent_close();
}

void handle_run_event(shell::App& app, shell::RunEvent event) {
  if (event == shell::RunEvent::Reopen) show_and_focus(app);
}

}  // namespace tavo::desktop
