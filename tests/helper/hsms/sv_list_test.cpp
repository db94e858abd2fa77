/*
 * Checks how a text with one status variable per line is parsed into ID, name and type, and how a
 * type text is mapped to its format code.
 */
#include "helper/hsms/sv_list.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::hsms {
namespace {

using namespace defined;

TEST(StatusVariableList, Lines) {
  struct Case {
    std::string text;
    std::vector<ParsedSVID> expected;
  };
  // The ID is optional and becomes 0 when left out. A first word that is not a plain number up to
  // 65535 is taken as the name, so in "65536 Big U2" the type is "Big", which falls back to ASCII.
  // Lines with fewer than two words give nothing, and words after the type are ignored.
  const std::vector<Case> cases = {
      {"3 Clock A", {{3, "Clock", SECS2_ASCII, "A"}}},
      {"Clock U4", {{0, "Clock", SECS2_U4, "U4"}}},
      {"Clock", {}},
      {"x y I8", {{0, "x", SECS2_ASCII, "y"}}},
      {"65535 Max U2 SV the largest ID", {{65535, "Max", SECS2_U2, "U2"}}},
      {"65536 Big U2", {{0, "65536", SECS2_ASCII, "Big"}}},
      {"+5 Signed U2", {{0, "+5", SECS2_ASCII, "Signed"}}},
      {"", {}},
      {" \n\t\n", {}},
      {"\r\n 1\tA\tB extra\r\n\r\n2  B  L\r\n", {{1, "A", SECS2_BINARY, "B"}, {2, "B", SECS2_LIST, "L"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseValueToSVIDs(c.text), c.expected) << c.text;
}

TEST(StatusVariableList, FormatBytesOfTypeTexts) {
  const std::vector<std::pair<std::string, FormatCode>> cases = {
      {"A", SECS2_ASCII}, {"B", SECS2_BINARY}, {"L", SECS2_LIST}, {"I1", SECS2_I1},   {"I2", SECS2_I2},
      {"I4", SECS2_I4},   {"U1", SECS2_U1},    {"U2", SECS2_U2},  {"U4", SECS2_U4},   {"F4", SECS2_F4},
      {"F8", SECS2_F8},   {"I8", SECS2_ASCII}, {"U8", SECS2_ASCII}, {"BOOLEAN", SECS2_ASCII}, {"J", SECS2_ASCII},
      {"u4", SECS2_ASCII}, {"a", SECS2_ASCII}, {"U44", SECS2_ASCII},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(mapRawTypeToFormatCode(text), code) << text;
}

}  // namespace
}  // namespace vorn::hsms
