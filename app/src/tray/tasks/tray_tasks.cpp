#include "tray/tasks/tray_tasks.h"

#include <cstdio>
#include <mutex>

namespace tavo::tray {
namespace {

std::mutex control_mu;
NodeControl& control() {
  static NodeControl c;
  return c;
}
NodeControl current_control() {
  std::lock_guard lock(control_mu);
  return control();
}

}  // namespace

void set_node_control(NodeControl c) {
  std::lock_guard lock(control_mu);
  control() = std::move(c);
}

void show_main_window(AppHandle& app) {
  // The shell carries both requests to the main thread, in this order.
  app.show_main_window();
  app.focus_main_window();
}

// GCC 12 miscompiles co_await inside ?: (a double free of the result), so every co_await here
// stands alone as a statement or as a variable's whole initialiser.
runtime::Task<void> tray_start_task(AppHandle& app) {
  auto c = current_control();
  Result<void> r = err("node control is not installed");
  if (c.start_node) {
    Result<void> started = co_await c.start_node(app);
    r = std::move(started);
  }
  if (r.ok()) co_return;
  std::fprintf(stderr, "[tray] start failed: %s\n", r.error().c_str());
  show_main_window(app);
}

runtime::Task<void> tray_stop_task(AppHandle& app) {
  auto c = current_control();
  if (!c.stop_node) co_return;
  co_await c.stop_node(app);
}

runtime::Task<void> tray_quit_task(AppHandle& app) {
  auto c = current_control();
  if (c.stop_node) co_await c.stop_node(app);
  const std::chrono::steady_clock::duration delay = QUIT_DELAY;
  co_await runtime::sleep_for(delay);
  // Whatever of the node still runs now would outlive us, orphaned.
  if (c.kill_node) c.kill_node(app);
  app.exit(0);
}

}  // namespace tavo::tray
