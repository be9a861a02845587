#pragma once
// Whether a separately installed service runs for this user: a systemd user unit named after its
// label, with a main process.
#include <string_view>

#include "process/tool_run.h"

namespace tavo::platform {

// The answer of `systemctl --user show --property=MainPID {label}.service`: active when the tool
// succeeded and names a main process id other than 0 (a loaded unit without a process shows 0).
bool unit_has_main_process(const process::ToolRun& answer);

bool agent_running(std::string_view label);

}  // namespace tavo::platform
