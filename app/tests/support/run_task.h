#pragma once
// Runs a task on the runtime and waits for its result on the calling (test) thread.
#include <future>

#include <asio/use_future.hpp>

#include "runtime/runtime.h"

namespace tavo::test {

template <class T>
T run_task(runtime::Task<T> task) {
  return asio::co_spawn(runtime::executor(), std::move(task), asio::use_future).get();
}

}  // namespace tavo::test
