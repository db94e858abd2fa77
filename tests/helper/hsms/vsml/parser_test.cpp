/*
 * Runs the hex decoder and the one-line item parser over tables of input text and expected
 * outcome. Hex rows expect bytes or a failure with a non-empty text. Item rows expect a single
 * string, either the compact SML of the item or the text of the error. The rows share no state, so
 * their order does not matter.
 */
#include "helper/hsms/vsml/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/hsms/secsdata/sml.hpp"

namespace vorn::vsml {
namespace {

TEST(VsmlHexToByte, PairsAndFailures) {
  struct Case {
    std::string text;
    bool ok;
    secsdata::Bytes bytes;
  };
  // Digits are read in pairs and an odd last character is dropped unread: "256" gives 0x25, and
  // "," alone succeeds with no bytes. A bad character inside a pair fails the whole text, as in
  // "12 3", whose second pair is a space and a 3.
  const std::vector<Case> cases = {
      {"", true, {}},           {"A", true, {}},          {",", true, {}},
      {"FF", true, {0xFF}},     {"0a1B", true, {0x0A, 0x1B}}, {"256", true, {0x25}},
      {"abcdE", true, {0xAB, 0xCD}}, {"x0A", false, {}},  {"0g", false, {}},
      {"+1", false, {}},        {"12 3", false, {}},
  };
  for (const auto& c : cases) {
    const auto got = HexToByte(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (got) {
      EXPECT_EQ(*got, c.bytes) << c.text;
    } else {
      EXPECT_FALSE(got.error().Text().empty());
    }
  }
}

// The one-line item form, as SML or as the error text.
TEST(VsmlDataItem, TextForms) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The count in brackets acts differently by kind: A[4] pads "ab" to four characters and A[1]
  // cuts "abc" to "a", while J[2] pads too but keeps all of "abc". The largest count accepted is
  // 16777215 (2^24 - 1). B with brackets is binary; without them it is a boolean, where "0" gives
  // false but "00" gives true.
  const std::vector<Case> cases = {
      {"U4[1]5", "<U4 5>"},
      {"  U4[1]  5  ", "<U4 5>"},
      {"U4[1]", "<U4 0>"},
      {"I8[1]", "<I8 0>"},
      {"F4[1]", "<F4 0>"},
      {"U1[1]256", "invalid U1 value: 256"},
      // Each kind at the ends of its width.
      {"U1[1]255", "<U1 255>"},
      {"U2[1]65535", "<U2 65535>"},
      {"U2[1]65536", "invalid U2 value: 65536"},
      {"U2[1]", "<U2 0>"},
      {"U4[1]4294967296", "invalid U4 value: 4294967296"},
      {"I4[1]-2147483648", "<I4 -2147483648>"},
      {"I4[1]2147483648", "invalid I4 value: 2147483648"},
      {"I2[1]-32768", "<I2 -32768>"},
      {"I2[1]x", "invalid I2 value: x"},
      {"F8[1]1.5.5", "invalid F8 value: 1.5.5"},
      {"F8[1] nan", "<F8 NaN>"},
      {"I1[1]-5", "<I1 -5>"},
      {"A[4]ab", "<A [4] \"ab  \">"},
      {"A[1]abc", "<A \"a\">"},
      {"A[3]", "<A [3] \"   \">"},
      {"J[2]", "<J [2] \"  \">"},
      {"J[2]abc", "<J [3] \"abc\">"},
      {"L[3]x", "<L>"},
      {"B[2]", "<B [2] 0x00 0x00>"},
      {"B[1]0x0aFF1", "<B [2] 0x0A 0xFF>"},
      {"B[1]0x", "<B>"},
      {"B[1]0xZZ", "invalid hex value: 0xZZ"},
      {"B[1]ab", "<B [2] 0x61 0x62>"},
      {"BOOL[1]", "<BOOLEAN 0>"},
      {"BOOL[1]0", "<BOOLEAN 0>"},
      {"BOOL[1]false", "<BOOLEAN 0>"},
      {"BOOL[1]yes", "<BOOLEAN 1>"},
      {"X[1]1", "unsupported data type: X"},
      {"U4[x]1", "invalid count: x"},
      {"U4[-1]1", "invalid count: -1"},
      {"A[99999999999]", "invalid count: 99999999999"},
      {"U4[16777215]1", "<U4 1>"},
      {"U4[16777216]1", "invalid count: 16777216"},
      {"U4[1", "invalid data format: U4[1"},
      {"U4]1[", "invalid data format: U4]1["},
      {"U4 7", "<U4 7>"},
      {"A  a   b ", "<A \"a\">"},
      {"J  a   b ", "<J [3] \"a b\">"},
      {"A", "<A \"\x20\">"},
      {"B", "<BOOLEAN 0>"},
      {"B 0", "<BOOLEAN 0>"},
      {"B false", "<BOOLEAN 0>"},
      {"B 00", "<BOOLEAN 1>"},
      {"BOOL true", "<BOOLEAN 1>"},
      {"", "empty data format: "},
      {" \t ", "empty data format:  \t "},
  };
  for (const auto& c : cases) {
    const auto item = parseDataItem(c.text);
    // The error text takes the place of the SML, so a row fails both when bad text parses and when
    // good text is refused.
    const std::string got = item ? secsdata::ConvertToSMLStringCompact(*item) : item.error().Text();
    EXPECT_EQ(got, c.want) << c.text;
  }
}

}  // namespace
}  // namespace vorn::vsml
