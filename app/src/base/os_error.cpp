#include "base/os_error.h"

#include <cstring>

namespace tavo::base {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r: the text may or may not land in buf.
  const char* text = ::strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace tavo::base
