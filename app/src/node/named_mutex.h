#pragma once
// A mutex that carries its name, so that a failure to take it says which lock it was.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace tavo::node {

class NamedMutex {
 public:
  explicit constexpr NamedMutex(const char* name) : name_(name) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Failing to take a lock leaves the process without a consistent state to go on with.
  void lock() {
    try {
      m_.lock();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "%s: %s\n", name_, e.what());
      std::abort();
    }
  }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }
  const char* name() const { return name_; }

 private:
  std::mutex m_;
  const char* name_;
};

}  // namespace tavo::node
