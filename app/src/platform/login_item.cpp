/*
 * Manages the launch-at-login file. login_item picks the platform's folder, path and contents, and
 * the enabled, enable and disable calls stat, write and unlink that one file, returning errno
 * values. The file also resolves the home folder and the executable path; the path is resolved
 * once, during static initialisation.
 */
#include "platform/login_item.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/autostart_entry.h"
#include "platform/launch_agent.h"

namespace tavo::platform {
namespace {

// For "/a/b" it makes "/a" and then "/a/b"; i starts at 1 so "/" alone is never made, and EEXIST
// counts as success.
int make_folders(const std::string& folder) {
  // Each prefix that ends before a slash, then the folder itself.
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '/') continue;
    const std::string prefix = folder.substr(0, i);
    if (::mkdir(prefix.c_str(), 0777) == 0 || errno == EEXIST) continue;
    return errno;
  }
  // EEXIST also comes from a plain file, so the final stat confirms a folder and otherwise gives
  // ENOTDIR.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::string account_home() {
  // A HOME that is set but empty is ignored in favour of the account record.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // A fixed 16 KiB buffer; if getpwuid_r fails with it, or finds no record, the result is empty.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir) {
    return pw.pw_dir;
  }
  return {};
}

const std::string& executable_path() {
  static const std::string path = [] {
    char buf[PATH_MAX];
    // Resolves the /proc link to an absolute path; empty when realpath fails.
    if (::realpath("/proc/self/exe", buf) == nullptr) return std::string();
    return std::string(buf);
  }();
  return path;
}

namespace {
// Read while the process starts, so that a later move or replacement of the file does not change
// what the login item starts.
[[maybe_unused]] const bool kExecutableTaken = !executable_path().empty();
}  // namespace

LoginItem login_item(std::string_view home, std::string_view executable) {
  LoginItem item;
#if defined(__APPLE__)
  item.folder = launch_agent_folder(home);
  item.path = item.folder + "/" + std::string(kProductName) + ".plist";
  item.contents = launch_agent_plist(kProductName, {std::string(executable), std::string(kAutostartArg)});
#else
  item.folder = autostart_folder(home);
  item.path = item.folder + "/" + std::string(kProductName) + ".desktop";
  item.contents = autostart_entry(kProductName, executable, kAutostartArg);
#endif
  return item;
}

int login_item_enabled(const LoginItem& item, bool& enabled) {
  struct stat st {};
  // Any entry at the path counts as enabled, whatever its contents.
  if (::stat(item.path.c_str(), &st) == 0) {
    enabled = true;
    return 0;
  }
  // ENOTDIR comes when a component of the path is a file; that also counts as not enabled.
  if (errno == ENOENT || errno == ENOTDIR) {
    enabled = false;
    return 0;
  }
  return errno;
}

int enable_login_item(const LoginItem& item) {
  if (int e = make_folders(item.folder)) return e;
  const int fd = ::open(item.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  const char* p = item.contents.data();
  std::size_t left = item.contents.size();
  // Loops over partial writes and retries on EINTR; on another error errno is saved before close
  // can change it.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return e;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The error from close is reported too, so a failed final write is not lost.
  return ::close(fd) == 0 ? 0 : errno;
}

int disable_login_item(const LoginItem& item) {
  // ENOENT counts as success, so disabling twice is harmless.
  if (::unlink(item.path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace tavo::platform
