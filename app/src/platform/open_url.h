#pragma once
// Opening a URL in the user's default browser.
#include <string>

namespace tavo::platform {

// Starts `xdg-open URL`, detached (new session, null standard streams); never waits for it.
// 0, or the errno of the failed start.
int open_url(const std::string& url);

}  // namespace tavo::platform
