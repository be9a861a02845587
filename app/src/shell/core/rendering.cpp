/*
 * Decides whether GL can only run on the CPU, from Mesa's software switch or from the absence of
 * any GPU device node in a DRI folder.
 */
#include "shell/core/rendering.h"

#include <strings.h>

#include <system_error>

namespace tavo::shell {
namespace {

// Mesa's reading of a yes; every other value leaves its default, no.
bool mesa_true(const char* value) {
  // Unset counts as no, so only the device check can then force software.
  if (!value) return false;
  // The comparison ignores case, so "TRUE" and "Yes" count as yes, while "on" or "2" do not.
  for (const char* yes : {"1", "t", "true", "y", "yes"})
    if (::strcasecmp(value, yes) == 0) return true;
  return false;
}

bool has_gpu_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dri_dir, ec), end;
  // A missing or unreadable folder sets ec and the loop never runs, so it counts as no GPU node,
  // which means software painting.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("card") || name.starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

bool gl_only_in_software(const char* libgl_always_software, const std::filesystem::path& dri_dir) {
  return mesa_true(libgl_always_software) || !has_gpu_node(dri_dir);
}

}  // namespace tavo::shell
