#pragma once
// Runs a task on the runtime and waits for its result on the calling (test) thread.
#include <future>
#include <optional>

#include <asio/use_future.hpp>

#include "runtime/runtime.h"

namespace tavo::test {

namespace detail {
// co_spawn wants a default-constructible result; Result<T> is not.
template <class T>
runtime::Task<std::optional<T>> optional_result(runtime::Task<T> task) {
  co_return co_await std::move(task);
}
}  // namespace detail

template <class T>
T run_task(runtime::Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(runtime::executor(), std::move(task), asio::use_future).get();
  } else {
    return std::move(*asio::co_spawn(runtime::executor(), detail::optional_result(std::move(task)),
                                     asio::use_future).get());
  }
}

}  // namespace tavo::test
