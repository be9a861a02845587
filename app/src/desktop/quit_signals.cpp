#include "desktop/quit_signals.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include "desktop/tasks/tray_tasks.h"

namespace tavo::desktop {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void exit_at_once(int) { ::_exit(0); }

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

void exit_on_signals() {
  struct sigaction action {};
  action.sa_handler = exit_at_once;
  sigemptyset(&action.sa_mask);
  for (int sig : kQuitSignals) ::sigaction(sig, &action, nullptr);
}

// Each g_unix_signal_add replaces the early handler in one step: no moment falls to the default action.
void quit_on_signals(shell::App& app, std::shared_ptr<supervisor::NodeSupervisor> node) {
  auto* q = new QuitOnSignal{app, std::move(node)};  // as long-lived as the process
  for (int sig : kQuitSignals) g_unix_signal_add(sig, on_quit_signal, q);
}

}  // namespace tavo::desktop
