#pragma once
// What a command body or a tray action reaches beyond its own arguments: the application handle
// and the one supervisor, which start-up builds and hands down. Both outlive every task.
#include <memory>

#include "runtime/app_handle.h"

namespace tavo::supervisor {
class NodeSupervisor;
}

namespace tavo::commands {

struct CommandContext {
  AppHandle& app;
  std::shared_ptr<supervisor::NodeSupervisor> supervisor;
};

}  // namespace tavo::commands
