#pragma once
// A logout's SIGTERM, a terminal's SIGINT and SIGHUP end the application as the tray's quit does:
// the node stopped, the quit delay, what is left of it killed, exit code 0.
#include <memory>

#include "shell/shell.h"

namespace tavo::supervisor {
class NodeSupervisor;
}

namespace tavo::desktop {

// On the main thread, before the event loop runs; the handlers are dispatched by it.
void quit_on_signals(shell::App& app, std::shared_ptr<supervisor::NodeSupervisor> node);

}  // namespace tavo::desktop
