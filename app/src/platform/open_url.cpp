/*
 * Passes the URL to xdg-open as a single argument, started detached.
 */
#include "platform/open_url.h"

#include "process/tool_run.h"

namespace tavo::platform {

int open_url(const std::string& url) { return process::start_detached("xdg-open", {url}); }

}  // namespace tavo::platform
