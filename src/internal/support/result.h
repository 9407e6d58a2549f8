// Result<T>: a value or an Error. Our own small expected-like type, because the
// fuzz targets build with clang against libstdc++ 12, which hides <expected>.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "internal/support/error.h"

namespace quote {

template <typename T>
class [[nodiscard]] Result {
 public:
  // By reference, so `return record;` moves the record once, into place.
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(const T& value) : v_(std::in_place_index<0>, value) {}  // NOLINT
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT
  Result(const ErrorId& id) : v_(std::in_place_index<1>, Error(id)) {}  // NOLINT
  template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, ErrorId> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { assert(!has_value()); return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error. Default-constructed means success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error err) : err_(std::move(err)) {}  // NOLINT
  Result(const ErrorId& id) : err_(Error(id)) {}  // NOLINT

  bool has_value() const { return !err_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { assert(err_.has_value()); return *err_; }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

}  // namespace quote

// Propagate a failed Result<...> from the enclosing function.
#define QUOTE_TRY(expr)                                  \
  do {                                                   \
    auto&& quote_try_r_ = (expr);                        \
    if (!quote_try_r_.has_value()) return quote_try_r_.error(); \
  } while (0)

#define QUOTE_CONCAT_INNER_(a, b) a##b
#define QUOTE_CONCAT_(a, b) QUOTE_CONCAT_INNER_(a, b)
// `QUOTE_ASSIGN_OR_RETURN(auto text, buildReq(req));` declares (or assigns) the
// value of a successful Result, or returns its error from the enclosing function.
#define QUOTE_ASSIGN_OR_RETURN(decl, expr) \
  QUOTE_ASSIGN_OR_RETURN_IMPL_(QUOTE_CONCAT_(quote_aor_r_, __LINE__), decl, expr)
#define QUOTE_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr) \
  auto&& tmp = (expr);                                  \
  if (!tmp.has_value()) return tmp.error();             \
  decl = std::move(tmp).value()
