#pragma once
// Whole-file reads and folders, shared by the settings file, the job log and the keypair.
#include <string>

#include <sys/types.h>

#include "base/result.h"

namespace tavo::base {

// $HOME when set and valid Unicode (also when empty), else ".". Read anew on every call.
std::string home_dir();
// 0 for a regular file; else what read(2) says of such a file: EISDIR for a folder, EINVAL
// (an object unsuitable for reading) for a FIFO, a device or a socket.
int regular_file_error(mode_t mode);
// Reads a whole regular file as UTF-8 text, no further than its size when opened, never waiting
// on a FIFO or a device; errno in `os_error` when it fails for an OS reason (ENOENT included,
// regular_file_error for anything but a regular file), 0 with kInvalidUtf8 as the error when
// the bytes are not UTF-8.
Result<std::string> read_utf8_file(const std::string& path, int* os_error = nullptr);
// Creates `path` and every missing folder above it (0777 less the umask); errno on failure.
int create_dir_all(const std::string& path);

}  // namespace tavo::base
