#pragma once
// How the web view paints, decided before its first process starts.
#include <filesystem>

namespace tavo::shell {

// True when GL can only run on the CPU: Mesa is told so (LIBGL_ALWAYS_SOFTWARE, null when unset),
// or `dri_dir` holds no GPU device node. There the engine's GPU painting compiles each new kind of
// draw into machine code on first use, which makes the first frame of a page the slowest.
bool gl_only_in_software(const char* libgl_always_software, const std::filesystem::path& dri_dir);

}  // namespace tavo::shell
