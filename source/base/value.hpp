#pragma once
// A dynamically typed value: nothing (nil), booleans, signed and unsigned integers (with their width),
// 32- and 64-bit floats, texts, byte strings, lists, maps with text keys and records whose fields keep
// their declared order. Lists, maps and records share immutable storage, so copies are cheap.
// A list, map or byte string may be "absent" (nil): it is empty, but its JSON text is null.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::base {

class Value;

// Elements of a list.
using ValueList = std::vector<Value>;
// Entries of a map; std::string compares byte-wise (as unsigned bytes), so iteration is in byte order.
using ValueMap = std::map<std::string, Value, std::less<>>;
// Fields of a record in declared order.
using ValueFields = std::vector<std::pair<std::string, Value>>;

enum class ValueKind : std::uint8_t {
  kNil,
  kBool,
  kInt,      // signed integer; IntBits() tells 8, 16, 32 or 64
  kUint,     // unsigned integer; IntBits() tells 8, 16, 32 or 64
  kFloat32,
  kFloat64,
  kString,   // a text (bytes, normally UTF-8)
  kBytes,    // a byte string
  kList,
  kMap,
  kRecord,
};

class Value {
 public:
  Value() = default;  // nil
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(ValueKind::kBool) { scalar_.b = b; }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) {
    bits_ = static_cast<std::uint8_t>(sizeof(T) * 8);
    if constexpr (std::is_signed_v<T>) {
      kind_ = ValueKind::kInt;
      scalar_.i = static_cast<std::int64_t>(v);
    } else {
      kind_ = ValueKind::kUint;
      scalar_.u = static_cast<std::uint64_t>(v);
    }
  }
  Value(float f) : kind_(ValueKind::kFloat32) { scalar_.f = f; }
  Value(double d) : kind_(ValueKind::kFloat64) { scalar_.d = d; }
  Value(std::string s) : kind_(ValueKind::kString), text_(std::move(s)) {}
  Value(std::string_view s) : kind_(ValueKind::kString), text_(s) {}
  Value(const char* s) : kind_(ValueKind::kString), text_(s ? s : "") {}

  // Factories.
  static Value Int(std::int64_t v, int bits = 64);
  static Value Uint(std::uint64_t v, int bits = 64);
  static Value Float32(float v) { return Value(v); }
  static Value String(std::string s) { return Value(std::move(s)); }
  static Value Bytes(std::string_view bytes);
  static Value NilBytes();  // an absent byte string: JSON null, "%v" "[]"
  static Value List(ValueList items);
  static Value NilList();   // an absent list: JSON null, "%v" "[]"
  static Value Map(ValueMap entries);
  // Later entries with the same key replace earlier ones.
  static Value Map(std::initializer_list<std::pair<std::string, Value>> entries);
  static Value NilMap();    // an absent map: JSON null, "%v" "map[]"
  static Value Record(ValueFields fields);
  static Value Record(std::initializer_list<std::pair<std::string, Value>> fields);

  ValueKind Kind() const { return kind_; }
  // True for an absent list, map or byte string.
  bool IsAbsent() const { return absent_; }
  // Width of an integer kind in bits (8, 16, 32, 64); 0 otherwise.
  int IntBits() const { return bits_; }

  bool AsBool() const { return kind_ == ValueKind::kBool && scalar_.b; }
  // The integer (kInt, or kUint reinterpreted); 0 for other kinds.
  std::int64_t AsInt() const;
  std::uint64_t AsUint() const;
  float AsFloat32() const { return scalar_.f; }
  // kFloat64, kFloat32 widened, integers converted; 0 otherwise.
  double AsDouble() const;
  // The text of kString or the bytes of kBytes; empty otherwise.
  const std::string& AsString() const { return text_; }

  // Elements / entries / fields; empty for other kinds.
  const ValueList& Items() const;
  const ValueMap& Entries() const;
  const ValueFields& Fields() const;
  // A map entry or a record field by name; nullptr when there is none.
  const Value* Find(std::string_view key) const;

  // Deep equality (same kind, width and contents; floats compare by value).
  bool operator==(const Value& other) const;

 private:
  ValueKind kind_ = ValueKind::kNil;
  std::uint8_t bits_ = 0;
  bool absent_ = false;
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    float f;
    double d;
  } scalar_{};
  std::string text_;                       // kString, kBytes
  std::shared_ptr<const ValueList> list_;  // kList
  std::shared_ptr<const ValueMap> map_;    // kMap
  std::shared_ptr<const ValueFields> fields_;  // kRecord
};

// The default text form ("%v"): "<nil>", "true", "-5", floats in the shortest general form, texts as
// they are, byte strings "[72 73]", lists "[1 a <nil>]", maps "map[a:x b:1]" (keys in byte order),
// records "{n 3 true}".
std::string ToText(const Value& v);
void AppendText(std::string& out, const Value& v);

}  // namespace vorn::base
