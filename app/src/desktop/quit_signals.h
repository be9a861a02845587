#pragma once
// A logout's SIGTERM, a terminal's SIGINT and SIGHUP end the application as the tray's quit does:
// the node stopped, the quit delay, what is left of it killed, exit code 0. SIGHUP and SIGINT
// inherited as ignored are left ignored.
#include <memory>

#include "shell/shell.h"

namespace tavo::supervisor {
class NodeSupervisor;
}

namespace tavo::desktop {

// First thing in main: until quit_on_signals takes the signals over, nothing runs that a quit
// would stop, so they end the process at once with exit code 0.
void exit_on_signals();

// On the main thread once the application is built, before the event loop runs. The loop
// dispatches the handlers; a signal that comes before it runs waits for it.
void quit_on_signals(shell::App& app, std::shared_ptr<supervisor::NodeSupervisor> node);

}  // namespace tavo::desktop
