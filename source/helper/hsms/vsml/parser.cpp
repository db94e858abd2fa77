/*
 * Builds one SECS item from a short text. parseDataItem splits the text into type name, count and
 * value, and createSecsData makes the item, using HexToByte for "0x" binaries and numeric for the
 * number types. Failures come back as an error Result whose message quotes the offending part.
 */
#include "helper/hsms/vsml/parser.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/parse_number.hpp"
#include "base/text.hpp"
#include "helper/hsms/message/encoder.hpp"

namespace vorn::vsml {
namespace {

using secsdata::SecsItem;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The comparison is exact, so "FALSE" and "no" count as true.
bool falseText(std::string_view value) { return value.empty() || value == "false" || value == "0"; }

template <class Make, class Parsed>
base::Result<SecsItem> numberItem(std::string_view dataType, std::string_view value, const Parsed& parsed,
                                  Make make) {
  if (!parsed.ok()) return base::Fail(fmt::format("invalid {} value: {}", dataType, value));
  return make(parsed.value);
}

// The numeric kinds: empty value the zero of the kind, else the conversion at the kind's width.
base::Result<SecsItem> numeric(std::string_view dataType, std::string_view value, bool& known) {
  // Tells the caller whether the type name was recognised. Without it, a bad number could not be
  // told apart from an unsupported type.
  known = true;
  const bool empty = value.empty();
  // The bit width passed to the conversion bounds the value, which is what the narrowing casts
  // below rely on.
  auto u = [&](int bits) { return empty ? base::NumResult<uint64_t>{} : base::ParseUint(value, 10, bits); };
  auto i = [&](int bits) { return empty ? base::NumResult<int64_t>{} : base::ParseInt(value, 10, bits); };
  auto f = [&](int bits) { return empty ? base::NumResult<double>{} : base::ParseFloat(value, bits); };
  using namespace secsdata;
  if (dataType == "U1") return numberItem(dataType, value, u(8), [](uint64_t v) { return U1(static_cast<uint8_t>(v)); });
  if (dataType == "U2") return numberItem(dataType, value, u(16), [](uint64_t v) { return U2(static_cast<uint16_t>(v)); });
  if (dataType == "U4") return numberItem(dataType, value, u(32), [](uint64_t v) { return U4(static_cast<uint32_t>(v)); });
  if (dataType == "U8") return numberItem(dataType, value, u(64), [](uint64_t v) { return U8(v); });
  if (dataType == "I1") return numberItem(dataType, value, i(8), [](int64_t v) { return I1(static_cast<int8_t>(v)); });
  if (dataType == "I2") return numberItem(dataType, value, i(16), [](int64_t v) { return I2(static_cast<int16_t>(v)); });
  if (dataType == "I4") return numberItem(dataType, value, i(32), [](int64_t v) { return I4(static_cast<int32_t>(v)); });
  if (dataType == "I8") return numberItem(dataType, value, i(64), [](int64_t v) { return I8(v); });
  if (dataType == "F4") return numberItem(dataType, value, f(32), [](double v) { return F4(static_cast<float>(v)); });
  if (dataType == "F8") return numberItem(dataType, value, f(64), [](double v) { return F8(v); });
  known = false;
  return SecsItem{};
}

}  // namespace

base::Result<secsdata::Bytes> HexToByte(std::string_view hexStr) {
  secsdata::Bytes out;
  out.reserve(hexStr.size() / 2);
  // Testing i + 1 also keeps the empty text out of the loop; size() - 1 would wrap around. "0A1"
  // gives the one byte 0 * 16 + 10 = 10, and the last character is left.
  for (std::size_t i = 0; i + 1 < hexStr.size(); i += 2) {
    const int high = hexDigit(hexStr[i]);
    const int low = hexDigit(hexStr[i + 1]);
    if (high < 0 || low < 0) return base::Fail(fmt::format("invalid hex pair: {}", hexStr.substr(i, 2)));
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

base::Result<SecsItem> createSecsData(std::string_view dataType, std::int64_t count, std::string_view value) {
  // A negative count becomes 0. The upper limit is checked in parseDataItem, so a direct caller
  // must bound the count itself.
  const auto width = static_cast<std::size_t>(count < 0 ? 0 : count);
  if (dataType == "A") {
    // With count 4, "ab" becomes "ab" and two blanks; with count 1, "abc" becomes "a".
    std::string text(value);
    if (text.size() < width) text.resize(width, ' ');
    else if (text.size() > width) text.resize(width);
    return secsdata::Ascii(std::move(text));
  }
  if (dataType == "J") return secsdata::J(value.empty() ? std::string(width, ' ') : std::string(value));
  if (dataType == "L") return secsdata::List();
  if (dataType == "B") {
    if (value.empty()) return secsdata::Binary(secsdata::Bytes(width, 0));
    // The prefix is matched in lower case; "0X0A" is stored as its four characters.
    if (value.size() >= 2 && value.substr(0, 2) == "0x") {
      auto bytes = HexToByte(value.substr(2));
      if (!bytes) return base::Fail(fmt::format("invalid hex value: {}", value));
      return secsdata::Binary(std::move(*bytes));
    }
    return secsdata::Binary(secsdata::Bytes(value.begin(), value.end()));
  }
  if (dataType == "BOOL") return secsdata::Boolean(!falseText(value));
  bool known = false;
  auto number = numeric(dataType, value, known);
  // A known type returns here even when its conversion failed, so its "invalid U4 value" style of
  // message is kept.
  if (known) return number;
  return base::Fail(fmt::format("unsupported data type: {}", dataType));
}

base::Result<SecsItem> parseDataItem(std::string_view data) {
  const std::string_view text = base::TrimSpace(data);
  // The first "[" anywhere decides the form, even one inside the value: "A a[1]" is read as the
  // type "A a" and fails as unsupported.
  const auto open = text.find('[');
  if (open == std::string_view::npos) {
    const auto fields = base::Fields(text);
    if (fields.empty()) return base::Fail(fmt::format("empty data format: {}", data));
    std::string value;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (i > 1) value += ' ';
      value += fields[i];
    }
    // Without brackets "B" means a boolean, so "B 0x0A" is true, while "B[1] 0x0A" goes through
    // createSecsData and gives the byte 10.
    if (fields[0] == "B") return secsdata::Boolean(!falseText(value));
    return createSecsData(fields[0], 1, value);
  }
  const auto close = text.find(']', open + 1);
  if (close == std::string_view::npos) return base::Fail(fmt::format("invalid data format: {}", data));
  const std::string_view countText = text.substr(open + 1, close - open - 1);
  const auto count = base::Atoi(countText);
  // A count beyond what one item can hold would only make a huge padded value.
  if (!count.ok() || count.value < 0 || static_cast<std::uint64_t>(count.value) > message::kMaxItemLength)
    return base::Fail(fmt::format("invalid count: {}", countText));
  // For "U4[1] 5" the type is "U4", the count 1 and the value "5". The type part is not trimmed at
  // its end, so a blank before "[" makes it unsupported.
  return createSecsData(text.substr(0, open), count.value, base::TrimSpace(text.substr(close + 1)));
}

}  // namespace vorn::vsml
