#pragma once
// The in-memory tree of a SECS-II body. Every item offers ISecsData; the fifteen kinds are plain
// records with one public field `Value`. Items never change once built, so a tree is shared freely
// between readers: hold items as SecsItem (a shared reference to a const item) and make them with the
// factory functions below (List, Ascii, U4, ...). A null SecsItem stands for "no item".
//
// Destroying a deep list does not recurse: ~ListData unlinks the children it owns alone iteratively.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::secsdata {

using Bytes = std::vector<std::uint8_t>;

// The package's own numbering of the kinds (not the SECS-II format codes).
enum class SecsDataType : int {
  L = 0,
  A = 1,
  B = 2,
  BOOLEAN = 3,
  U1 = 4,
  U2 = 5,
  U4 = 6,
  U8 = 7,
  I1 = 8,
  I2 = 9,
  I4 = 10,
  I8 = 11,
  F4 = 12,
  F8 = 13,
  J = 14,
};

// "L", "A", "B", "BOOLEAN", "U1", ..., "F8", "J"; "Unknown" for any other number.
std::string_view String(SecsDataType type);

class ISecsData;
using SecsItem = std::shared_ptr<const ISecsData>;
using SecsItems = std::vector<SecsItem>;

// What GetValue gives: the item's field with its exact width and signedness. The alternative's index
// is the kind's SecsDataType number, except that J shares the text alternative (index 1) with A.
using ItemValue = std::variant<SecsItems,      // L: the children
                               std::string,    // A, J: the text, bytes as they came
                               Bytes,          // B
                               bool,           // BOOLEAN
                               std::uint8_t,   // U1
                               std::uint16_t,  // U2
                               std::uint32_t,  // U4
                               std::uint64_t,  // U8
                               std::int8_t,    // I1
                               std::int16_t,   // I2
                               std::int32_t,   // I4
                               std::int64_t,   // I8
                               float,          // F4
                               double>;        // F8

class ISecsData {
 public:
  virtual ~ISecsData() = default;
  virtual SecsDataType GetType() const = 0;
  virtual ItemValue GetValue() const = 0;
  // The kind's short text: "L[3]", the text itself, "0x0A 0xFF", "true", "-128", "1e+06".
  virtual std::string String() const = 0;
};

class ListData final : public ISecsData {
 public:
  static constexpr SecsDataType kKind = SecsDataType::L;

  ListData() = default;
  explicit ListData(SecsItems items) : Value(std::move(items)) {}
  ~ListData() override;

  SecsDataType GetType() const override { return SecsDataType::L; }
  ItemValue GetValue() const override { return Value; }
  std::string String() const override;
  const SecsItems& GetItems() const { return Value; }

  SecsItems Value;
};

// Texts of single values (the String of each kind); floats use the shortest general form at the
// kind's own precision.
std::string ValueText(const std::string& text);
// Every byte as "0xHH", joined by one blank ("" for no bytes).
std::string ValueText(const Bytes& bytes);
// The same text, appended to `out`.
void AppendValueText(std::string& out, const Bytes& bytes);
// "0xHH" of one byte, appended to `out`.
void AppendByteText(std::string& out, std::uint8_t byte);
std::string ValueText(bool value);
std::string ValueText(std::uint8_t value);
std::string ValueText(std::uint16_t value);
std::string ValueText(std::uint32_t value);
std::string ValueText(std::uint64_t value);
std::string ValueText(std::int8_t value);
std::string ValueText(std::int16_t value);
std::string ValueText(std::int32_t value);
std::string ValueText(std::int64_t value);
std::string ValueText(float value);
std::string ValueText(double value);

// Every kind but the list: one field of type T.
template <SecsDataType Kind, class T>
class ScalarData final : public ISecsData {
 public:
  using ValueType = T;
  static constexpr SecsDataType kKind = Kind;

  ScalarData() = default;
  explicit ScalarData(T value) : Value(std::move(value)) {}

  SecsDataType GetType() const override { return Kind; }
  ItemValue GetValue() const override { return ItemValue(std::in_place_type<T>, Value); }
  std::string String() const override { return ValueText(Value); }

  T Value{};
};

using AsciiData = ScalarData<SecsDataType::A, std::string>;
using BinaryData = ScalarData<SecsDataType::B, Bytes>;
using BooleanData = ScalarData<SecsDataType::BOOLEAN, bool>;
using U1Data = ScalarData<SecsDataType::U1, std::uint8_t>;
using U2Data = ScalarData<SecsDataType::U2, std::uint16_t>;
using U4Data = ScalarData<SecsDataType::U4, std::uint32_t>;
using U8Data = ScalarData<SecsDataType::U8, std::uint64_t>;
using I1Data = ScalarData<SecsDataType::I1, std::int8_t>;
using I2Data = ScalarData<SecsDataType::I2, std::int16_t>;
using I4Data = ScalarData<SecsDataType::I4, std::int32_t>;
using I8Data = ScalarData<SecsDataType::I8, std::int64_t>;
using F4Data = ScalarData<SecsDataType::F4, float>;
using F8Data = ScalarData<SecsDataType::F8, double>;
using JData = ScalarData<SecsDataType::J, std::string>;

// Makes an item of the kind K (ListData, U2Data, ...) from its field value.
template <class K, class... Args>
SecsItem Make(Args&&... args) {
  return std::make_shared<K>(std::forward<Args>(args)...);
}

inline SecsItem List(SecsItems items = {}) { return Make<ListData>(std::move(items)); }
inline SecsItem Ascii(std::string text) { return Make<AsciiData>(std::move(text)); }
inline SecsItem Binary(Bytes bytes) { return Make<BinaryData>(std::move(bytes)); }
inline SecsItem Boolean(bool value) { return Make<BooleanData>(value); }
inline SecsItem U1(std::uint8_t value) { return Make<U1Data>(value); }
inline SecsItem U2(std::uint16_t value) { return Make<U2Data>(value); }
inline SecsItem U4(std::uint32_t value) { return Make<U4Data>(value); }
inline SecsItem U8(std::uint64_t value) { return Make<U8Data>(value); }
inline SecsItem I1(std::int8_t value) { return Make<I1Data>(value); }
inline SecsItem I2(std::int16_t value) { return Make<I2Data>(value); }
inline SecsItem I4(std::int32_t value) { return Make<I4Data>(value); }
inline SecsItem I8(std::int64_t value) { return Make<I8Data>(value); }
inline SecsItem F4(float value) { return Make<F4Data>(value); }
inline SecsItem F8(double value) { return Make<F8Data>(value); }
inline SecsItem J(std::string text) { return Make<JData>(std::move(text)); }

// The item as kind K, or null when it is another kind (or no item).
template <class K>
const K* As(const SecsItem& item) {
  return item && item->GetType() == K::kKind ? dynamic_cast<const K*>(item.get()) : nullptr;
}

}  // namespace vorn::secsdata
