/*
 * Feeds SECS-II bodies, written as hex text, to ParseFromSECS2 and compares the outcome mostly as
 * plain strings. A decoded tree is flattened by Dump into one line, and a failure is judged by its
 * error text, so most cases are one table row of input and expected string. The other tests look
 * at what such a string cannot show: the exact width of a value, NaN, the chain of causes behind a
 * list error, and the nesting limit. Offsets in the expected errors count from the start of the
 * outermost body, also for items deep inside lists.
 */
#include "helper/hsms/secsdata/decoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "helper/hsms/defined/bodies.hpp"
#include "tsv_table.hpp"

namespace vorn::secsdata {
namespace {

using vorn::testing::HexBytes;

// Compact form of a tree: scalars as KIND:text, lists as L{child child ...}.
std::string Dump(const SecsItem& item) {
  // Null is tested first because the code below dereferences the item. The text matches no row of
  // the tables, so a null where an item was due shows up as a mismatch.
  if (!item) return "<none>";
  if (const ListData* list = As<ListData>(item)) {
    std::string out = "L{";
    for (std::size_t i = 0; i < list->Value.size(); ++i) {
      // The space goes before each child but the first, so a list of A "a" and U1 7 prints as
      // L{A:a U1:7}.
      if (i) out += ' ';
      out += Dump(list->Value[i]);
    }
    return out + "}";
  }
  // The kind name stays even when the value prints as nothing, which keeps an empty A (A:) apart
  // from an empty B (B:).
  return std::string(String(item->GetType())) + ":" + item->String();
}

struct Case {
  const char* body;
  const char* tree;
};

// The low two bits of a format byte give the number of length bytes: 41 takes one, 42 two, 43
// three. The length counts children for a list and bytes for the other kinds. A numeric item with
// several values, or with none in the list case, differs from a single scalar: 69 04 80 00 7F FF
// holds two I2 values, high byte first, and becomes a list of -32768 and 32767. An empty body is
// not an error but gives an empty A.
TEST(Decoder, DecodesEveryKind) {
  const Case cases[] = {
      {"", "A:"},
      {"01 00", "L{}"},
      {"41 00", "A:"},
      {"21 00", "B:"},
      {"45 00", "J:"},
      {"01 02 41 01 61 A5 01 07", "L{A:a U1:7}"},
      {"41 02 61 62 FF", "A:ab"},                // trailing byte ignored
      {"42 00 03 61 62 63", "A:abc"},            // two length bytes
      {"43 00 00 02 68 69", "A:hi"},             // three length bytes
      {"03 00 00 01 25 01 00", "L{BOOLEAN:false}"},
      {"A5 03 01 02 03", "L{U1:1 U1:2 U1:3}"},
      {"A9 02 FF FE", "U2:65534"},
      {"69 02 FF FE", "I2:-2"},
      {"69 04 80 00 7F FF", "L{I2:-32768 I2:32767}"},
      {"65 01 80", "I1:-128"},
      {"65 02 FF 01", "L{I1:-1 I1:1}"},
      {"71 04 FF FF FF FF", "I4:-1"},
      {"B1 04 00 01 11 70", "U4:70000"},
      {"61 08 80 00 00 00 00 00 00 00", "I8:-9223372036854775808"},
      {"A1 08 FF FF FF FF FF FF FF FF", "U8:18446744073709551615"},
      {"25 01 05", "BOOLEAN:true"},
      {"25 01 00", "BOOLEAN:false"},
      {"21 02 0A FF", "B:0x0A 0xFF"},
      {"45 03 1B 28 4A", "J:\x1b(J"},
      {"91 04 3F 80 00 00", "F4:1"},
      {"81 08 3F F0 00 00 00 00 00 00", "F8:1"},
      {"91 04 7F 80 00 00", "F4:+Inf"},
      {"81 08 FF F0 00 00 00 00 00 00", "F8:-Inf"},
      {"01 03 01 01 01 00 21 01 00 41 00", "L{L{L{}} B:0x00 A:}"},
      {"01 01 01 00 FF FF", "L{L{}}"},
  };
  for (const Case& c : cases) {
    auto item = ParseFromSECS2(HexBytes(c.body));
    // ASSERT ends the test here because the next line dereferences the result. The streamed
    // error() is evaluated only when the assertion fails, so it is not called on a success.
    ASSERT_TRUE(item.has_value()) << c.body << ": " << item.error().Text();
    EXPECT_EQ(Dump(*item), c.tree) << c.body;
  }
}

TEST(Decoder, KeepsExactWidthsAndBitPatterns) {
  auto nan = ParseFromSECS2(HexBytes("91 04 7F C0 00 00"));
  ASSERT_TRUE(nan);
  const F4Data* f4 = As<F4Data>(*nan);
  ASSERT_NE(f4, nullptr);
  // NaN compares unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(f4->Value));
  EXPECT_EQ(f4->String(), "NaN");

  auto u2 = ParseFromSECS2(HexBytes("A9 02 12 34"));
  ASSERT_TRUE(u2);
  // The variant alternative is checked besides the number, because 0x1234 would print the same
  // after widening to a larger integer.
  EXPECT_TRUE(std::holds_alternative<std::uint16_t>((*u2)->GetValue()));
  EXPECT_EQ(std::get<std::uint16_t>((*u2)->GetValue()), 0x1234);

  // Text bytes are kept as they came, with no character-set check.
  auto text = ParseFromSECS2(HexBytes("41 03 00 FF 80"));
  ASSERT_TRUE(text);
  // The explicit length 3 is needed: the text begins with a NUL byte, and a string built from the
  // bare literal would end there and be empty.
  EXPECT_EQ(As<AsciiData>(*text)->Value, std::string("\x00\xff\x80", 3));
}

struct ErrorCase {
  const char* body;
  const char* error;
};

// The offset tells which stage failed. An unsupported code points at its format byte, missing
// length bytes at the first of them, and bad or short data at the first data byte, which is 2
// after one length byte and 4 after three. A list puts the index of the failing child in front and
// leaves the offset as it is: 01 02 41 00 lacks child 1, which would start at offset 4, the end of
// the body.
TEST(Decoder, ReportsErrorsWithOffsets) {
  const ErrorCase cases[] = {
      // wrong lengths of fixed-width kinds
      {"B1 08 00 00 00 01 00 00 00 02", "invalid U4 data at offset 2"},
      {"B1 00", "invalid U4 data at offset 2"},
      {"71 02 00 01", "invalid I4 data at offset 2"},
      {"91 08 00 00 00 00 00 00 00 00", "invalid F4 data at offset 2"},
      {"81 04 00 00 00 00", "invalid F8 data at offset 2"},
      {"61 00", "invalid I8 data at offset 2"},
      {"A1 09 00 00 00 00 00 00 00 00 00", "invalid U8 data at offset 2"},
      {"25 00", "invalid boolean data at offset 2"},
      {"25 02 01 01", "invalid boolean data at offset 2"},
      {"A5 00", "invalid U1 data at offset 2"},
      {"65 00", "invalid I1 data at offset 2"},
      {"A9 03 00 01 02", "invalid U2 data at offset 2"},
      {"69 00", "invalid I2 data at offset 2"},
      // truncated bodies
      {"B1 04 00 00", "invalid U4 data at offset 2"},
      {"A5 03 01 02", "invalid U1 data at offset 2"},
      {"25 01", "invalid boolean data at offset 2"},
      {"21 05 01 02", "insufficient data for binary at offset 2"},
      {"41 03 61", "insufficient data for ASCII at offset 2"},
      {"45 02 61", "insufficient data for JIS-8 at offset 2"},
      {"42 00", "insufficient data for length at offset 1"},
      {"43 00 01", "insufficient data for length at offset 1"},
      {"41", "insufficient data for length at offset 1"},
      {"40", "insufficient data for length at offset 1"},  // lone unsupported byte: length first
      // huge announced lengths with few bytes behind them
      {"43 FF FF FF 61", "insufficient data for ASCII at offset 4"},
      {"23 FF FF FF", "insufficient data for binary at offset 4"},
      {"A7 FF FF FF 01", "invalid U1 data at offset 4"},
      {"03 FF FF FF 01 00", "failed to parse list item 1: insufficient data at offset 6"},
      // unsupported format codes
      {"40 00", "unsupported format code: 0x40 at offset 0"},
      {"00 00", "unsupported format code: 0x00 at offset 0"},
      {"49 02 00 41", "unsupported format code: 0x49 at offset 0"},
      {"4A 00 00", "unsupported format code: 0x4a at offset 0"},
      {"4B 00 00 00", "unsupported format code: 0x4b at offset 0"},
      {"FD 01 00", "unsupported format code: 0xfd at offset 0"},
      {"B5 04 00 00 00 00", "unsupported format code: 0xb5 at offset 0"},
      {"01 01 20 00", "failed to parse list item 0: unsupported format code: 0x20 at offset 2"},
      // lists
      {"01 02 41 00", "failed to parse list item 1: insufficient data at offset 4"},
      {"01 02 41 00 B1 02 00 00",
       "failed to parse list item 1: invalid U4 data at offset 6"},
      {"01 02 A5 01 01 01 01 B1 02 00 00 00 00",
       "failed to parse list item 1: failed to parse list item 0: invalid U4 data at offset 9"},
      {"01 01", "failed to parse list item 0: insufficient data at offset 2"},
  };
  for (const ErrorCase& c : cases) {
    auto item = ParseFromSECS2(HexBytes(c.body));
    // Dump runs only when the assertion fails, which is when there is a value to show.
    ASSERT_FALSE(item.has_value()) << c.body << " gave " << Dump(*item);
    EXPECT_EQ(item.error().Text(), c.error) << c.body;
  }
}

TEST(Decoder, ListErrorsChainTheirCauses) {
  // L,2 { A "abcd", L,1 { U4 of two bytes } }: the U4 values start at offset 12.
  auto chained = HexBytes("01 02 41 04 61 62 63 64 01 01 B1 02 00 00");
  // Before the U4 values lie 2 bytes of outer list header, 6 of the A item, 2 of inner list header
  // and 2 of U4 header, 12 in all.
  auto item = ParseFromSECS2(chained);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().Text(),
            "failed to parse list item 1: failed to parse list item 0: invalid U4 data at offset 12");
  const base::Error* cause = item.error().Cause();
  ASSERT_NE(cause, nullptr);
  // Context() is the text of one level alone, while Text() joins that level with its causes by
  // colons.
  EXPECT_EQ(item.error().Context(), "failed to parse list item 1");
  EXPECT_EQ(cause->Text(), "failed to parse list item 0: invalid U4 data at offset 12");
  ASSERT_NE(cause->Cause(), nullptr);
  EXPECT_EQ(cause->Cause()->Text(), "invalid U4 data at offset 12");
  EXPECT_EQ(cause->Cause()->Cause(), nullptr);
}

// Each level is the pair 01 01, a list of one child, and the last byte is then cleared to make the
// innermost list empty: depth 2 gives 01 01 01 00. The depth must be at least 1, because back() on
// an empty vector is undefined.
std::vector<std::uint8_t> NestedLists(std::size_t depth) {
  std::vector<std::uint8_t> body(2 * depth, 0x01);  // L,1 { L,1 { ... L,0 } }
  body.back() = 0x00;
  return body;
}

TEST(Decoder, NestingIsBounded) {
  auto deepest = ParseFromSECS2(NestedLists(kMaxListNesting));
  ASSERT_TRUE(deepest) << deepest.error().Text();
  std::size_t depth = 0;
  // Walks down the first children and counts one per list. The empty innermost list sets the
  // handle to null, which ends the loop, while the result above keeps the tree alive.
  for (SecsItem it = *deepest; it; ++depth) {
    const ListData* l = As<ListData>(it);
    ASSERT_NE(l, nullptr);
    it = l->Value.empty() ? nullptr : l->Value[0];
  }
  EXPECT_EQ(depth, kMaxListNesting);

  auto tooDeep = ParseFromSECS2(NestedLists(kMaxListNesting + 1));
  ASSERT_FALSE(tooDeep);
  // Points into tooDeep, which must outlive the walk along the causes.
  const base::Error* innermost = &tooDeep.error();
  std::size_t wraps = 0;
  while (innermost->Cause()) {
    EXPECT_EQ(innermost->Context(), "failed to parse list item 0");
    innermost = innermost->Cause();
    ++wraps;
  }
  // Each accepted list adds one wrapper around the refusal of the list below it, so the number of
  // wrappers equals the limit.
  EXPECT_EQ(wraps, kMaxListNesting);
  // The offset is a literal, so it has to follow a change of kMaxListNesting; each level adds two
  // bytes to it.
  EXPECT_EQ(innermost->Text(), "nesting too deep at offset 512");

  // A million open lists are refused without exhausting the stack.
  auto huge = ParseFromSECS2(NestedLists(1000000));
  ASSERT_FALSE(huge);
}

TEST(Decoder, ManyValuesBecomeSingleItems) {
  // The low bits of AA ask for two length bytes, since 256 does not fit in one.
  std::vector<std::uint8_t> body = {0xAA, 0x01, 0x00};  // U2 with 256 bytes: 128 values
  // The high byte is zero and the low byte is the index, so child 127 must read as 127.
  for (int i = 0; i < 128; ++i) body.insert(body.end(), {0x00, static_cast<std::uint8_t>(i)});
  auto item = ParseFromSECS2(body);
  ASSERT_TRUE(item);
  const ListData* list = As<ListData>(*item);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Value.size(), 128u);
  EXPECT_EQ(Dump(list->Value[127]), "U2:127");
}

TEST(Decoder, PreEncodedBodiesDecode) {
  for (const defined::AckBody& body :
       {defined::BINARY_ACK_CODE_ACCEPTED, defined::BINARY_COMMACK_ACCEPTED, defined::BINARY_DATAACK_OK,
        defined::BINARY_GRANT_OK, defined::BINARY_GRANT_ACCEPTED, defined::S16_ACKA_OK}) {
    auto item = ParseFromSECS2(body);
    ASSERT_TRUE(item);
    EXPECT_EQ(Dump(*item), "B:0x00");
  }
  // A list without children is a real item, unlike an empty body, which decodes to an empty A.
  auto empty = ParseFromSECS2(defined::EMPTY_LIST);
  ASSERT_TRUE(empty);
  EXPECT_EQ(Dump(*empty), "L{}");
}

}  // namespace
}  // namespace vorn::secsdata
