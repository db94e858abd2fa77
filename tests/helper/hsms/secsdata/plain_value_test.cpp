/*
 * Checks how a PlainValue picks its Kind from the C++ type it is built from, and not from the
 * number it holds, so the value 1 gives a different Kind for each integer width. It also checks
 * that acknowledge codes keep both their bits and their width, and that very deep values are
 * released without using up the stack.
 */
#include "helper/hsms/secsdata/plain_value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "helper/hsms/defined/codes.hpp"

namespace vorn::secsdata {
namespace {

using Kind = PlainValue::Kind;

// Int and Uint have factories of their own because int is usually the same type as std::int32_t,
// for which the constructor picks I4. The text literal row matters because a character pointer
// converts to bool by itself, so text needs its own way in. An unsupported type still yields a
// value, marked by its Kind.
TEST(PlainValue, TheExactTypeChoosesTheKind) {
  struct Case {
    const char* name;
    PlainValue value;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"nothing", PlainValue(), Kind::None},
      {"null", PlainValue(nullptr), Kind::None},
      {"text literal", PlainValue("a"), Kind::Text},
      {"bytes", PlainValue(Bytes{1}), Kind::Bytes},
      {"bool", PlainValue(true), Kind::Bool},
      {"int8", PlainValue(std::int8_t{1}), Kind::I1},
      {"int16", PlainValue(std::int16_t{1}), Kind::I2},
      {"int32", PlainValue(std::int32_t{1}), Kind::I4},
      {"int64", PlainValue(std::int64_t{1}), Kind::I8},
      {"uint8", PlainValue(std::uint8_t{1}), Kind::U1},
      {"uint16", PlainValue(std::uint16_t{1}), Kind::U2},
      {"uint32", PlainValue(std::uint32_t{1}), Kind::U4},
      {"uint64", PlainValue(std::uint64_t{1}), Kind::U8},
      {"float", PlainValue(1.0f), Kind::F4},
      {"double", PlainValue(1.0), Kind::F8},
      {"default int", PlainValue::Int(1), Kind::Int},
      {"default uint", PlainValue::Uint(1), Kind::Uint},
      {"uint16 sequence", PlainValue(std::vector<std::uint16_t>{1}), Kind::U2Array},
      {"list", PlainValue(PlainList{}), Kind::List},
      {"linked list", PlainValue(PlainLinkedList{}), Kind::LinkedList},
      {"linked list by reference", PlainValue(std::make_shared<PlainLinkedList>()), Kind::LinkedListRef},
      {"texts", PlainValue(TextList{"a"}), Kind::TextList},
      {"acknowledge code", PlainValue(defined::COMMACK_OK), Kind::Code},
      {"unsupported", PlainValue::Unsupported("[]bool"), Kind::Unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.GetKind(), c.kind) << c.name;
}

TEST(PlainValue, CodesKeepTheirBitsAndWidth) {
  // CodeValue pairs the bits with a width in bytes: here 0xFF in one byte, and below 15 in four.
  EXPECT_EQ(*PlainValue(defined::BLKDEF_TERMINATES_BLOCK).As<CodeValue>(), (CodeValue{0xFF, 1}));
  EXPECT_EQ(*PlainValue(defined::ALED_ENABLE_ALARM).As<CodeValue>(), (CodeValue{128, 1}));
  EXPECT_EQ(*PlainValue(defined::ERRCODE_BUSY).As<CodeValue>(), (CodeValue{15, 4}));
  // A plain unsigned byte stays a number.
  EXPECT_EQ(PlainValue(std::uint8_t{0}).As<CodeValue>(), nullptr);
}

TEST(PlainValue, DeepNestingIsReleasedWithoutRecursion) {
  PlainValue v = PlainList{};
  // Lists and linked lists alternate, so the release has to cross from one container to the other
  // at each level.
  for (int i = 0; i < 200'000; ++i) {
    PlainList level;
    level.push_back(std::move(v));
    if (i % 2 == 0) {
      v = PlainValue(std::move(level));
    } else {
      // Move iterators hand the nested value over instead of copying it.
      v = PlainValue(PlainLinkedList(std::make_move_iterator(level.begin()), std::make_move_iterator(level.end())));
    }
  }
  // Overwriting the value releases all levels at once.
  v = PlainValue();
  EXPECT_TRUE(v.IsNone());

  // A linked list held by reference elsewhere is left intact.
  auto shared = std::make_shared<PlainLinkedList>();
  shared->push_back(PlainList{PlainValue("x")});
  {
    PlainList outer;
    outer.push_back(PlainValue(shared));
    // The holder ends with this block, and its release must not empty the linked list that is
    // still owned outside.
    PlainValue holder(std::move(outer));
  }
  ASSERT_EQ(shared->size(), 1u);
  // Looks one level further in, since the outer size alone would not reveal an emptied inner list.
  EXPECT_EQ(shared->front().As<PlainList>()->size(), 1u);
}

}  // namespace
}  // namespace vorn::secsdata
