#include "platform/open_url.h"

#include "platform/tool_run.h"

namespace tavo::platform {

int open_url(const std::string& url) { return start_detached("xdg-open", {url}); }

}  // namespace tavo::platform
