/*
 * Holds either a value of T or an error message in one variant, index 0 for the value and 1 for
 * the message; the void form keeps a flag and a string instead. A function fails by returning Err
 * (usually through err(...)) and succeeds by returning a T or anything a T can be built from.
 * Callers test ok() before value() or error(), since std::get throws std::bad_variant_access on
 * the wrong side. TAVO_TRY passes a failure's message on from any function whose return type also
 * accepts Err.
 */
#pragma once
// A value or the one message that says why there is none.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavo {

struct Err {
  std::string message;
};

inline Err err(std::string message) { return Err{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Err e) : v_(std::in_place_index<1>, std::move(e.message)) {}  // NOLINT(google-explicit-constructor)
  // Lets a function returning Result<std::string> return a const char* directly. The requires
  // clause keeps T, Err and Result itself out of this overload, so they reach the exact
  // constructors and not a converting one.
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Err> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_); }
  // Moves the message out and leaves it empty; TAVO_TRY uses it so that passing a failure on does
  // not copy its text.
  std::string take_error() { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : failed_(true), error_(std::move(e.message)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  std::string take_error() { return std::move(error_); }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace tavo

// Propagates a failed Result out of the enclosing function.
#define TAVO_TRY(expr)                                     \
  do {                                                     \
    auto&& tavo_try_r_ = (expr);                           \
    if (!tavo_try_r_.ok()) return ::tavo::Err{tavo_try_r_.take_error()}; \
  } while (0)
