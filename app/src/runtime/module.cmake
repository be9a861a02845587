# clang 14 compiles C++20 coroutines against libstdc++'s <coroutine>, but Asio only looks for
# <experimental/coroutine> under clang; and its function sanitizer cannot place the type data
# of coroutine frames ("Cannot represent a difference across sections").
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(tavo_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
  if(TAVO_SANITIZE MATCHES "undefined")
    target_compile_options(tavo_asio INTERFACE -fno-sanitize=function)
  endif()
endif()
# ThreadSanitizer does not model fences. Asio's fenced blocks only repeat the ordering that its
# scheduler's mutex already gives, so they are left out of that build.
if(TAVO_SANITIZE MATCHES "thread")
  target_compile_definitions(tavo_asio INTERFACE ASIO_DISABLE_FENCED_BLOCK)
endif()
