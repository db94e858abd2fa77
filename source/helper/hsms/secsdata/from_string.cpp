/*
 * Finds the item kind of a bare text by running a fixed chain of readings, where the first success
 * returns. Boolean words are compared exactly, then the text is tried as a number from narrow to
 * wide, then as bracketed item JSON, and what is left becomes text. The order decides the kind, so
 * moving a step changes results: "1" would be an I1 if the numbers came first.
 */
#include "helper/hsms/secsdata/from_string.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "base/parse_number.hpp"
#include "base/text.hpp"
#include "helper/hsms/secsdata/item_json.hpp"

namespace vorn::secsdata {

namespace {

constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "false", "FALSE", "False"};

bool OneOf(std::string_view text, const std::array<std::string_view, 6>& words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

// The number the whole text reads as, in the order of the kinds; null when it is none.
SecsItem NumberItem(std::string_view text) {
  // Each parse fails when the value exceeds its bit width, so the order picks the kind: "100"
  // gives I1, "200" U1, "-200" I2 and "40000" U2.
  if (auto n = base::ParseInt(text, 10, 8); n.ok()) return I1(static_cast<std::int8_t>(n.value));
  if (auto n = base::ParseUint(text, 10, 8); n.ok()) return U1(static_cast<std::uint8_t>(n.value));
  if (auto n = base::ParseInt(text, 10, 16); n.ok()) return I2(static_cast<std::int16_t>(n.value));
  if (auto n = base::ParseUint(text, 10, 16); n.ok()) return U2(static_cast<std::uint16_t>(n.value));
  if (auto n = base::ParseInt(text, 10, 32); n.ok()) return I4(static_cast<std::int32_t>(n.value));
  if (auto n = base::ParseUint(text, 10, 32); n.ok()) return U4(static_cast<std::uint32_t>(n.value));
  if (auto n = base::ParseInt(text, 10, 64); n.ok()) return I8(n.value);
  if (auto n = base::ParseUint(text, 10, 64); n.ok()) return U8(n.value);
  // At 32 bits the value is already rounded to float precision, so narrowing it is exact.
  if (auto f = base::ParseFloat(text, 32); f.ok()) return F4(static_cast<float>(f.value));
  if (auto f = base::ParseFloat(text, 64); f.ok()) return F8(f.value);
  return nullptr;
}

bool Bracketed(std::string_view text) {
  // Text made of blanks alone is cut to nothing, and front() and back() need at least one
  // character.
  if (text.size() < 2) return false;
  return (text.front() == '[' && text.back() == ']') || (text.front() == '{' && text.back() == '}');
}

}  // namespace

SecsItem ConvertFromString(std::string_view input) {
  if (input.empty()) return Ascii(std::string());
  if (OneOf(input, kTrue)) return Boolean(true);
  if (OneOf(input, kFalse)) return Boolean(false);
  if (SecsItem number = NumberItem(input)) return number;
  const std::string_view cut = base::TrimSpace(input);
  if (Bracketed(cut)) {
    // A failed parse drops its error and falls through, so "[abc]" ends as an A item.
    if (auto item = ConvertFromJSONString(cut)) return std::move(*item);
  }
  return Ascii(std::string(cut));
}

}  // namespace vorn::secsdata
