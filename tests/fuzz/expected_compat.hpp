#pragma once
// Included first (-include) when the fuzz targets are compiled with a clang whose concepts support
// is too old for libstdc++'s <expected>: a small std::expected / std::unexpected with the operations
// the decoder and its base types use. Compilers with a working <expected> never see it.

#include <version>

#if !defined(__cpp_lib_expected)
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
 public:
  // The constraint keeps this forwarding constructor from capturing copies and moves of unexpected
  // itself.
  template <class G = E>
    requires(!is_same_v<remove_cvref_t<G>, unexpected> && is_constructible_v<E, G>)
  constexpr explicit unexpected(G&& e) : e_(std::forward<G>(e)) {}
  constexpr const E& error() const& { return e_; }
  constexpr E& error() & { return e_; }
  constexpr E&& error() && { return std::move(e_); }

 private:
  E e_;
};
// E cannot be deduced from the constructor's own parameter G, so this guide lets callers write
// unexpected(e) without naming the type.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected()
    requires is_default_constructible_v<T>
      : v_(in_place_index<0>) {}
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> && is_constructible_v<T, U>)
  constexpr expected(U&& u) : v_(in_place_index<0>, std::forward<U>(u)) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const { return v_.index() == 0; }
  constexpr explicit operator bool() const { return has_value(); }
  // Needs a held value: get_if gives null on a failure, and dereferencing that is undefined
  // behaviour.
  constexpr T& operator*() & { return *get_if<0>(&v_); }
  constexpr const T& operator*() const& { return *get_if<0>(&v_); }
  constexpr T&& operator*() && { return std::move(*get_if<0>(&v_)); }
  constexpr T* operator->() { return get_if<0>(&v_); }
  constexpr const T* operator->() const { return get_if<0>(&v_); }
  // The comma runs check() first, so the dereference is reached only with a value present.
  constexpr T& value() & { return check(), **this; }
  constexpr const T& value() const& { return check(), **this; }
  constexpr E& error() & { return *get_if<1>(&v_); }
  constexpr const E& error() const& { return *get_if<1>(&v_); }
  constexpr E&& error() && { return std::move(*get_if<1>(&v_)); }

 private:
  constexpr void check() const {
    if (!has_value()) abort();
  }
  // Index 0 is the value and 1 the error; building by index keeps them apart even when T and E are
  // the same type.
  variant<T, E> v_;
};

// With no value to hold, success is an empty optional, so a default-constructed object means
// success.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : e_(u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : e_(std::move(u).error()) {}

  constexpr bool has_value() const { return !e_.has_value(); }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr void value() const {
    if (!has_value()) abort();
  }
  constexpr E& error() & { return *e_; }
  constexpr const E& error() const& { return *e_; }
  constexpr E&& error() && { return std::move(*e_); }

 private:
  optional<E> e_;
};

}  // namespace std
#endif
