/*
 * Fixes the behaviour of items on their own, without any encoding: kind names, printed text, the
 * variant alternative behind each kind, and how trees share and release their nodes. Items come
 * from factory functions such as List and U4 and are held through SecsItem handles; As gives the
 * typed node, or null for another kind. The expected numbers are positions in SecsDataType and
 * ItemValue, so reordering either one changes these tables.
 */
#include "helper/hsms/secsdata/item.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vorn::secsdata {
namespace {

// The names stand in the numeric order of the enum, 0 to 14. The values 15 and -1 lie just
// outside, so String has to guard both ends of the range.
TEST(SecsDataType, NamesAndUnknown) {
  const std::vector<std::string> names = {"L",  "A",  "B",  "BOOLEAN", "U1", "U2", "U4", "U8",
                                          "I1", "I2", "I4", "I8",      "F4", "F8", "J"};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(String(static_cast<SecsDataType>(i)), names[i]) << i;
  EXPECT_EQ(String(static_cast<SecsDataType>(15)), "Unknown");
  EXPECT_EQ(String(static_cast<SecsDataType>(-1)), "Unknown");
}

struct ItemCase {
  const char* name;
  SecsItem item;
  SecsDataType type;
  std::string text;
  std::size_t valueIndex;  // the ItemValue alternative GetValue holds
};

// A list prints only its number of children, not their content. A and J both keep a std::string
// and so share index 1; only GetType tells them apart. One million prints here as 1e+06, while the
// JSON writer gives 1000000 for the same F8, so the two number formats are not interchangeable.
TEST(SecsItem, KindsTextsAndValueWidths) {
  const std::vector<ItemCase> cases = {
      {"empty list", List(), SecsDataType::L, "L[0]", 0},
      {"list of three", List({U1(1), Ascii("a"), List()}), SecsDataType::L, "L[3]", 0},
      {"ascii", Ascii("a b\x01"), SecsDataType::A, "a b\x01", 1},
      {"empty binary", Binary({}), SecsDataType::B, "", 2},
      {"binary", Binary({0x0A, 0xFF}), SecsDataType::B, "0x0A 0xFF", 2},
      {"true", Boolean(true), SecsDataType::BOOLEAN, "true", 3},
      {"false", Boolean(false), SecsDataType::BOOLEAN, "false", 3},
      {"u1", U1(255), SecsDataType::U1, "255", 4},
      {"u2", U2(65535), SecsDataType::U2, "65535", 5},
      {"u4", U4(4294967295u), SecsDataType::U4, "4294967295", 6},
      {"u8 max", U8(std::numeric_limits<std::uint64_t>::max()), SecsDataType::U8, "18446744073709551615", 7},
      {"i1 min", I1(-128), SecsDataType::I1, "-128", 8},
      {"i2", I2(-32768), SecsDataType::I2, "-32768", 9},
      {"i4", I4(-7), SecsDataType::I4, "-7", 10},
      {"i8 min", I8(std::numeric_limits<std::int64_t>::min()), SecsDataType::I8, "-9223372036854775808", 11},
      {"f4 0.1", F4(0.1f), SecsDataType::F4, "0.1", 12},
      {"f4 one million", F4(1e6f), SecsDataType::F4, "1e+06", 12},
      {"f8 one million", F8(1000000.0), SecsDataType::F8, "1e+06", 13},
      {"f8 100000", F8(100000.0), SecsDataType::F8, "100000", 13},
      {"f8 1234567", F8(1234567.0), SecsDataType::F8, "1.234567e+06", 13},
      {"f8 0.00001", F8(0.00001), SecsDataType::F8, "1e-05", 13},
      {"f8 negative zero", F8(-0.0), SecsDataType::F8, "-0", 13},
      {"f8 NaN", F8(std::numeric_limits<double>::quiet_NaN()), SecsDataType::F8, "NaN", 13},
      {"f4 -Inf", F4(-std::numeric_limits<float>::infinity()), SecsDataType::F4, "-Inf", 12},
      {"jis8", J("\x8e\xb1"), SecsDataType::J, "\x8e\xb1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.item);
    EXPECT_EQ(c.item->GetType(), c.type);
    EXPECT_EQ(c.item->String(), c.text);
    // The index reveals a value stored in a wider alternative, which the text would not show.
    EXPECT_EQ(c.item->GetValue().index(), c.valueIndex);
  }
}

// std::get throws when the variant holds another alternative, so each line tests the type as well
// as the value.
TEST(SecsItem, ValuesKeepTheirExactWidth) {
  EXPECT_EQ(std::get<std::uint16_t>(U2(65534)->GetValue()), 65534);
  EXPECT_EQ(std::get<std::int8_t>(I1(-1)->GetValue()), -1);
  EXPECT_EQ(std::get<float>(F4(1.5f)->GetValue()), 1.5f);
  EXPECT_EQ(std::get<Bytes>(Binary({1, 2})->GetValue()), (Bytes{1, 2}));
  EXPECT_EQ(std::get<std::string>(Ascii("ab")->GetValue()), "ab");
}

TEST(SecsItem, ListChildrenAreSharedNotCopied) {
  const SecsItem child = U4(9);
  const SecsItem list = List({child, nullptr});
  const auto* l = As<ListData>(list);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->GetItems().size(), 2u);
  // Comparing handles tests for the same node; a copy with an equal value would fail.
  EXPECT_EQ(l->GetItems()[0], child);
  EXPECT_EQ(l->GetItems()[1], nullptr);  // no item is a legal child
  const auto children = std::get<SecsItems>(list->GetValue());
  EXPECT_EQ(children, l->GetItems());
  // The temporary list lives until the end of this statement, which is as long as the pointer from
  // As may be used.
  EXPECT_EQ(As<ListData>(List())->GetItems().size(), 0u);
  // As does not convert: a U4 is no U2, even though 9 would fit.
  EXPECT_EQ(As<U2Data>(child), nullptr);
  EXPECT_EQ(As<U4Data>(child)->Value, 9u);
}

TEST(SecsItem, DeepListsAreDestroyedWithoutRecursion) {
  // 200,000 levels would overflow the stack if each level's destructor ran inside its parent's.
  SecsItem tree = List();
  // The old tree becomes the first child of a new list, so the chain grows upwards and is released
  // as a whole by the reset below.
  for (int i = 0; i < 200'000; ++i) tree = List({std::move(tree), U1(1)});
  EXPECT_EQ(tree->String(), "L[2]");
  tree.reset();

  // A subtree that is still held elsewhere survives the destruction of its parent.
  SecsItem shared = List({List({Ascii("kept")})});
  SecsItem parent = List({shared});
  // Releasing the parent gives up one of two references to the shared list. Code that takes nodes
  // apart in a loop must leave such a list whole, or its children would be gone in the check
  // below.
  parent.reset();
  const auto* inner = As<ListData>(As<ListData>(shared)->GetItems()[0]);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetItems()[0]->String(), "kept");
}

}  // namespace
}  // namespace vorn::secsdata
