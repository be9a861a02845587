#include "base/files.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/text.h"

namespace tavo::base {

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return ".";
  return home;
}

int regular_file_error(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISDIR(mode) ? EISDIR : EINVAL;
}

Result<std::string> read_utf8_file(const std::string& path, int* os_error) {
  if (os_error) *os_error = 0;
  auto fail = [&](int e) -> Result<std::string> {
    if (os_error) *os_error = e;
    return Err{os_error_text(e)};
  };
  // Only a regular file is read, and no further than the size it had when opened: a device
  // would feed the read without end, and a FIFO would block it for good. Looking before
  // opening spares a device the side effects of an open; the second look, on the open file,
  // covers a swap in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno);
  if (const int e = regular_file_error(st.st_mode)) return fail(e);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno);
  if (const int e = ::fstat(fd, &st) != 0 ? errno : regular_file_error(st.st_mode)) {
    ::close(fd);
    return fail(e);
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;  // cut short meanwhile
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  if (!is_valid_utf8(text)) return Err{std::string(kInvalidUtf8)};
  return text;
}

namespace {
bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

int create_dir_all(const std::string& path) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int e = errno;
  if (e != ENOENT) return is_dir(path) ? 0 : e;
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const auto slash = parent.rfind('/');
  if (slash == std::string::npos) {
    parent.clear();
  } else {
    parent.resize(slash == 0 ? 1 : slash);
  }
  if (parent == path) return e;
  if (!parent.empty() && parent != "/") {
    if (const int pe = create_dir_all(parent); pe != 0) return pe;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  e = errno;
  return is_dir(path) ? 0 : e;
}

}  // namespace tavo::base
