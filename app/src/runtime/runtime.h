#pragma once
// The task runtime: one thread pool (a worker per online processor, made on first use) on which
// tasks run as detached coroutines. Waiting is always a suspension, never a blocked worker.
#include <chrono>
#include <exception>
#include <cstdio>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace tavo::runtime {

template <class T = void>
using Task = asio::awaitable<T>;

asio::thread_pool& pool();
asio::any_io_executor executor();

// Fire and forget: the spawner never waits for the task nor cancels it. An exception that escapes
// a task is a bug; it is printed rather than lost.
template <class Awaitable>
void spawn(Awaitable&& task) {
  asio::co_spawn(executor(), std::forward<Awaitable>(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "[app] task failed: %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "[app] task failed\n");
    }
  });
}

// Suspends the calling task for `d`.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// A bounded queue between threads and tasks; senders wait while it is full.
template <class Signature, class... Signatures>
using Channel = asio::experimental::channel<Signature, Signatures...>;

}  // namespace tavo::runtime
