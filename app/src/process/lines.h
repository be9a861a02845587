#pragma once
// Splits a byte stream into lines: within the bytes at hand a line ends at the first line feed,
// else at the first carriage return; it keeps its terminator. Bytes without either wait for more.
#include <cstring>
#include <string>
#include <string_view>

namespace tavo::process {

class LineSplitter {
 public:
  template <class OnLine>
  void feed(std::string_view data, OnLine&& on_line) {
    std::size_t pos = 0;
    bool lf_left = true;  // once a search finds none, later ones in this chunk would find none too
    while (pos < data.size()) {
      const char* base = data.data() + pos;
      const std::size_t n = data.size() - pos;
      const void* hit = lf_left ? std::memchr(base, '\n', n) : nullptr;
      if (!hit) {
        lf_left = false;
        hit = std::memchr(base, '\r', n);
      }
      if (!hit) {
        pending_.append(base, n);
        return;
      }
      const std::size_t len = static_cast<const char*>(hit) - base + 1;
      std::string line = std::move(pending_);
      pending_.clear();
      line.append(base, len);
      on_line(std::move(line));
      pos += len;
    }
  }

  bool has_rest() const { return !pending_.empty(); }
  // The unterminated last line, if any.
  std::string take_rest() {
    std::string r = std::move(pending_);
    pending_.clear();
    return r;
  }

 private:
  std::string pending_;  // never holds a line feed or carriage return
};

}  // namespace tavo::process
