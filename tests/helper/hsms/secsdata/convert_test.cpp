/*
 * Checks how items are turned into other forms and back: SECS-II bytes, whole HSMS frames, plain
 * values, and items guessed from a piece of text. It also covers the validation and clean-up of
 * binary data. Most tests are tables that run a free function on each row, with bytes written as
 * hex text. The last test calls the same operations through Converter and checks that they give
 * the results of the free functions.
 */
#include "helper/hsms/secsdata/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "helper/hsms/secsdata/binary_check.hpp"
#include "helper/hsms/secsdata/converter.hpp"
#include "helper/hsms/secsdata/decoder.hpp"
#include "helper/hsms/secsdata/from_string.hpp"
#include "helper/hsms/secsdata/sml.hpp"
#include "tsv_table.hpp"

namespace vorn::secsdata {
namespace {

using vorn::testing::HexBytes;

SecsItem Decoded(std::string_view hex) {
  auto item = ParseFromSECS2(HexBytes(hex));
  EXPECT_TRUE(item) << item.error().Text();
  // After a failed parse the caller gets a null item, which the conversions below treat as an item
  // that is absent.
  return item ? *item : nullptr;
}

struct EncodeCase {
  const char* name;
  SecsItem item;
  std::string bytes;
};

TEST(Convert, EveryKindEncodesAsItsOwnFormat) {
  // An item starts with a format byte, whose low two bits give the number of length bytes, then
  // the length, then big-endian data. U2(65534) is A9 02 FF FE: one length byte, two data bytes,
  // value 0xFFFE. For a list the length counts children, not bytes. The row with three U1 values
  // does not encode back to its input, because decoding splits the array into a list of three
  // items.
  const std::vector<EncodeCase> cases = {
      {"no item", nullptr, "41 00"},
      {"J becomes A", J("ab"), "41 02 61 62"},
      {"A", Ascii("ab"), "41 02 61 62"},
      {"empty A", Ascii(""), "41 00"},
      {"B", Binary({0x01, 0xFF}), "21 02 01 FF"},
      {"empty B", Binary({}), "21 00"},
      {"BOOLEAN", Boolean(true), "25 01 01"},
      {"U1", U1(7), "A5 01 07"},
      {"U2", U2(65534), "A9 02 FF FE"},
      {"U4", U4(5), "B1 04 00 00 00 05"},
      {"U8", U8(1), "A1 08 00 00 00 00 00 00 00 01"},
      {"I1", I1(-1), "65 01 FF"},
      {"I2", I2(-2), "69 02 FF FE"},
      {"I4", I4(-1), "71 04 FF FF FF FF"},
      {"I8", I8(-1), "61 08 FF FF FF FF FF FF FF FF"},
      {"F4", F4(1.0f), "91 04 3F 80 00 00"},
      {"F8", F8(1.0), "81 08 3F F0 00 00 00 00 00 00"},
      {"empty list", List(), "01 00"},
      {"list with an absent child", List({nullptr, U1(1)}), "01 02 41 00 A5 01 01"},
      {"decoded U1 values become a list", Decoded("A5 03 01 02 03"), "01 03 A5 01 01 A5 01 02 A5 01 03"},
      {"decoded tree", Decoded("01 02 41 01 61 01 01 A9 02 00 01"), "01 02 41 01 61 01 01 A9 02 00 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = ConvertToSECS2(c.item);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    EXPECT_EQ(*bytes, HexBytes(c.bytes));
  }
}

TEST(Convert, PlainValuesKeepWidthAndSignedness) {
  // No item, A and J all become text, so a plain value no longer tells them apart; each number
  // format keeps a kind of its own.
  const std::vector<std::pair<SecsItem, PlainValue::Kind>> cases = {
      {nullptr, PlainValue::Kind::Text},        {Ascii("a"), PlainValue::Kind::Text},
      {J("a"), PlainValue::Kind::Text},         {Binary({1}), PlainValue::Kind::Bytes},
      {Boolean(true), PlainValue::Kind::Bool},  {U1(1), PlainValue::Kind::U1},
      {U2(1), PlainValue::Kind::U2},            {U4(1), PlainValue::Kind::U4},
      {U8(1), PlainValue::Kind::U8},            {I1(1), PlainValue::Kind::I1},
      {I2(1), PlainValue::Kind::I2},            {I4(1), PlainValue::Kind::I4},
      {I8(1), PlainValue::Kind::I8},            {F4(1), PlainValue::Kind::F4},
      {F8(1), PlainValue::Kind::F8},            {List(), PlainValue::Kind::List},
  };
  for (const auto& [item, kind] : cases) EXPECT_EQ(ConvertToInterface(item).GetKind(), kind);
  EXPECT_EQ(ConvertToInterface(nullptr), PlainValue(std::string()));
  // An absent child becomes an empty text and keeps its place, so the positions of its siblings do
  // not shift.
  EXPECT_EQ(ConvertToInterface(List({U2(3), List({J("j")}), nullptr})),
            PlainValue(PlainList{PlainValue(std::uint16_t{3}), PlainValue(PlainList{PlainValue("j")}),
                                 PlainValue(std::string())}));
}

TEST(Convert, DeepTreesNeedNoCallStack) {
  // One call per level could exhaust the stack at this depth. Both trees are also destroyed at the
  // end of the test, so their destruction has to cope with it as well.
  constexpr int kDepth = 100000;
  SecsItem item = List({U1(1)});
  for (int i = 0; i < kDepth; ++i) item = List({item});
  const PlainValue value = ConvertToInterface(item);
  const PlainValue* v = &value;
  int depth = 0;
  // As gives null for a value that is not a list, which ends the walk at the inner U1.
  while (const auto* list = v->As<PlainList>()) {
    ASSERT_EQ(list->size(), 1u);
    v = &list->front();
    ++depth;
  }
  // The innermost list counts too: 100000 wrappings and the one around U1(1) make 100001.
  EXPECT_EQ(depth, kDepth + 1);
  EXPECT_EQ(*v, PlainValue(std::uint8_t{1}));
}

TEST(Convert, MessageFromItem) {
  const Bytes system = HexBytes("00 00 00 07");
  auto frame = CreateMessageFromISecsData(1, 1, 2, List(), system);
  ASSERT_TRUE(frame) << frame.error().Text();
  // The length 0x0C is 12: ten header bytes and two of body. The header is session 00 01, stream
  // 01, function 02, two zero bytes for PType and SType, and the four system bytes. The body 01 00
  // is the empty list.
  EXPECT_EQ(*frame, HexBytes("00 00 00 0C 00 01 01 02 00 00 00 00 00 07 01 00"));
  // Stream, function and wait bit come from the definition table.
  frame = CreateMessageFromISecsData(0x0102, 1, 3, J("a"), system);
  ASSERT_TRUE(frame) << frame.error().Text();
  // Byte 81 is stream 1 with the wait bit 0x80 set, and the length 0x0D is the ten header bytes
  // plus three for the A item.
  EXPECT_EQ(*frame, HexBytes("00 00 00 0D 01 02 81 03 00 00 00 00 00 07 41 01 61"));
  auto unknown = CreateMessageFromISecsData(1, 99, 1, U1(1), system);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "unknown message S99F1");
}

struct FromStringCase {
  const char* input;
  std::string sml;
};

TEST(ConvertFromString, ReadsTheFirstRuleThatApplies) {
  // Boolean words come first, so "1" is BOOLEAN and "2" is I1. Integers take the first fit of I1,
  // U1, I2, U2, I4, U4, I8, U8, and a sign rules out the unsigned ones: "200" is U1 but "+200" is
  // I2. Past U8 come F4 and F8: "1e39" is too large for F4, and "1e309" is too large for both and
  // stays text. Outer blanks prevent a number, so " 5" is the text "5", but they are ignored
  // around JSON.
  const std::vector<FromStringCase> cases = {
      {"", "<A>"},
      {"1", "<BOOLEAN 1>"},
      {"t", "<BOOLEAN 1>"},
      {"T", "<BOOLEAN 1>"},
      {"true", "<BOOLEAN 1>"},
      {"TRUE", "<BOOLEAN 1>"},
      {"True", "<BOOLEAN 1>"},
      {"0", "<BOOLEAN 0>"},
      {"f", "<BOOLEAN 0>"},
      {"F", "<BOOLEAN 0>"},
      {"false", "<BOOLEAN 0>"},
      {"FALSE", "<BOOLEAN 0>"},
      {"False", "<BOOLEAN 0>"},
      {"tRUE", "<A [4] \"tRUE\">"},
      {"yes", "<A [3] \"yes\">"},
      {"2", "<I1 2>"},
      {"-0", "<I1 0>"},
      {"-128", "<I1 -128>"},
      {"+127", "<I1 127>"},
      {"128", "<U1 128>"},
      {"200", "<U1 200>"},
      {"+200", "<I2 200>"},
      {"-200", "<I2 -200>"},
      {"256", "<I2 256>"},
      {"32768", "<U2 32768>"},
      {"+32768", "<I4 32768>"},
      {"65536", "<I4 65536>"},
      {"2147483648", "<U4 2147483648>"},
      {"4294967295", "<U4 4294967295>"},
      {"4294967296", "<I8 4294967296>"},
      {"-2147483649", "<I8 -2147483649>"},
      {"9223372036854775808", "<U8 9223372036854775808>"},
      {"18446744073709551616", "<F4 1.8446744e+19>"},
      {"1.5", "<F4 1.5>"},
      {"-2.5e-3", "<F4 -0.0025>"},
      {"1e39", "<F8 1e+39>"},
      {"1e309", "<A [5] \"1e309\">"},
      {"nan", "<F4 NaN>"},
      {"Infinity", "<F4 +Inf>"},
      {"-inf", "<F4 -Inf>"},
      {"0x1p-2", "<F4 0.25>"},
      {"0x10", "<A [4] \"0x10\">"},
      {" 5", "<A \"5\">"},
      {"5 ", "<A \"5\">"},
      {" [1, \"a\"] ", "<L [2] <U1 1> <A \"a\">>"},
      {"[]", "<L>"},
      {"[oops]", "<A [6] \"[oops]\">"},
      {"\t{\"Type\":\"U4\",\"Value\":5}\n", "<U4 5>"},
      {"{}", "<A [2] \"{}\">"},
      {"{\"a\":1]", "<A [7] \"{\"a\":1]\">"},
      {"[", "<A \"[\">"},
      {" x y ", "<A [3] \"x y\">"},
      {" \t", "<A>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const SecsItem item = ConvertFromString(c.input);
    // Text that fits no other rule still becomes an A item, so no input in the table gives null.
    ASSERT_TRUE(item);
    EXPECT_EQ(ConvertToSMLStringCompact(item), c.sml);
  }
}

TEST(ValidateSECS2Data, BinaryChecksAndListIndexes) {
  // Half null bytes is still accepted, as 00 01 passes below, while two of three is rejected.
  // Indexes count from 0, and each list level adds its own prefix, so the path to a nested item
  // can be read from left to right.
  const std::vector<std::pair<SecsItem, std::string>> failing = {
      {nullptr, "data is nil"},
      {Binary({0x00}), "binary data contains too many null bytes"},
      {Binary({0x00, 0x00, 0x01}), "binary data contains too many null bytes"},
      {Binary({0xEF, 0xBB, 0xBF}), "binary data contains UTF-8 BOM"},
      {Binary({0xEF, 0xBB, 0xBF, 0x00}), "binary data contains UTF-8 BOM"},
      {List({U1(1), Ascii("a"), Binary({0x00})}), "list item 2: binary data contains too many null bytes"},
      {List({List(), List({U1(1), nullptr})}), "list item 1: list item 1: data is nil"},
  };
  for (const auto& [item, text] : failing) {
    auto status = ValidateSECS2Data(item);
    ASSERT_FALSE(status) << text;
    EXPECT_EQ(status.error().Text(), text);
  }
  auto wrapped = ValidateSECS2Data(List({U1(1), Ascii("a"), Binary({0x00})}));
  // The prefix is kept apart from the reason: Context holds the list position and Cause the error
  // of the child.
  ASSERT_NE(wrapped.error().Cause(), nullptr);
  EXPECT_EQ(wrapped.error().Context(), "list item 2");
  EXPECT_EQ(wrapped.error().Cause()->Text(), "binary data contains too many null bytes");

  // Only binary items are checked for null bytes: an A item of four nulls passes, as does a NaN.
  // EF BB is not a complete mark and passes too.
  const std::vector<SecsItem> passing = {
      Binary({}), Binary({0x00, 0x01}), Binary({0x00, 0x00, 0x01, 0x01}), Binary({0xEF, 0xBB}),
      Ascii(std::string(4, '\0')), List(), List({U1(0), Binary({0x41})}), F8(std::nan("")),
  };
  for (const auto& item : passing) EXPECT_TRUE(ValidateSECS2Data(item)) << ConvertToSMLStringCompact(item);
}

TEST(SanitizeBinaryData, DropsTheMarkAndControlBytes) {
  // The mark is removed only at the start and only when its three bytes are complete. Of the bytes
  // below 0x20 just tab, line feed and carriage return stay; 7F and above are kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EF BB BF 41 00 0A 7F FF", "41 0A 7F FF"},
      {"EF BB", "EF BB"},
      {"EF BB BF", ""},
      {"", ""},
      {"41 EF BB BF", "41 EF BB BF"},
      {"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20",
       "09 0A 0D 20"},
  };
  for (const auto& [in, out] : cases) {
    const Bytes input = HexBytes(in);
    // Kept to show that the function works on its own data and leaves its input as it was.
    const Bytes copy = input;
    EXPECT_EQ(SanitizeBinaryData(input), HexBytes(out)) << in;
    EXPECT_EQ(input, copy);
  }
}

TEST(Converter, ForwardsEveryOperation) {
  const Converter converter;
  const Converter shared(std::make_shared<const SecsDataConverter>());
  // A null pointer has to behave like the default converter, so the loop runs the same checks on
  // all three.
  const Converter fallback(nullptr);
  const SecsItem item = List({Ascii("ab"), List({U4(1), U4(2)})});
  for (const Converter* c : {&converter, &shared, &fallback}) {
    auto parsed = c->ParseFromSECS2(HexBytes("01 01 A5 01 07"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(c->ConvertToSMLStringCompact(*parsed), "<L [1] <U1 7>>");
    EXPECT_EQ(c->ConvertToSMLString(item), ConvertToSMLString(item));
    EXPECT_EQ(*c->ConvertJSONToSMLString("[1,2]"), "<L [2]\n  <U1 1>\n  <U1 2>\n>");
    EXPECT_EQ(*c->ConvertJSONToSMLStringCompact("[1,2]"), "<L [2] <U1 1> <U1 2>>");
    EXPECT_EQ(*c->ConvertToJSONString(U4(5)), R"({"Type":"U4","Value":5})");
    // JSON numbers follow other rules than plain text: 300 becomes U2 here, while
    // ConvertFromString picks I2 for a number of that size, as for "256" above.
    EXPECT_EQ(c->ConvertToSMLStringCompact(*c->ConvertFromJSONString("300")), "<U2 300>");
    EXPECT_EQ(c->ConvertToSMLStringCompact(c->ConvertFromString("+200")), "<I2 200>");
    EXPECT_EQ(c->ConvertToInterface(U2(3)), PlainValue(std::uint16_t{3}));
    EXPECT_EQ(*c->ConvertToSECS2(J("ab")), HexBytes("41 02 61 62"));
    EXPECT_EQ(*c->CreateMessageFromISecsData(1, 1, 2, List(), HexBytes("00 00 00 07")),
              HexBytes("00 00 00 0C 00 01 01 02 00 00 00 00 00 07 01 00"));
    EXPECT_EQ(c->ValidateSECS2Data(Binary({0x00})).error().Text(), "binary data contains too many null bytes");
    // Both clean-up steps apply in one call: the mark goes first, then the 00, which leaves 41.
    EXPECT_EQ(c->SanitizeBinaryData(HexBytes("EF BB BF 41 00")), HexBytes("41"));
  }
}

}  // namespace
}  // namespace vorn::secsdata
