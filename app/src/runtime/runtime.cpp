#include "runtime/runtime.h"

#include <algorithm>
#include <thread>

namespace tavo::runtime {

asio::thread_pool& pool() {
  // Deliberately leaked: tasks may still run while static destructors do at exit.
  static auto* p = new asio::thread_pool(std::max(1u, std::thread::hardware_concurrency()));
  return *p;
}

asio::any_io_executor executor() { return pool().get_executor(); }

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tavo::runtime
