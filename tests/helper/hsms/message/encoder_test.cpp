/*
 * Checks the encoder that turns a value tree into SECS-II bytes, mostly from a table of values and
 * the exact bytes wanted. An item is a format byte, one to three big-endian length bytes and the
 * payload, and the low two bits of the format byte tell how many length bytes follow. The length
 * counts payload bytes for plain items but elements for lists. The remaining tests cover the code
 * types, the ready-made bodies, failures, the largest lengths and very deep nesting.
 */
#include "helper/hsms/message/encoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "helper/hsms/defined/bodies.hpp"
#include "helper/hsms/defined/codes.hpp"
#include "tsv_table.hpp"

namespace vorn::message {
namespace {

using secsdata::Bytes;
using secsdata::PlainLinkedList;
using secsdata::PlainList;
using secsdata::PlainValue;
using secsdata::TextList;
using vorn::testing::HexBytes;

// Takes the left side by value, so the header bytes are extended in a copy and neither operand
// changes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }

// The fold over the comma operator runs left to right, so the list keeps the order of the
// arguments. Each argument becomes a PlainValue of its own type, which is why callers write
// std::uint16_t{1} when they want an A9 item.
template <class... T>
PlainList ListOf(T&&... values) {
  PlainList l;
  (l.push_back(PlainValue(std::forward<T>(values))), ...);
  return l;
}

// Each element encodes to the three bytes A5 01 01, which the list cases repeat in what they
// expect.
PlainList ListOfSize(std::size_t n) {
  PlainList l;
  for (std::size_t i = 0; i < n; ++i) l.push_back(PlainValue(std::uint8_t{1}));
  return l;
}

struct Case {
  const char* name;
  PlainValue value;
  Bytes want;
};

std::vector<Case> Cases() {
  std::vector<Case> c;
  auto add = [&c](const char* name, PlainValue v, Bytes want) { c.push_back({name, std::move(v), std::move(want)}); };
  // Empty items and no value.
  add("no value", PlainValue(), {});
  // An empty text is still an item with a header, unlike the value-less case above it, which gives
  // no bytes at all.
  add("empty text", PlainValue(""), HexBytes("41 00"));
  add("empty bytes", PlainValue(Bytes{}), HexBytes("21 00"));
  add("empty int16 sequence", PlainValue(std::vector<std::int16_t>{}), HexBytes("69 00"));
  add("empty list", PlainValue(PlainList{}), HexBytes("01 00"));
  add("empty linked list", PlainValue(PlainLinkedList{}), HexBytes("01 00"));
  add("empty linked list by reference", PlainValue(std::make_shared<PlainLinkedList>()), HexBytes("01 00"));
  add("empty text list", PlainValue(TextList{}), HexBytes("01 00"));
  // Length bytes.
  add("text of 255", PlainValue(std::string(255, 'a')), HexBytes("41 FF") + Repeat('a', 255));
  // 255 is the last length that fits in one byte. 256 takes two, so the format byte goes from 41
  // to 42 and the length is 01 00.
  add("text of 256", PlainValue(std::string(256, 'a')), HexBytes("42 01 00") + Repeat('a', 256));
  add("text of 65535", PlainValue(std::string(65535, 'a')), HexBytes("42 FF FF") + Repeat('a', 65535));
  // 65536 no longer fits in two length bytes, so the format byte becomes 43 and the length 01 00
  // 00.
  add("text of 65536", PlainValue(std::string(65536, 'a')), HexBytes("43 01 00 00") + Repeat('a', 65536));
  add("bytes of 300", PlainValue(Bytes(300, 0xEE)), HexBytes("22 01 2C") + Repeat(0xEE, 300));
  // The length is in bytes, not numbers: 127 * 2 = 254 is FE and still takes one length byte,
  // while the 128 numbers of the next case make 256 bytes and need two.
  add("127 int16", PlainValue(std::vector<std::int16_t>(127, 0)), HexBytes("69 FE") + Repeat(0, 254));
  add("128 int16", PlainValue(std::vector<std::int16_t>(128, 0)), HexBytes("6A 01 00") + Repeat(0, 256));
  {
    // A list's length is its element count, so 01 2C is 300 and not the 900 bytes that follow.
    Bytes want = HexBytes("02 01 2C");
    for (int i = 0; i < 300; ++i) want = want + HexBytes("A5 01 01");
    add("list of 300", PlainValue(ListOfSize(300)), want);
  }
  // Single values.
  add("text bytes unchanged", PlainValue(std::string("a\xff\x00z", 4)), HexBytes("41 04 61 FF 00 7A"));
  add("bytes", PlainValue(Bytes{0x00, 0x7F, 0xFF}), HexBytes("21 03 00 7F FF"));
  add("true", PlainValue(true), HexBytes("25 01 01"));
  add("false", PlainValue(false), HexBytes("25 01 00"));
  add("int8 -1", PlainValue(std::int8_t{-1}), HexBytes("65 01 FF"));
  add("int16", PlainValue(std::int16_t{-2}), HexBytes("69 02 FF FE"));
  add("int32", PlainValue(std::int32_t{0x01020304}), HexBytes("71 04 01 02 03 04"));
  add("int64", PlainValue(std::int64_t{-2}), HexBytes("61 08 FF FF FF FF FF FF FF FE"));
  add("uint8 0", PlainValue(std::uint8_t{0}), HexBytes("A5 01 00"));
  add("uint16", PlainValue(std::uint16_t{0xABCD}), HexBytes("A9 02 AB CD"));
  add("uint32", PlainValue(std::uint32_t{0xDEADBEEF}), HexBytes("B1 04 DE AD BE EF"));
  add("uint64", PlainValue(std::uint64_t{1}), HexBytes("A1 08 00 00 00 00 00 00 00 01"));
  add("float 1", PlainValue(1.0f), HexBytes("91 04 3F 80 00 00"));
  add("double 1", PlainValue(1.0), HexBytes("81 08 3F F0 00 00 00 00 00 00"));
  add("float NaN bits", PlainValue(std::numeric_limits<float>::quiet_NaN()), HexBytes("91 04 7F C0 00 00"));
  // 70000 is 0x00011170. A default integer is written in 4 bytes whatever its size.
  add("default int 70000", PlainValue::Int(70000), HexBytes("71 04 00 01 11 70"));
  // Only the low 32 bits are kept: 4294967297 is 2^32 + 1, so 1 is written and no error is given.
  add("default int 4294967297", PlainValue::Int(4294967297LL), HexBytes("71 04 00 00 00 01"));
  add("default int -1", PlainValue::Int(-1), HexBytes("71 04 FF FF FF FF"));
  // The unsigned form is cut the same way: 2^32 + 5 becomes 5.
  add("default uint 4294967301", PlainValue::Uint(4294967301ULL), HexBytes("B1 04 00 00 00 05"));
  // Sequences of numbers.
  add("int8 sequence", PlainValue(std::vector<std::int8_t>{-1, 2}), HexBytes("65 02 FF 02"));
  add("int32 sequence", PlainValue(std::vector<std::int32_t>{1, -1}), HexBytes("71 08 00 00 00 01 FF FF FF FF"));
  // A sequence of one number gives the same bytes as that number alone, because the format has no
  // separate mark for sequences.
  add("int64 sequence", PlainValue(std::vector<std::int64_t>{1}), HexBytes("61 08 00 00 00 00 00 00 00 01"));
  add("uint16 sequence", PlainValue(std::vector<std::uint16_t>{1, 2}), HexBytes("A9 04 00 01 00 02"));
  add("uint32 sequence", PlainValue(std::vector<std::uint32_t>{5}), HexBytes("B1 04 00 00 00 05"));
  add("uint64 sequence", PlainValue(std::vector<std::uint64_t>{}), HexBytes("A1 00"));
  add("float sequence", PlainValue(std::vector<float>{1.0f, -2.0f}), HexBytes("91 08 3F 80 00 00 C0 00 00 00"));
  add("double sequence", PlainValue(std::vector<double>{1.0}), HexBytes("81 08 3F F0 00 00 00 00 00 00"));
  // Codes.
  add("COMMACK 0", PlainValue(defined::COMMACK_OK), HexBytes("21 01 00"));
  // Codes of one byte go out as binary items, so -1 is FF under format 21 and not under 65 as a
  // plain int8 would be.
  add("BLKDEF -1", PlainValue(defined::BLKDEF_TERMINATES_BLOCK), HexBytes("21 01 FF"));
  add("ALED 128", PlainValue(defined::ALED_ENABLE_ALARM), HexBytes("21 01 80"));
  add("ACKA 1", PlainValue(defined::ACKA_ERROR), HexBytes("21 01 01"));
  add("DELRSPSTAT 255", PlainValue(defined::DELRSPSTAT_OTHER_ERROR), HexBytes("21 01 FF"));
  // This code type is 4 bytes wide and is written as an unsigned 4-byte number instead of binary.
  add("ERRCODE 5", PlainValue(defined::ERRCODE_READ_ONLY_ATTRIBUTE), HexBytes("B1 04 00 00 00 05"));
  // Lists.
  add("texts A and BC", PlainValue(TextList{"A", "BC"}), HexBytes("01 02 41 01 41 41 02 42 43"));
  add("uint16 1 and an empty list", PlainValue(ListOf(std::uint16_t{1}, PlainList{})), HexBytes("01 02 A9 02 00 01 01 00"));
  // The list header promises two elements, so an absent one cannot simply be dropped as it is at
  // the top level. It is written as 41 00.
  add("absent element is the empty text", PlainValue(ListOf(nullptr, true)), HexBytes("01 02 41 00 25 01 01"));
  {
    PlainLinkedList l;
    l.push_back(PlainValue(Bytes{0x00}));
    l.push_back(PlainValue(PlainLinkedList{}));
    add("linked list front to back", PlainValue(std::move(l)), HexBytes("01 02 21 01 00 01 00"));
  }
  {
    auto l = std::make_shared<PlainLinkedList>();
    l->push_back(PlainValue("x"));
    l->push_back(PlainValue(defined::HCACK_OK_COMPLETED));
    add("linked list by reference", PlainValue(l), HexBytes("01 02 41 01 78 21 01 00"));
  }
  // A null reference encodes like an empty list, so it must be handled before the list is walked.
  add("missing linked list reference", PlainValue(secsdata::PlainLinkedListRef()), HexBytes("01 00"));
  // Outer list of two (01 02), then a list of one (01 01) holding a list of one (01 01) with the
  // text 41 01 61, and last the int32 as the outer list's second element.
  add("nested", PlainValue(ListOf(ListOf(ListOf("a")), std::int32_t{1})), HexBytes("01 02 01 01 01 01 41 01 61 71 04 00 00 00 01"));
  // The ready body 01 00 is wrapped as two bytes of binary data. It is not spliced in as an empty
  // list.
  add("ready body as bytes", PlainValue(ListOf(PlainValue::Binary(defined::EMPTY_LIST))), HexBytes("01 01 21 02 01 00"));
  return c;
}

TEST(SerializeToSECS2, EncodesEveryKindByteForByte) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto got = SerializeToSECS2(c.value);
    // Ends the test at the first refused value, since the result is dereferenced below. The trace
    // names the case.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SerializeToSECS2, EveryOneByteCodeTypeIsOneBinaryByte) {
  const auto types = defined::CodeTypes();
  EXPECT_EQ(types.size(), 53u);
  int oneByte = 0;
  for (const auto& t : types) {
    // The one type that is not a single byte is checked on its own and skipped, which leaves 52 of
    // the 53 for the rules below.
    if (t.name == "ERRCODE") {
      EXPECT_EQ(t.width, 4);
      continue;
    }
    EXPECT_EQ(t.width, 1) << t.name;
    // Requires BLKDEF to be signed and every other one-byte type to be unsigned.
    EXPECT_EQ(t.isSigned, t.name == "BLKDEF") << t.name;
    ++oneByte;
  }
  EXPECT_EQ(oneByte, 52);
  EXPECT_EQ(*SerializeToSECS2(PlainValue(defined::SSACK_CONFIGURATION_ERROR)), HexBytes("21 01 0D"));
  EXPECT_EQ(*SerializeToSECS2(PlainValue(defined::ACKC3{7})), HexBytes("21 01 07"));
}

TEST(SerializeToSECS2, ReadyBodiesAreTheEncodedCodes) {
  // Takes its argument by value and copies it into Bytes, so that constants of different lengths
  // compare with the encoder's output as one type.
  auto body = [](auto a) { return Bytes(a.begin(), a.end()); };
  EXPECT_EQ(body(defined::EMPTY_LIST), *SerializeToSECS2(PlainValue(PlainList{})));
  EXPECT_EQ(body(defined::BINARY_COMMACK_ACCEPTED), *SerializeToSECS2(PlainValue(defined::COMMACK_OK)));
  EXPECT_EQ(body(defined::BINARY_DATAACK_OK), *SerializeToSECS2(PlainValue(defined::DATAACK_OK)));
  EXPECT_EQ(body(defined::BINARY_GRANT_OK), *SerializeToSECS2(PlainValue(defined::GRANT_OK)));
  EXPECT_EQ(body(defined::S16_ACKA_OK), *SerializeToSECS2(PlainValue(defined::ACKA_OK)));
  EXPECT_EQ(body(defined::BINARY_ACK_CODE_ACCEPTED), HexBytes("21 01 00"));
  EXPECT_EQ(body(defined::BINARY_GRANT_ACCEPTED), HexBytes("21 01 00"));
}

// A failed encoding returns the error in place of the bytes, so a caller never gets the part that
// was encoded before the bad element.
TEST(SerializeToSECS2, FailsWithoutPartialBytes) {
  struct ErrorCase {
    const char* name;
    PlainValue value;
    std::string error;
  };
  std::vector<ErrorCase> cases;
  cases.push_back({"unsupported", PlainValue::Unsupported("[]bool"), "unsupported data type: []bool"});
  // The first element is fine and the third is never the cause: the error has to name the second,
  // unsupported one.
  cases.push_back({"unsupported second element",
                   PlainValue(ListOf(std::uint8_t{1}, PlainValue::Unsupported("map[string]int"), "later")),
                   "unsupported data type: map[string]int"});
  {
    // The bad value sits two levels down, inside a plain list within a linked list, and its text
    // must reach the top unchanged.
    PlainLinkedList l;
    l.push_back(PlainValue(ListOf(PlainValue::Unsupported("[]int"))));
    cases.push_back({"unsupported deep in a linked list", PlainValue(std::move(l)), "unsupported data type: []int"});
  }
  // kMaxItemLength is 16777215, or FF FF FF, the most that three length bytes can express. One
  // more must be refused, as the length would otherwise lose its top bit.
  cases.push_back({"text over the limit", PlainValue(std::string(kMaxItemLength + 1, 'a')), "item too long: 16777216"});
  cases.push_back({"bytes over the limit", PlainValue(Bytes(kMaxItemLength + 1, 0)), "item too long: 16777216"});
  // The count of 8388608 is within the limit, but at 2 bytes each the payload is 16777216, so the
  // check has to use bytes.
  cases.push_back({"int16 sequence over the limit", PlainValue(std::vector<std::int16_t>(8'388'608)),
                   "item too long: 16777216"});
  cases.push_back({"long text inside a list", PlainValue(ListOf("ok", std::string(kMaxItemLength + 1, 'a'))),
                   "item too long: 16777216"});
  cases.push_back({"long text inside a text list", PlainValue(TextList{"ok", std::string(kMaxItemLength + 1, 'a')}),
                   "item too long: 16777216"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SerializeToSECS2(c.value);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

TEST(SerializeToSECS2, LongestItemsStillFit) {
  auto text = SerializeToSECS2(PlainValue(std::string(kMaxItemLength, 'z')));
  ASSERT_TRUE(text);
  // The 4 extra bytes are the format byte and three length bytes.
  ASSERT_EQ(text->size(), kMaxItemLength + 4);
  EXPECT_EQ(Bytes(text->begin(), text->begin() + 4), HexBytes("43 FF FF FF"));
  auto inList = SerializeToSECS2(PlainValue(ListOf(Bytes(kMaxItemLength, 0))));
  ASSERT_TRUE(inList) << inList.error().Text();
  // The list adds 2 bytes of its own header to the 4 of the item. The limit applies to each item's
  // own length, so the whole output may be longer than it.
  ASSERT_EQ(inList->size(), kMaxItemLength + 6);
  EXPECT_EQ(Bytes(inList->begin(), inList->begin() + 6), HexBytes("01 01 23 FF FF FF"));

  // Calling the header writer directly reaches the element limit of a list without building
  // millions of elements.
  Bytes out;
  ASSERT_TRUE(createSECS2Header(out, defined::SECS2_LIST, kMaxItemLength));
  EXPECT_EQ(out, HexBytes("03 FF FF FF"));
  // Emptied first, so that the check after the refused call shows that it wrote nothing.
  out.clear();
  auto tooMany = createSECS2Header(out, defined::SECS2_LIST, kMaxItemLength + 1);
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().Text(), "item too long: 16777216");
  EXPECT_TRUE(out.empty());
  // The format code's own low bits are replaced by the count of length bytes.
  ASSERT_TRUE(createSECS2Header(out, defined::SECS2_U4, 70000));
  // 70000 is 01 11 70 and needs three length bytes, which turns B1 into B3.
  EXPECT_EQ(out, HexBytes("B3 01 11 70"));
}

TEST(SerializeToSECS2, DeepNestingNeedsNoCallStack) {
  // Deep enough that one nested call per level could exhaust the stack. Destroying v at the end of
  // the test goes through the same depth, so the value type has to cope with it as well.
  constexpr int kDepth = 200'000;
  PlainValue v = PlainList{};
  for (int i = 0; i < kDepth; ++i) {
    PlainList level;
    // Moves the inner value into its new parent. Copying it would repeat all the levels built so
    // far on each round.
    level.push_back(std::move(v));
    v = PlainValue(std::move(level));
  }
  auto got = SerializeToSECS2(v);
  ASSERT_TRUE(got);
  // Each level adds a list header 01 01 and the innermost empty list adds 01 00, which makes
  // 400002 bytes.
  ASSERT_EQ(got->size(), 2u * kDepth + 2);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ((*got)[2 * i], 0x01);
    ASSERT_EQ((*got)[2 * i + 1], 0x01);
  }
  EXPECT_EQ((*got)[2 * kDepth], 0x01);
  EXPECT_EQ((*got)[2 * kDepth + 1], 0x00);
}

}  // namespace
}  // namespace vorn::message
