#pragma once
#include <string>

namespace tavo::base {

// The system's description of an OS failure: "{strerror} (os error {n})".
std::string os_error_text(int errnum);

}  // namespace tavo::base
