#pragma once
// The per-user LaunchAgent of macOS: an XML property list in ~/Library/LaunchAgents. Plain text
// and a path, so it is built and tested on every platform.
#include <string>
#include <string_view>
#include <vector>

namespace tavo::platform {

// "{home}/Library/LaunchAgents"
std::string launch_agent_folder(std::string_view home);
// Label, ProgramArguments and RunAtLoad true, in that order; strings escaped as XML text.
std::string launch_agent_plist(std::string_view label, const std::vector<std::string>& program_arguments);

}  // namespace tavo::platform
