#pragma once
// Runs a task on the runtime and waits for its result on the calling (test) thread.
#include <exception>
#include <future>
#include <optional>

#include "runtime/runtime.h"

namespace tavo::test {

namespace detail {
// co_spawn wants a default-constructible result; Result<T> is not.
template <class T>
runtime::Task<std::optional<T>> optional_result(runtime::Task<T> task) {
  co_return co_await std::move(task);
}
}  // namespace detail

// The result comes back through a plain handler on the runtime (asio's use_future would go through
// its system executor, whose threads outlive nothing at exit).
template <class T>
T run_task(runtime::Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    std::promise<void> done;
    asio::co_spawn(runtime::executor(), std::move(task), [&done](std::exception_ptr e) {
      if (e) done.set_exception(e);
      else done.set_value();
    });
    done.get_future().get();
  } else {
    std::promise<std::optional<T>> done;
    asio::co_spawn(runtime::executor(), detail::optional_result(std::move(task)),
                   [&done](std::exception_ptr e, std::optional<T> v) {
                     if (e) done.set_exception(e);
                     else done.set_value(std::move(v));
                   });
    return std::move(*done.get_future().get());
  }
}

// Starts a task on the runtime; its result arrives through the future (for tasks that must overlap).
template <class T>
std::future<T> spawn_future(runtime::Task<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  asio::co_spawn(runtime::executor(), detail::optional_result(std::move(task)),
                 [done](std::exception_ptr e, std::optional<T> v) {
                   if (e) done->set_exception(e);
                   else done->set_value(std::move(*v));
                 });
  return future;
}

}  // namespace tavo::test
