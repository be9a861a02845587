#pragma once
// The wall clock as the node's records keep it.
#include <chrono>
#include <cstdint>

namespace tavo::base {

// Whole milliseconds since the Unix epoch; 0 for a time before it.
inline std::uint64_t epoch_millis(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

inline std::uint64_t unix_time_ms() { return epoch_millis(std::chrono::system_clock::now()); }

}  // namespace tavo::base
