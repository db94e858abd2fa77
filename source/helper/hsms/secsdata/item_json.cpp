/*
 * Converts item trees to JSON text and back, using objects with a "Type" and a "Value" key.
 * Writing walks the tree with an explicit stack: WriteItem emits one item and hands back a list
 * that still needs its children, and ConvertToJSONString closes it later. Reading parses the whole
 * text first, then convertFromJSONValue and ListFrom call each other down the parsed value. Plain
 * JSON values without the two keys are accepted too and get a kind chosen from their content. Once
 * the text has parsed, a value that does not fit its kind is replaced by a default instead of
 * failing.
 */
#include "helper/hsms/secsdata/item_json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/float_convert.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "base/value.hpp"
#include "helper/hsms/secsdata/json_text.hpp"

namespace vorn::secsdata {

namespace {

// ---- writing ----

// The kind names as JSON strings, in the order of SecsDataType.
constexpr std::string_view kQuotedTypeNames[] = {
    "\"L\"",  "\"A\"",  "\"B\"",  "\"BOOLEAN\"", "\"U1\"", "\"U2\"", "\"U4\"", "\"U8\"",
    "\"I1\"", "\"I2\"", "\"I4\"", "\"I8\"",      "\"F4\"", "\"F8\"", "\"J\"",
};

// Writes the object of `item`. For a list with children the object is left open inside its array,
// and the list is returned so that its children follow.
const ListData* WriteItem(base::JsonWriter& w, const SecsItem& item) {
  if (!item) {
    w.Null();
    return nullptr;
  }
  const SecsDataType type = item->GetType();
  w.BeginObject().Key("Type").Raw(kQuotedTypeNames[static_cast<int>(type)]).Key("Value");
  switch (type) {
    case SecsDataType::L: {
      const auto* list = As<ListData>(item);
      if (list != nullptr && !list->Value.empty()) {
        w.BeginArray();
        return list;
      }
      // An empty list is closed at once with a null Value; ListFrom turns that null back into an
      // empty list.
      w.Null();
      break;
    }
    case SecsDataType::A: w.String(static_cast<const AsciiData&>(*item).Value); break;
    case SecsDataType::J: w.String(static_cast<const JData&>(*item).Value); break;
    // Written as "0x0A 0xFF", the form that BinaryFrom tries first when reading.
    case SecsDataType::B: w.String(item->String()); break;
    case SecsDataType::BOOLEAN: w.Bool(static_cast<const BooleanData&>(*item).Value); break;
    case SecsDataType::U1: w.Uint(static_cast<const U1Data&>(*item).Value); break;
    case SecsDataType::U2: w.Uint(static_cast<const U2Data&>(*item).Value); break;
    case SecsDataType::U4: w.Uint(static_cast<const U4Data&>(*item).Value); break;
    case SecsDataType::U8: w.Uint(static_cast<const U8Data&>(*item).Value); break;
    case SecsDataType::I1: w.Int(static_cast<const I1Data&>(*item).Value); break;
    case SecsDataType::I2: w.Int(static_cast<const I2Data&>(*item).Value); break;
    case SecsDataType::I4: w.Int(static_cast<const I4Data&>(*item).Value); break;
    case SecsDataType::I8: w.Int(static_cast<const I8Data&>(*item).Value); break;
    case SecsDataType::F4: w.Float32(static_cast<const F4Data&>(*item).Value); break;
    case SecsDataType::F8: w.Float(static_cast<const F8Data&>(*item).Value); break;
  }
  w.EndObject();
  return nullptr;
}

// ---- reading ----

// Standard base64 with padding; line breaks are skipped, any other byte outside the alphabet fails.
std::optional<Bytes> DecodeBase64(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') s.push_back(c);
  }
  if (s.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int pad = 0;
    // Padding counts only at the very end; an '=' in any other place reaches digit() and fails.
    if (last && s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = 0;
      // Padded places add zero bits to keep the group 24 bits wide. "QUI=" has the digits 16, 20,
      // 8 and one pad, so the group is 0x414200 and the bytes 0x41 and 0x42 are kept.
      if (k < 4 - static_cast<std::size_t>(pad)) {
        d = digit(s[i + k]);
        if (d < 0) return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

Bytes BinaryFrom(const base::Value& value) {
  if (value.Kind() != base::ValueKind::kString) return {};
  // Hex must come first because some texts fit both forms: "0x41" is the single byte 0x41 here but
  // would be three bytes as base64.
  if (auto hex = parseHexString(value.AsString())) return std::move(*hex);
  if (auto bytes = DecodeBase64(value.AsString())) return std::move(*bytes);
  return {};
}

// Rounds to the nearest 32-bit float without an out-of-range conversion: beyond the largest float
// by half a unit or more is an infinity.
float NarrowToFloat(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // The spacing of floats just below the maximum is 2^104, so half a unit is 2^103 and the limit
  // is 2^128 - 2^103, which a double holds exactly.
  constexpr double kLimit = kMax + 0x1p103;
  if (d >= kLimit) return std::numeric_limits<float>::infinity();
  if (d <= -kLimit) return -std::numeric_limits<float>::infinity();
  // Values between the largest float and the limit round down to it; they are handled here because
  // the cast is undefined outside the float range.
  if (d > kMax) return std::numeric_limits<float>::max();
  if (d < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

// A number truncated toward zero with the low bits of T kept; 0 for anything else and for numbers
// outside the range of the conversion.
template <class T>
T IntegerFrom(const base::Value& value) {
  if (value.Kind() != base::ValueKind::kFloat64) return 0;
  const double d = value.AsDouble();
  // U4 takes the 64-bit branch, since values above 2147483647 do not fit the 32-bit conversion.
  // For the narrower kinds the final cast wraps: 300 read as U1 gives 44, and -1 gives 255.
  if constexpr (sizeof(T) < 4 || std::is_same_v<T, std::int32_t>) {
    // The bounds are open and one beyond the int32 limits, so that 2147483647.9 still passes and
    // truncates to 2147483647. The negated form also turns NaN away.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return 0;
    return static_cast<T>(base::TruncateToInt32(d));
  } else {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      // The upper half of the U8 range does not fit a signed 64-bit integer and is converted
      // directly; the rest of U8 shares the signed path below.
      if (d >= 0x1p63 && d < 0x1p64) return static_cast<std::uint64_t>(d);
    }
    if (!(d >= -0x1p63 && d < 0x1p63)) return 0;
    return static_cast<T>(base::TruncateToInt64(d));
  }
}

// Upper case of the kind name. Besides ASCII, the dotless i (U+0131) has the upper case I.
std::string UpperTypeName(const std::string& type) {
  std::string upper = base::ToUpperAscii(type);
  // The two-byte letter becomes one byte, which has to happen before convertFromJSONStructure
  // branches on the length of the name.
  for (std::size_t i = upper.find("\xC4\xB1"); i != std::string::npos; i = upper.find("\xC4\xB1", i)) {
    upper.replace(i, 2, "I");
  }
  return upper;
}

// Declared ahead because it and ListFrom call each other, one round for each level of nesting.
SecsItem convertFromJSONValue(const base::Value& value);

SecsItem ListFrom(const base::Value& value) {
  if (value.Kind() != base::ValueKind::kList) return List();
  SecsItems children;
  children.reserve(value.Items().size());
  // Elements are converted independently, so typed objects and plain values may be mixed in one
  // list.
  for (const base::Value& element : value.Items()) children.push_back(convertFromJSONValue(element));
  return List(std::move(children));
}

std::string TextFrom(const base::Value& value) {
  return value.Kind() == base::ValueKind::kString ? value.AsString() : base::ToText(value);
}

double FloatFrom(const base::Value& value) {
  return value.Kind() == base::ValueKind::kFloat64 ? value.AsDouble() : 0.0;
}

// The value is bent to the named kind: a U2 given a string becomes 0, and an L given a number
// becomes an empty list. Names are matched without regard to ASCII case, so "boolean" works like
// "BOOLEAN".
SecsItem convertFromJSONStructure(const std::string& type, const base::Value& value) {
  const std::string upper = UpperTypeName(type);
  if (upper.size() == 1) {
    switch (upper[0]) {
      case 'L': return ListFrom(value);
      case 'A': return Ascii(TextFrom(value));
      case 'B': return Binary(BinaryFrom(value));
      case 'J': return J(TextFrom(value));
      default: break;
    }
  } else if (upper.size() == 2) {
    if (upper == "U1") return U1(IntegerFrom<std::uint8_t>(value));
    if (upper == "U2") return U2(IntegerFrom<std::uint16_t>(value));
    if (upper == "U4") return U4(IntegerFrom<std::uint32_t>(value));
    if (upper == "U8") return U8(IntegerFrom<std::uint64_t>(value));
    if (upper == "I1") return I1(IntegerFrom<std::int8_t>(value));
    if (upper == "I2") return I2(IntegerFrom<std::int16_t>(value));
    if (upper == "I4") return I4(IntegerFrom<std::int32_t>(value));
    if (upper == "I8") return I8(IntegerFrom<std::int64_t>(value));
    if (upper == "F4") return F4(NarrowToFloat(FloatFrom(value)));
    if (upper == "F8") return F8(FloatFrom(value));
  } else if (upper == "BOOLEAN") {
    // Nothing but a JSON true gives true; the string "true" and the number 1 both give false.
    return Boolean(value.Kind() == base::ValueKind::kBool && value.AsBool());
  }
  // Reached for an unknown name such as "U3", whose value is kept as text.
  return Ascii(base::ToText(value));
}

// A plain number: whole numbers of the 64-bit signed range by range, others F8.
SecsItem NumberItem(double d) {
  // The range test comes first because TruncateToInt64 is used just for values that fit; 1.5 and
  // 2^63 both leave here as F8.
  if (!(d >= -0x1p63 && d < 0x1p63) || d != std::trunc(d)) return F8(d);
  const std::int64_t n = base::TruncateToInt64(d);
  if (n < 0) {
    if (n >= -128) return I1(static_cast<std::int8_t>(n));
    if (n >= -32768) return I2(static_cast<std::int16_t>(n));
    if (n >= -2147483648LL) return I4(static_cast<std::int32_t>(n));
    return I8(n);
  }
  // Numbers from zero up take unsigned kinds, so 5 in JSON is a U1, whereas ConvertFromString
  // reads the bare text "5" as an I1. Below zero, -128 is an I1 and -129 an I2.
  if (n < 256) return U1(static_cast<std::uint8_t>(n));
  if (n < 65536) return U2(static_cast<std::uint16_t>(n));
  if (n <= 4294967295LL) return U4(static_cast<std::uint32_t>(n));
  return U8(static_cast<std::uint64_t>(n));
}

SecsItem convertFromJSONValue(const base::Value& value) {
  switch (value.Kind()) {
    case base::ValueKind::kString: return Ascii(value.AsString());
    case base::ValueKind::kBool: return Boolean(value.AsBool());
    case base::ValueKind::kFloat64: return NumberItem(value.AsDouble());
    case base::ValueKind::kList: return ListFrom(value);
    case base::ValueKind::kMap: {
      const base::Value* type = value.Find("Type");
      const base::Value* inner = value.Find("Value");
      // An object counts as typed when both keys exist and "Type" is a string; otherwise the whole
      // object is kept as JSON text in an A item. Further keys of a typed object are ignored.
      if (type != nullptr && inner != nullptr && type->Kind() == base::ValueKind::kString) {
        return convertFromJSONStructure(type->AsString(), *inner);
      }
      auto text = base::ToJson(value);
      return Ascii(text ? std::move(*text) : std::string());
    }
    default: return Ascii(std::string());
  }
}

}  // namespace

base::Result<std::string> ConvertToJSONString(const SecsItem& item) {
  if (!item) return std::string("null");
  base::JsonWriter w;
  // Open lists with the index of their next child; the writer is walked without recursion.
  struct Open {
    // Points into the tree held by `item`, so the caller's reference must last for the whole walk.
    const SecsItems* children;
    std::size_t next;
  };
  std::vector<Open> open;
  const SecsItem* current = &item;
  for (;;) {
    if (const ListData* list = WriteItem(w, *current)) open.push_back({&list->Value, 0});
    for (;;) {
      // An empty stack means the root is complete; a root without children gets here straight
      // after its first write.
      if (open.empty()) return w.Finish();
      Open& top = open.back();
      if (top.next < top.children->size()) {
        // The index moves on before the child is written, so the walk resumes at the next sibling
        // once that child's own children are done.
        current = &(*top.children)[top.next++];
        break;
      }
      // Closes the array and the object that WriteItem left open for this list.
      w.EndArray().EndObject();
      open.pop_back();
    }
  }
}

base::Result<SecsItem> ConvertFromJSONString(std::string_view json) {
  if (json.empty()) return Ascii(std::string());
  auto value = ParseJsonText(json);
  // The one source of errors here is the parser; the conversion that follows returns an item for
  // any value.
  if (!value) return base::Fail(std::move(value.error()));
  return convertFromJSONValue(*value);
}

base::Result<Bytes> parseHexString(std::string_view text) {
  Bytes out;
  for (std::string_view piece : base::Fields(text)) {
    std::string_view digits = piece;
    // The prefix is optional for each piece, so "0x0A FF" gives the bytes 0A and FF.
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    // Exactly two digits make a byte: "0xA" and "0AFF" are refused, and one bad piece fails the
    // whole text.
    if (digits.size() != 2) return base::Fail("invalid hex string: " + std::string(piece));
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = hex(digits[0]);
    const int lo = hex(digits[1]);
    if (hi < 0 || lo < 0) return base::Fail("failed to parse hex: " + std::string(piece));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace vorn::secsdata
