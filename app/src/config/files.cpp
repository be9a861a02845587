// File helpers shared by the settings file and the job log.
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config.h"

namespace tavo::config {

// Relies on the GNU form of strerror_r, whose returned pointer may be a fixed message rather than
// buf. The result reads as that message followed by " (os error N)".
std::string os_error_text(int errnum) {
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      // memcpy allows any alignment, and the mask tests the top bit of each of the eight bytes.
      // One byte of 0x80 or above drops to the byte-by-byte path below, and the fast path resumes
      // after that character.
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte fixes the length and the allowed range of the second byte, as UTF-8 defines
    // them. 0xE0 and 0xF0 raise the lower bound to exclude overlong forms, 0xED lowers the upper
    // bound to exclude surrogates, and 0xF4 keeps the code point at or below U+10FFFF. 0x80 to
    // 0xC1 and 0xF5 upward are rejected.
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

int regular_file_error(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISDIR(mode) ? EISDIR : EINVAL;
}

Result<std::string> read_utf8_file(const std::string& path, int* os_error) {
  // os_error is left at 0 by the invalid-UTF-8 fault and set only when a system call fails, so a
  // caller can tell the two apart.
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
  // The size comes from the open file's own stat. A file that reports size 0 yields empty text
  // without any read, and bytes appended after the fstat are not read.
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
  // If the file shrank meanwhile, got ends below the size and the unread zero bytes are dropped.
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

// Returns 0 or an errno value. An existing directory counts as success, and an existing
// non-directory returns the mkdir error. Only ENOENT leads to making the parent first: for
// example, "/a/b/" strips to "/a/b", its parent "/a" is made, then "/a/b" is tried again.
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
  // If something else created the directory between the two attempts, the failed mkdir still
  // returns 0 because the path is a directory.
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  e = errno;
  return is_dir(path) ? 0 : e;
}

// Exactly the code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool has_non_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t c;
    std::size_t n;
    // The input is taken as valid UTF-8. The lead byte alone picks the length, continuation bytes
    // are not checked, and a sequence cut off at the end is decoded from the bytes present.
    if (b0 < 0x80) { c = b0; n = 1; }
    else if (b0 < 0xE0) { c = b0 & 0x1F; n = 2; }
    else if (b0 < 0xF0) { c = b0 & 0x0F; n = 3; }
    else { c = b0 & 0x07; n = 4; }
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_unicode_white_space(c)) return true;
    i += n;
  }
  return false;
}

}  // namespace tavo::config
