#pragma once

// Errors are values: a fallible operation gives its result or one English sentence. A sentence that
// wraps a cause names the failed action, then ": " and the cause; a second failure is appended after
// "; ". The sentence is built where the failure is understood and handed on unchanged.

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zvk {

class Error {
 public:
  explicit Error(std::string sentence) : sentence_(std::move(sentence)) {}

  const std::string& sentence() const& { return sentence_; }
  std::string sentence() && { return std::move(sentence_); }

  // "Action: " + cause, where `action` is given without its colon ("Unable to read the file").
  static Error caused(std::string_view action, std::string_view cause) {
    std::string s;
    s.reserve(action.size() + 2 + cause.size());
    s.append(action).append(": ").append(cause);
    return Error(std::move(s));
  }
  static Error caused(std::string_view action, const Error& cause) { return caused(action, cause.sentence_); }

  // This failure, then a second one after "; ".
  Error and_then(std::string_view second) const {
    std::string s = sentence_;
    s.append("; ").append(second);
    return Error(std::move(s));
  }
  Error and_then(const Error& second) const { return and_then(std::string_view(second.sentence_)); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string sentence_;
};

template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cvref_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  using value_type = T;

  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
           !std::is_same_v<std::remove_cvref_t<U>, Error> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
      Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& {
    assert(!ok_);
    return error_;
  }
  Error&& error() && {
    assert(!ok_);
    return std::move(error_);
  }

 private:
  Error error_{std::string()};
  bool ok_ = true;
};

using Status = Result<void>;

inline Status ok_status() {
  return {};
}

}  // namespace zvk

// Propagates the failure of an expression of type Result<T> from the enclosing function (whose own result
// type takes an Error), else declares `var` holding the value.
#define ZVK_CONCAT_INNER(a, b) a##b
#define ZVK_CONCAT(a, b) ZVK_CONCAT_INNER(a, b)
#define ZVK_TRY_ASSIGN(var, expr)                                                                     \
  auto ZVK_CONCAT(zvk_try_, __LINE__) = (expr);                                                       \
  if (!ZVK_CONCAT(zvk_try_, __LINE__).ok()) return std::move(ZVK_CONCAT(zvk_try_, __LINE__)).error(); \
  var = std::move(ZVK_CONCAT(zvk_try_, __LINE__)).value()

#define ZVK_TRY(expr)                                                   \
  do {                                                                  \
    auto zvk_try_status = (expr);                                       \
    if (!zvk_try_status.ok()) return std::move(zvk_try_status).error(); \
  } while (false)
