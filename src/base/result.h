#pragma once
// A value or an error, never both: how every core function reports failure.

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrow::base {

template <class T, class E>
class Result;

namespace detail {
template <class U, class Self>
concept NotSelf = !std::is_same_v<std::remove_cvref_t<U>, Self> &&
                  !std::is_same_v<std::remove_cvref_t<U>, std::in_place_index_t<0>> &&
                  !std::is_same_v<std::remove_cvref_t<U>, std::in_place_index_t<1>>;
}  // namespace detail

/// Holds either a `T` (success) or an `E` (failure); reading the wrong side throws
/// std::bad_variant_access, which the binding layer turns into a Python error.
template <class T, class E>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "a Result must tell its value from its error by type");
  static_assert(!std::is_reference_v<T> && !std::is_reference_v<E>, "Result holds values");

 public:
  using value_type = T;
  using error_type = E;

  /// Success from anything that converts to T only.
  template <class U>
    requires detail::NotSelf<U, Result> && std::is_convertible_v<U&&, T> &&
             (!std::is_convertible_v<U &&, E>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit

  /// Failure from anything that converts to E only.
  template <class U>
    requires detail::NotSelf<U, Result> && std::is_convertible_v<U&&, E> &&
             (!std::is_convertible_v<U &&, T>)
  Result(U&& error) : v_(std::in_place_index<1>, std::forward<U>(error)) {}  // NOLINT: implicit

  /// Success built in place (for a T that E could also be made from).
  template <class... Args>
  explicit Result(std::in_place_index_t<0>, Args&&... args)
      : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  /// Failure built in place (for an E that T could also be made from).
  template <class... Args>
  explicit Result(std::in_place_index_t<1>, Args&&... args)
      : v_(std::in_place_index<1>, std::forward<Args>(args)...) {}

  /// True when a value is held.
  bool ok() const noexcept { return v_.index() == 0; }
  /// Same as ok().
  explicit operator bool() const noexcept { return ok(); }

  /// The value; throws std::bad_variant_access when an error is held.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }

  /// The error; throws std::bad_variant_access when a value is held.
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  /// The value, or `fallback` when an error is held.
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

 private:
  std::variant<T, E> v_;
};

/// A Result that carries nothing on success: `return {};` succeeds, `return error;` fails.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  /// Success.
  Result() noexcept : v_(std::in_place_index<0>) {}
  /// Success (so a Result<std::monostate, E> converts).
  Result(std::monostate) noexcept : v_(std::in_place_index<0>) {}  // NOLINT: implicit

  /// Failure from anything that converts to E.
  template <class U>
    requires detail::NotSelf<U, Result> && std::is_convertible_v<U&&, E> &&
             (!std::is_same_v<std::remove_cvref_t<U>, std::monostate>)
  Result(U&& error) : v_(std::in_place_index<1>, std::forward<U>(error)) {}  // NOLINT: implicit

  /// Failure built in place.
  template <class... Args>
  explicit Result(std::in_place_index_t<1>, Args&&... args)
      : v_(std::in_place_index<1>, std::forward<Args>(args)...) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  /// Throws std::bad_variant_access when an error is held; otherwise does nothing.
  void value() const { (void)std::get<0>(v_); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<std::monostate, E> v_;
};

/// Result of an operation that yields nothing on success.
template <class E>
using VoidResult = Result<void, E>;

}  // namespace kestrow::base
