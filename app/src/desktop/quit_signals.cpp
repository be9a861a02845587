#include "desktop/quit_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include "desktop/tasks/tray_tasks.h"

namespace tavo::desktop {
namespace {

struct QuitOnSignal {
  shell::App& app;
  std::shared_ptr<supervisor::NodeSupervisor> node;
  bool quitting = false;
};

gboolean on_quit_signal(gpointer data) {
  auto* q = static_cast<QuitOnSignal*>(data);
  // Later signals while the quit runs change nothing.
  if (!q->quitting) {
    q->quitting = true;
    runtime::spawn(tray_quit_task({q->app, q->node}));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void quit_on_signals(shell::App& app, std::shared_ptr<supervisor::NodeSupervisor> node) {
  auto* q = new QuitOnSignal{app, std::move(node)};  // as long-lived as the process
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, q);
}

}  // namespace tavo::desktop
