#pragma once
// Objects that must outlive every task a test spawns (a task may still run after the test body,
// even during exit). They are never destroyed, yet stay reachable, so the leak checker is silent.
#include <memory>
#include <mutex>
#include <vector>

namespace tavo::test {

template <class T>
T& immortal() {
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  auto object = std::make_shared<T>();
  T& ref = *object;
  std::lock_guard lock(*mutex);
  kept->push_back(std::move(object));
  return ref;
}

}  // namespace tavo::test
