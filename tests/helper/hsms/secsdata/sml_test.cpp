/*
 * Checks the SML text made from SECS-II items, both in the compact form on one line and in the
 * indented form. Tables of items pass through the two converters and the whole strings are
 * compared, so even a changed blank fails a row. Scalars must come out alike in both forms, while
 * lists may differ. Separate tests cover very deep nesting, a binary item of 300 bytes, and JSON
 * input, which is converted or refused with an error.
 */
#include "helper/hsms/secsdata/sml.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "helper/hsms/secsdata/decoder.hpp"

namespace vorn::secsdata {
namespace {

// Builds an item from raw SECS-II bytes: in the row below, 0x41 announces ASCII with one length
// byte, 0x03 is the length, and three text bytes follow. If decoding fails, the error is recorded
// and a null item is returned, which is written as "<>", so the row then fails on its text instead
// of reading a missing value.
SecsItem Decoded(std::vector<std::uint8_t> body) {
  auto item = ParseFromSECS2(body);
  EXPECT_TRUE(item) << item.error().Text();
  return item ? *item : nullptr;
}

struct SmlCase {
  const char* name;
  SecsItem item;
  std::string compact;
};

// Every element that is written the same in both forms.
TEST(Sml, ElementsOfEveryKind) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The bracketed count is in bytes, but a hex value stands for a decoded character, cut to its
  // low byte. C3 A9 is U+00E9 and gives [2] 0xE9; the euro sign E2 82 AC is U+20AC and gives 0xAC;
  // an undecodable byte gives 0xFD, the low byte of U+FFFD. A single printable letter drops the
  // count, a single tab keeps it. The literal "a\x01" "b" is split because \x01b would be read as
  // one escape.
  const std::vector<SmlCase> cases = {
      {"no item", nullptr, "<>"},
      {"empty list", List(), "<L>"},
      {"empty A", Ascii(""), "<A>"},
      {"one letter", Ascii("x"), "<A \"x\">"},
      {"two letters", Ascii("ab"), "<A [2] \"ab\">"},
      {"texts are not escaped", Ascii("a\"\\>"), "<A [4] \"a\"\\>\">"},
      {"blank and tilde are the printable ends", Ascii(" ~"), "<A [2] \" ~\">"},
      {"invalid byte between runs", Decoded({0x41, 0x03, 0x41, 0xFF, 0x42}), "<A [3] \"A\" 0xFD \"B\">"},
      {"one UTF-8 character", Ascii("\xC3\xA9"), "<A [2] 0xE9>"},
      {"line end after a run", Ascii("AB\r\n"), "<A [4] \"AB\" 0x0D 0x0A>"},
      {"single tab", Ascii("\t"), "<A [1] 0x09>"},
      {"control between runs", Ascii("a\x01" "b"), "<A [3] \"a\" 0x01 \"b\">"},
      {"delete and a wide character", Ascii("\x7F\xE2\x82\xAC" "z"), "<A [5] 0x7F 0xAC \"z\">"},
      {"truncated sequence", Ascii("\xE2\x82"), "<A [2] 0xFD 0xFD>"},
      {"empty B", Binary({}), "<B>"},
      {"one byte", Binary({0x01}), "<B 0x01>"},
      {"two bytes", Binary({0x01, 0xAB}), "<B [2] 0x01 0xAB>"},
      {"empty J", J(""), "<J>"},
      {"one J byte", J("x"), "<J \"x\">"},
      {"J bytes unchecked", J("\x1B\xFF\""), "<J [3] \"\x1B\xFF\"\">"},
      {"true", Boolean(true), "<BOOLEAN 1>"},
      {"false", Boolean(false), "<BOOLEAN 0>"},
      {"U1", U1(255), "<U1 255>"},
      {"U2", U2(65535), "<U2 65535>"},
      {"U4", U4(4294967295u), "<U4 4294967295>"},
      {"U8", U8(std::numeric_limits<std::uint64_t>::max()), "<U8 18446744073709551615>"},
      {"I1", I1(-5), "<I1 -5>"},
      {"I2", I2(-32768), "<I2 -32768>"},
      {"I4", I4(7), "<I4 7>"},
      {"I8", I8(std::numeric_limits<std::int64_t>::min()), "<I8 -9223372036854775808>"},
      {"F4 nearest to 0.1", F4(0.1f), "<F4 0.1>"},
      {"F8 one million", F8(1000000.0), "<F8 1e+06>"},
      {"F8 small", F8(0.00001), "<F8 1e-05>"},
      {"F8 NaN", F8(kNaN), "<F8 NaN>"},
      {"F4 -Inf", F4(-std::numeric_limits<float>::infinity()), "<F4 -Inf>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertToSMLStringCompact(c.item), c.compact);
    EXPECT_EQ(ConvertToSMLString(c.item), c.compact);
  }
}

struct ListCase {
  const char* name;
  SecsItem item;
  std::string compact;
  std::string indented;
};

TEST(Sml, ListsInBothForms) {
  // A list with one child stays on one line when that child is a scalar or absent. Any other
  // non-empty list puts each child on its own line, two blanks deeper, and closes on a line of its
  // own. A sole child that is a list breaks the line even when it is empty.
  const std::vector<ListCase> cases = {
      {"seven lines", List({Ascii("ab"), List({U4(1), U4(2)})}), "<L [2] <A [2] \"ab\"> <L [2] <U4 1> <U4 2>>>",
       "<L [2]\n"
       "  <A [2] \"ab\">\n"
       "  <L [2]\n"
       "    <U4 1>\n"
       "    <U4 2>\n"
       "  >\n"
       ">"},
      {"text and empty list", List({Ascii("ab"), List()}), "<L [2] <A [2] \"ab\"> <L>>",
       "<L [2]\n  <A [2] \"ab\">\n  <L>\n>"},
      {"one scalar child", List({U4(5)}), "<L [1] <U4 5>>", "<L [1] <U4 5>>"},
      {"one absent child", List({nullptr}), "<L [1] <>>", "<L [1] <>>"},
      {"one empty list child", List({List()}), "<L [1] <L>>", "<L [1]\n  <L>\n>"},
      {"absent among others", List({nullptr, Boolean(true)}), "<L [2] <> <BOOLEAN 1>>",
       "<L [2]\n  <>\n  <BOOLEAN 1>\n>"},
      {"one-child list deeper down", List({List({List({U1(1)}), U1(2)})}), "<L [1] <L [2] <L [1] <U1 1>> <U1 2>>>",
       "<L [1]\n  <L [2]\n    <L [1] <U1 1>>\n    <U1 2>\n  >\n>"},
      {"three levels", List({List({List({U1(1), U1(2)})})}), "<L [1] <L [1] <L [2] <U1 1> <U1 2>>>>",
       "<L [1]\n  <L [1]\n    <L [2]\n      <U1 1>\n      <U1 2>\n    >\n  >\n>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertToSMLStringCompact(c.item), c.compact);
    EXPECT_EQ(ConvertToSMLString(c.item), c.indented);
  }
}

TEST(Sml, DeepNestingNeedsNoCallStack) {
  constexpr int kDepth = 200000;
  SecsItem item = List();
  // Each pass wraps the item once more, so a converter that called itself for each level would
  // need 200000 nested calls here.
  for (int i = 0; i < kDepth; ++i) item = List({item});
  std::string expected;
  for (int i = 0; i < kDepth; ++i) expected += "<L [1] ";
  expected += "<L>";
  expected.append(kDepth, '>');
  EXPECT_EQ(ConvertToSMLStringCompact(item), expected);

  // The indented text grows with the square of the depth.
  constexpr int kIndentedDepth = 1000;
  item = List({U1(1), U1(2)});
  for (int i = 0; i < kIndentedDepth; ++i) item = List({item});
  const std::string indented = ConvertToSMLString(item);
  // The two-element list sits at level 1000 and its children at 1001, so they are indented by 2002
  // blanks. Indentation alone takes about 2 million characters at this depth; at 200000 levels it
  // would take about 80 billion.
  std::string innermost(2 * (kIndentedDepth + 1), ' ');
  EXPECT_NE(indented.find("\n" + innermost + "<U1 2>\n"), std::string::npos);
  EXPECT_EQ(indented.substr(indented.size() - 5), "  >\n>");
}

TEST(Sml, LargeBinaryItem) {
  Bytes bytes(300);
  // The values wrap after 255: byte 256 is 0x00 again and the last one, byte 299, is 43 or 0x2B.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const std::string text = ConvertToSMLStringCompact(Binary(bytes));
  EXPECT_EQ(text.substr(0, 22), "<B [300] 0x00 0x01 0x0");
  EXPECT_EQ(text.substr(text.size() - 10), "0x2A 0x2B>");
  // "<B [300] " has 9 characters and each byte takes 5 with its blank; the last byte has no blank,
  // and the closing bracket adds one, which makes 1509.
  EXPECT_EQ(text.size(), 9 + 300 * 5 - 1 + 1);
}

struct JsonSmlCase {
  const char* json;
  std::string compact;
  std::string indented;
};

TEST(Sml, FromItemJson) {
  // Only the exact texts "" and "null" give the absent item; with a blank in front, null becomes
  // an empty A. Bare numbers and arrays need no Type: 5 becomes a U1 and [1,2] a list of two U1
  // items.
  const std::vector<JsonSmlCase> cases = {
      {"", "<>", "<>"},
      {"null", "<>", "<>"},
      {" null", "<A>", "<A>"},
      {"5", "<U1 5>", "<U1 5>"},
      {R"({"Type":"L","Value":[{"Type":"A","Value":"ab"},[1,2]]})", "<L [2] <A [2] \"ab\"> <L [2] <U1 1> <U1 2>>>",
       "<L [2]\n  <A [2] \"ab\">\n  <L [2]\n    <U1 1>\n    <U1 2>\n  >\n>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto compact = ConvertJSONToSMLStringCompact(c.json);
    // An ASSERT, since the next line dereferences the result; a failure here also skips the
    // remaining rows.
    ASSERT_TRUE(compact) << compact.error().Text();
    EXPECT_EQ(*compact, c.compact);
    auto indented = ConvertJSONToSMLString(c.json);
    ASSERT_TRUE(indented) << indented.error().Text();
    EXPECT_EQ(*indented, c.indented);
  }
  for (const char* bad : {"nul", "{", "[1,]", "5 5"}) {
    SCOPED_TRACE(bad);
    auto compact = ConvertJSONToSMLStringCompact(bad);
    ASSERT_FALSE(compact);
    EXPECT_EQ(compact.error().Context(), "failed to parse JSON");
    ASSERT_NE(compact.error().Cause(), nullptr);
    EXPECT_FALSE(ConvertJSONToSMLString(bad));
  }
}

}  // namespace
}  // namespace vorn::secsdata
