/*
 * Prefix and exact-match tests on page addresses decide which are the app's own and where the view
 * may go; a null address is neither.
 */
#include "shell/core/origin.h"

#include <cstring>

namespace tavo::shell {

bool is_app_page(const char* uri) { return uri && std::strncmp(uri, kAppPrefix, std::strlen(kAppPrefix)) == 0; }

bool allowed_navigation(const char* uri) {
  return is_app_page(uri) || (uri && (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0));
}

}  // namespace tavo::shell
