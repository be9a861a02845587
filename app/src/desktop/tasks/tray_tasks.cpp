#include "desktop/tasks/tray_tasks.h"

#include <cstdio>

#include "node/supervisor/supervisor.h"

namespace tavo::desktop {

void show_main_window(AppHandle& app) {
  // The shell carries both requests to the main thread, in this order.
  app.show_main_window();
  app.focus_main_window();
}

// GCC 12 miscompiles co_await inside ?: (a double free of the result), so every co_await here
// stands alone as a statement or as a variable's whole initialiser.
runtime::Task<void> tray_start_task(commands::CommandContext ctx) {
  Result<void> started = co_await supervisor::start_node(ctx.supervisor, ctx.app);
  if (started.ok()) co_return;
  std::fprintf(stderr, "[tray] start failed: %s\n", started.error().c_str());
  show_main_window(ctx.app);
}

runtime::Task<void> tray_stop_task(commands::CommandContext ctx) {
  co_await supervisor::stop_node(ctx.supervisor, ctx.app);
}

runtime::Task<void> tray_quit_task(commands::CommandContext ctx) {
  co_await supervisor::stop_node(ctx.supervisor, ctx.app);
  const std::chrono::steady_clock::duration delay = QUIT_DELAY;
  co_await runtime::sleep_for(delay);
  // Whatever of the node still runs now would outlive us, orphaned.
  supervisor::kill_node(*ctx.supervisor);
  ctx.app.exit(0);
}

}  // namespace tavo::desktop
