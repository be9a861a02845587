#include "desktop/quit_signals.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include "desktop/tasks/tray_tasks.h"

namespace tavo::desktop {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void exit_at_once(int) { ::_exit(0); }

// nohup and a shell's background jobs start us with SIGHUP or SIGINT ignored and rely on it
// staying so. Until quit_on_signals the early handler stands in for every signal taken, so
// asking the disposition then still tells what was inherited.
bool taken(int sig) {
  if (sig == SIGTERM) return true;
  struct sigaction current {};
  return ::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_IGN;
}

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
  for (int sig : kQuitSignals)
    if (taken(sig)) ::sigaction(sig, &action, nullptr);
}

// Each g_unix_signal_add replaces the early handler in one step: no moment falls to the default action.
void quit_on_signals(shell::App& app, std::shared_ptr<supervisor::NodeSupervisor> node) {
  auto* q = new QuitOnSignal{app, std::move(node)};  // as long-lived as the process
  for (int sig : kQuitSignals)
    if (taken(sig)) g_unix_signal_add(sig, on_quit_signal, q);
}

}  // namespace tavo::desktop
