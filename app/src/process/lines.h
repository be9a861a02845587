#pragma once
// Splits a byte stream into lines: within the bytes at hand a line ends at the first line feed,
// else at the first carriage return; it keeps its terminator. Bytes without either wait for more.
// A line keeps at most `limit` bytes before its terminator: its start is kept, the rest up to its
// end is dropped, so output without line ends never grows memory without bound.
#include <cstring>
#include <string>
#include <string_view>

namespace tavo::process {

inline constexpr std::size_t kLineLimit = 64 * 1024;

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t limit = kLineLimit) : limit_(limit) {}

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
        keep(std::string_view(base, n));
        return;
      }
      const std::size_t len = static_cast<const char*>(hit) - base + 1;
      keep(std::string_view(base, len - 1));
      std::string line = std::move(pending_);
      pending_.clear();
      full_ = false;
      line.push_back(base[len - 1]);
      on_line(std::move(line));
      pos += len;
    }
  }

  bool has_rest() const { return !pending_.empty(); }
  // The unterminated last line, if any.
  std::string take_rest() {
    std::string r = std::move(pending_);
    pending_.clear();
    full_ = false;
    return r;
  }

 private:
  void keep(std::string_view bytes) {
    if (full_ || bytes.empty()) return;
    const std::size_t room = limit_ - pending_.size();
    if (bytes.size() <= room) {
      pending_.append(bytes);
      return;
    }
    pending_.append(bytes.substr(0, cut_at(bytes, room)));
    full_ = true;
  }

  // Where to cut so that a multi-byte UTF-8 character that does not fit is left out whole.
  static std::size_t cut_at(std::string_view b, std::size_t room) {
    const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(b[i]) & 0xC0) == 0x80; };
    std::size_t k = room;
    while (k > 0 && room - k < 3 && continuation(k)) --k;
    if (k < room && static_cast<unsigned char>(b[k]) >= 0xC0) return k;
    return room;
  }

  std::size_t limit_;
  std::string pending_;  // never holds a line feed or carriage return
  bool full_ = false;    // the pending line reached its limit: drop up to its end
};

}  // namespace tavo::process
