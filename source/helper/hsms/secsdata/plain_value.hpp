#pragma once
// The plain value that SECS-II bodies are encoded from: one dynamically typed value whose exact type
// chooses the item format. It keeps every width apart (int8_t is I1, int64_t is I8), and the default
// integers (DefaultInt, DefaultUint: 64 bits wide, written as I4/U4 of their low 32 bits) are kinds of
// their own. Besides single values it holds typed sequences of numbers, lists and linked lists of
// values, lists of texts, the typed codes of the GEM vocabulary and a value of an unsupported type.
//
// Codes: an enumeration type E becomes a code value when a function `SecsCodeWidth(E)` is found for it
// by argument-dependent lookup (the GEM definitions declare one per code type); a 1-byte code is written
// as a one-byte B item, a 4-byte code as U4.
//
// Destroying deeply nested lists does not recurse.

#include <concepts>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "helper/hsms/secsdata/item.hpp"

namespace vorn::secsdata {

class PlainValue;

using PlainList = std::vector<PlainValue>;
using PlainLinkedList = std::list<PlainValue>;
// A linked list held by reference (shared).
using PlainLinkedListRef = std::shared_ptr<PlainLinkedList>;
using TextList = std::vector<std::string>;

// The default signed and unsigned integers (64 bits wide, distinct from int64_t and uint64_t).
struct DefaultInt {
  std::int64_t value = 0;
  bool operator==(const DefaultInt&) const = default;
};
struct DefaultUint {
  std::uint64_t value = 0;
  bool operator==(const DefaultUint&) const = default;
};

// A typed code: its bits (zero-extended) and its width in bytes (1 or 4).
struct CodeValue {
  std::uint32_t bits = 0;
  std::uint8_t width = 1;
  bool operator==(const CodeValue&) const = default;
};

// A value of a type the encoder does not take, named as the error text shows it.
struct UnsupportedValue {
  std::string typeName;
  bool operator==(const UnsupportedValue&) const = default;
};

template <class E>
concept SecsCode = std::is_enum_v<E> && requires(E e) {
  { SecsCodeWidth(e) } -> std::convertible_to<int>;
};

class PlainValue {
 public:
  // The alternatives, in the order of Kind.
  using Storage = std::variant<std::monostate,  // None: no value
                               std::string,     // Text
                               Bytes,           // Bytes
                               bool,            // Bool
                               std::int8_t,     // I1
                               std::int16_t,    // I2
                               std::int32_t,    // I4
                               std::int64_t,    // I8
                               std::uint8_t,    // U1
                               std::uint16_t,   // U2
                               std::uint32_t,   // U4
                               std::uint64_t,   // U8
                               float,           // F4
                               double,          // F8
                               DefaultInt,      // Int
                               DefaultUint,     // Uint
                               std::vector<std::int8_t>,    // I1Array
                               std::vector<std::int16_t>,   // I2Array
                               std::vector<std::int32_t>,   // I4Array
                               std::vector<std::int64_t>,   // I8Array
                               std::vector<std::uint16_t>,  // U2Array
                               std::vector<std::uint32_t>,  // U4Array
                               std::vector<std::uint64_t>,  // U8Array
                               std::vector<float>,          // F4Array
                               std::vector<double>,         // F8Array
                               PlainList,                   // List
                               PlainLinkedList,             // LinkedList
                               PlainLinkedListRef,          // LinkedListRef
                               TextList,                    // TextList
                               CodeValue,                   // Code
                               UnsupportedValue>;           // Unsupported

  enum class Kind : std::uint8_t {
    None, Text, Bytes, Bool, I1, I2, I4, I8, U1, U2, U4, U8, F4, F8, Int, Uint,
    I1Array, I2Array, I4Array, I8Array, U2Array, U4Array, U8Array, F4Array, F8Array,
    List, LinkedList, LinkedListRef, TextList, Code, Unsupported,
  };

  PlainValue() = default;
  PlainValue(std::nullptr_t) {}
  PlainValue(std::string text) : v_(std::move(text)) {}
  PlainValue(std::string_view text) : v_(std::string(text)) {}
  PlainValue(const char* text) : v_(std::string(text)) {}
  PlainValue(Bytes bytes) : v_(std::move(bytes)) {}
  PlainValue(bool b) : v_(b) {}
  PlainValue(std::int8_t n) : v_(n) {}
  PlainValue(std::int16_t n) : v_(n) {}
  PlainValue(std::int32_t n) : v_(n) {}
  PlainValue(std::int64_t n) : v_(n) {}
  PlainValue(std::uint8_t n) : v_(n) {}
  PlainValue(std::uint16_t n) : v_(n) {}
  PlainValue(std::uint32_t n) : v_(n) {}
  PlainValue(std::uint64_t n) : v_(n) {}
  PlainValue(float f) : v_(f) {}
  PlainValue(double d) : v_(d) {}
  PlainValue(DefaultInt n) : v_(n) {}
  PlainValue(DefaultUint n) : v_(n) {}
  PlainValue(std::vector<std::int8_t> a) : v_(std::move(a)) {}
  PlainValue(std::vector<std::int16_t> a) : v_(std::move(a)) {}
  PlainValue(std::vector<std::int32_t> a) : v_(std::move(a)) {}
  PlainValue(std::vector<std::int64_t> a) : v_(std::move(a)) {}
  PlainValue(std::vector<std::uint16_t> a) : v_(std::move(a)) {}
  PlainValue(std::vector<std::uint32_t> a) : v_(std::move(a)) {}
  PlainValue(std::vector<std::uint64_t> a) : v_(std::move(a)) {}
  PlainValue(std::vector<float> a) : v_(std::move(a)) {}
  PlainValue(std::vector<double> a) : v_(std::move(a)) {}
  PlainValue(PlainList items) : v_(std::move(items)) {}
  PlainValue(PlainLinkedList items) : v_(std::move(items)) {}
  PlainValue(PlainLinkedListRef items) : v_(std::move(items)) {}
  PlainValue(TextList texts) : v_(std::move(texts)) {}
  PlainValue(CodeValue code) : v_(code) {}
  PlainValue(UnsupportedValue value) : v_(std::move(value)) {}
  template <SecsCode E>
  PlainValue(E code) : v_(CodeValue{CodeBits(code), static_cast<std::uint8_t>(SecsCodeWidth(code))}) {}

  // A char is neither a text nor a number here; a pointer would silently become a boolean.
  PlainValue(char) = delete;
  template <class T>
  PlainValue(T*) = delete;

  PlainValue(const PlainValue&) = default;
  PlainValue(PlainValue&&) noexcept = default;
  PlainValue& operator=(const PlainValue&) = default;
  PlainValue& operator=(PlainValue&&) noexcept = default;
  ~PlainValue() { ReleaseNested(); }

  static PlainValue Int(std::int64_t n) { return PlainValue(DefaultInt{n}); }
  static PlainValue Uint(std::uint64_t n) { return PlainValue(DefaultUint{n}); }
  static PlainValue Binary(std::span<const std::uint8_t> bytes) { return PlainValue(Bytes(bytes.begin(), bytes.end())); }
  static PlainValue Unsupported(std::string typeName) { return PlainValue(UnsupportedValue{std::move(typeName)}); }

  Kind GetKind() const { return static_cast<Kind>(v_.index()); }
  bool IsNone() const { return v_.index() == 0; }
  const Storage& Get() const { return v_; }
  // The alternative T, or null when the value holds another one.
  template <class T>
  const T* As() const {
    return std::get_if<T>(&v_);
  }

  bool operator==(const PlainValue& other) const { return v_ == other.v_; }

 private:
  template <class E>
  static std::uint32_t CodeBits(E code) {
    using U = std::make_unsigned_t<std::underlying_type_t<E>>;
    return static_cast<U>(code);
  }
  // Unlinks nested lists iteratively before the members are destroyed.
  void ReleaseNested() noexcept;

  Storage v_;
};

}  // namespace vorn::secsdata
