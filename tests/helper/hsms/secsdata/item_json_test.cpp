/*
 * Converts items to JSON and back and checks both directions. Written text is compared exactly,
 * while items read are mostly compared through their compact SML, so these tests also depend on
 * the SML writer. An object with a text Type and a Value names its own kind; other JSON gets its
 * kind from its shape and, for numbers, from their size. Numbers pass through a 64-bit float when
 * read, which explains several expected values that differ from the digits given. The conversion
 * is therefore not lossless, and the round-trip cases record what comes back.
 */
#include "helper/hsms/secsdata/item_json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "helper/hsms/secsdata/decoder.hpp"
#include "helper/hsms/secsdata/json_text.hpp"
#include "helper/hsms/secsdata/sml.hpp"

namespace vorn::secsdata {
namespace {

// A null item is a valid input here and stands for no item; the name only labels failures.
struct WriteCase {
  const char* name;
  SecsItem item;
  std::string json;
};

TEST(ItemJson, WritesCompactObjects) {
  const std::vector<WriteCase> cases = {
      {"no item", nullptr, "null"},
      {"U4", U4(5), R"({"Type":"U4","Value":5})"},
      {"list of U4", List({U4(5)}), R"({"Type":"L","Value":[{"Type":"U4","Value":5}]})"},
      {"empty list", List(), R"({"Type":"L","Value":null})"},
      {"absent child", List({nullptr, List()}), R"({"Type":"L","Value":[null,{"Type":"L","Value":null}]})"},
      {"html characters", Ascii("<&>"), R"({"Type":"A","Value":"\u003c\u0026\u003e"})"},
      {"invalid UTF-8", Ascii("a\xFF"), R"({"Type":"A","Value":"a\ufffd"})"},
      {"line separators", Ascii("\xE2\x80\xA8\xE2\x80\xA9"), R"({"Type":"A","Value":"\u2028\u2029"})"},
      {"standard escapes", Ascii("\"\\\n\x01"), R"({"Type":"A","Value":"\"\\\n\u0001"})"},
      {"J", J("x\xFF"), R"({"Type":"J","Value":"x\ufffd"})"},
      {"empty B", Binary({}), R"({"Type":"B","Value":""})"},
      {"B", Binary({0x01, 0xAB}), R"({"Type":"B","Value":"0x01 0xAB"})"},
      {"true", Boolean(true), R"({"Type":"BOOLEAN","Value":true})"},
      {"U8 max", U8(std::numeric_limits<std::uint64_t>::max()), R"({"Type":"U8","Value":18446744073709551615})"},
      {"I8 min", I8(std::numeric_limits<std::int64_t>::min()), R"({"Type":"I8","Value":-9223372036854775808})"},
      {"I1", I1(-5), R"({"Type":"I1","Value":-5})"},
      {"F4 at its own precision", F4(0.1f), R"({"Type":"F4","Value":0.1})"},
      {"F8 exponent form above 1e21", F8(1e21), R"({"Type":"F8","Value":1e+21})"},
      {"F8 below 1e-6", F8(1e-7), R"({"Type":"F8","Value":1e-7})"},
      {"F8 plain at 1e-6", F8(0.000001), R"({"Type":"F8","Value":0.000001})"},
      {"F8 one million", F8(1e6), R"({"Type":"F8","Value":1000000})"},
      {"F8 negative zero", F8(-0.0), R"({"Type":"F8","Value":-0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = ConvertToJSONString(c.item);
    ASSERT_TRUE(json) << json.error().Text();
    EXPECT_EQ(*json, c.json);
  }
}

// JSON has no notation for NaN or infinity, so one such value makes the whole conversion fail. The
// third row has it two lists deep, and the error still carries only the value, with no list
// position in front.
TEST(ItemJson, NotANumberOrInfinityIsTheWritersError) {
  const std::vector<std::pair<SecsItem, std::string>> cases = {
      {F8(std::numeric_limits<double>::infinity()), "json: unsupported value: +Inf"},
      {F4(std::numeric_limits<float>::quiet_NaN()), "json: unsupported value: NaN"},
      {List({U1(1), List({F8(-std::numeric_limits<double>::infinity())})}), "json: unsupported value: -Inf"},
  };
  for (const auto& [item, text] : cases) {
    auto json = ConvertToJSONString(item);
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().Text(), text);
  }
}

struct ReadCase {
  std::string json;
  std::string sml;  // compact SML of the item read
};

// Reading is checked through the compact SML of the result, which shows kind and value.
void ExpectReads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto item = ConvertFromJSONString(c.json);
    ASSERT_TRUE(item) << item.error().Text();
    // The result can hold a value that is itself a null item, so the handle is checked apart from
    // the success. An ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(*item);
    EXPECT_EQ(ConvertToSMLStringCompact(*item), c.sml);
  }
}

// A whole number gets the narrowest kind that holds it, unsigned from zero up and signed below:
// 255 is U1 and 256 is U2, -128 is I1 and -129 is I2. Whole means the value and not the spelling,
// so 5.0 and 1E2 become U1. Fractions and numbers beyond the 64-bit signed range become F8.
// 9223372036854775807 falls there too, because as a float it rounds up to 2^63, one past the
// largest I8.
TEST(ItemJson, ReadsPlainValuesByShape) {
  // An object that lacks a text Type or a Value becomes an A holding the object written again as
  // JSON. Key names are case-sensitive, so "type" does not count. The rewritten text has sorted
  // keys and no blanks, and the last of two equal keys wins: {"a":1,"a":2} leaves {"a":2}, which
  // is 7 characters.
  ExpectReads({
      {"", "<A>"},
      {"null", "<A>"},
      {" \"x\" ", "<A \"x\">"},
      {"true", "<BOOLEAN 1>"},
      {"[]", "<L>"},
      {R"([1,"a",null,[false]])", "<L [4] <U1 1> <A \"a\"> <A> <L [1] <BOOLEAN 0>>>"},
      {"{}", "<A [2] \"{}\">"},
      {R"({"type":"U4","Value":5})", "<A [23] \"{\"Value\":5,\"type\":\"U4\"}\">"},
      {R"({"Type":5,"Value":1})", "<A [20] \"{\"Type\":5,\"Value\":1}\">"},
      {R"({"Type":"U1"})", "<A [13] \"{\"Type\":\"U1\"}\">"},
      {R"({"b":"<",  "a":1.5e300})", "<A [27] \"{\"a\":1.5e+300,\"b\":\"\\u003c\"}\">"},
      {R"({"a":1,"a":2})", "<A [7] \"{\"a\":2}\">"},
      {"0", "<U1 0>"},
      {"-0", "<U1 0>"},
      {"255", "<U1 255>"},
      {"256", "<U2 256>"},
      {"300", "<U2 300>"},
      {"65535", "<U2 65535>"},
      {"65536", "<U4 65536>"},
      {"4294967295", "<U4 4294967295>"},
      {"4294967296", "<U8 4294967296>"},
      {"-128", "<I1 -128>"},
      {"-129", "<I2 -129>"},
      {"-300", "<I2 -300>"},
      {"-32769", "<I4 -32769>"},
      {"-2147483648", "<I4 -2147483648>"},
      {"-2147483649", "<I8 -2147483649>"},
      {"-9223372036854775808", "<I8 -9223372036854775808>"},
      {"9223372036854775807", "<F8 9.223372036854776e+18>"},  // 2^63 after the float
      {"2.5", "<F8 2.5>"},
      {"1e300", "<F8 1e+300>"},
      {"5.0", "<U1 5>"},
      {"1E2", "<U1 100>"},
      // An exponent of -0 is a plain exponent, not a negative zero.
      {"1e-0", "<U1 1>"},
      {"[1.5E-0,-0,2e-0]", "<L [3] <F8 1.5> <U1 0> <U1 2>>"},
  });
}

// Kind names ignore case, and an unknown name gives an A. A value of the wrong JSON type gives the
// zero or empty value of the kind and no error. For integers the fraction is cut toward zero, and
// a number too large for a narrow kind keeps its low bits: 70000 as U2 leaves 70000 - 65536 =
// 4464, and 200 as I1 gives 200 - 256 = -56. I4 does not wrap this way: 2147483648 gives 0.
TEST(ItemJson, ReadsTypedObjects) {
  // B takes either hex bytes split by blanks or padded Base64. The blank matters: "01 02" is two
  // hex bytes, while "0102" is one word of Base64 and gives D3 5D 36. Text that fits neither form,
  // such as "AQ" without its padding, gives an empty B. For A and J a value that is not text is
  // rendered as text, with arrays split by blanks and map keys sorted, so [1,2] becomes the 5
  // characters [1 2].
  ExpectReads({
      {R"({"Type":"L","Value":[]})", "<L>"},
      {R"({"Type":"L","Value":null})", "<L>"},
      {R"({"Type":"L","Value":5})", "<L>"},
      {R"({"Type":"L","Value":[{"Type":"U4","Value":5},"a",7]})", "<L [3] <U4 5> <A \"a\"> <U1 7>>"},
      {R"({"Type":"u4","Value":5})", "<U4 5>"},
      {R"({"Type":"u2","Value":70000})", "<U2 4464>"},
      {R"({"Type":"I2","Value":-1.9})", "<I2 -1>"},
      {R"({"Type":"U4","Value":"5"})", "<U4 0>"},
      {R"({"Type":"U1","Value":-1})", "<U1 255>"},
      {R"({"Type":"I1","Value":200})", "<I1 -56>"},
      {R"({"Type":"U1","Value":3,"Other":1})", "<U1 3>"},
      {R"({"Type":"I4","Value":2147483647.9})", "<I4 2147483647>"},
      {R"({"Type":"I4","Value":-2147483648.7})", "<I4 -2147483648>"},
      {R"({"Type":"U4","Value":-1})", "<U4 4294967295>"},
      {R"({"Type":"U4","Value":4294967296})", "<U4 0>"},
      {R"({"Type":"U8","Value":-1})", "<U8 18446744073709551615>"},
      {R"({"Type":"U8","Value":1e19})", "<U8 10000000000000000000>"},
      {R"({"Type":"I8","Value":-9223372036854775808})", "<I8 -9223372036854775808>"},
      // Outside the range of the conversion: 0.
      {R"({"Type":"I4","Value":3e9})", "<I4 0>"},
      {R"({"Type":"I4","Value":2147483648})", "<I4 0>"},
      {R"({"Type":"I4","Value":-2147483649})", "<I4 0>"},
      {R"({"Type":"U2","Value":-3e9})", "<U2 0>"},
      {R"({"Type":"U4","Value":1e19})", "<U4 0>"},
      {R"({"Type":"I8","Value":9223372036854775808})", "<I8 0>"},
      {R"({"Type":"U8","Value":18446744073709551616})", "<U8 0>"},
      {R"({"Type":"U8","Value":-1e300})", "<U8 0>"},
      {R"({"Type":"BOOLEAN","Value":true})", "<BOOLEAN 1>"},
      {R"({"Type":"Boolean","Value":true})", "<BOOLEAN 1>"},
      {R"({"Type":"BOOLEAN","Value":1})", "<BOOLEAN 0>"},
      {R"({"Type":"F4","Value":0.1})", "<F4 0.1>"},
      {R"({"Type":"F4","Value":1e300})", "<F4 +Inf>"},
      {R"({"Type":"F4","Value":-1e300})", "<F4 -Inf>"},
      // Half a unit above the largest float is a tie that rounds to the even infinity; just below it
      // rounds to the largest float.
      {R"({"Type":"F4","Value":3.4028235677973366e38})", "<F4 +Inf>"},
      {R"({"Type":"F4","Value":-3.4028235677973366e38})", "<F4 -Inf>"},
      {R"({"Type":"F4","Value":3.4028235677973362e38})", "<F4 3.4028235e+38>"},
      {R"({"Type":"F8","Value":"x"})", "<F8 0>"},
      {R"({"Type":"F8","Value":1e-300})", "<F8 1e-300>"},
      {R"({"Type":"F8","Value":-0})", "<F8 -0>"},
      {R"({"Type":"F4","Value":-0})", "<F4 -0>"},
      {R"({"Type":"F8","Value":-5e-0})", "<F8 -5>"},
      {R"({"Type":"A","Value":[-0,-0.5,-0e1,"-0"]})", "<A [15] \"[-0 -0.5 -0 -0]\">"},
      {R"({"Type":"B","Value":"AQID"})", "<B [3] 0x01 0x02 0x03>"},
      {R"({"Type":"B","Value":"AQI="})", "<B [2] 0x01 0x02>"},
      {R"({"Type":"B","Value":"AQ=="})", "<B 0x01>"},
      {R"({"Type":"B","Value":"+/8="})", "<B [2] 0xFB 0xFF>"},  // the two digits past the letters
      {R"({"Type":"B","Value":"AQ\r\nID"})", "<B [3] 0x01 0x02 0x03>"},
      {R"({"Type":"B","Value":"AQ"})", "<B>"},
      {R"({"Type":"B","Value":"0x1"})", "<B>"},
      {R"({"Type":"B","Value":""})", "<B>"},
      {R"({"Type":"B","Value":"  "})", "<B>"},
      {R"({"Type":"B","Value":"0x01 0x02"})", "<B [2] 0x01 0x02>"},
      {R"({"Type":"B","Value":"01 02"})", "<B [2] 0x01 0x02>"},
      {R"({"Type":"B","Value":"0X01\t02"})", "<B [2] 0x01 0x02>"},
      {R"({"Type":"B","Value":"0xab 0XCD"})", "<B [2] 0xAB 0xCD>"},
      {R"({"Type":"B","Value":"0102"})", "<B [3] 0xD3 0x5D 0x36>"},
      {R"({"Type":"B","Value":[1]})", "<B>"},
      {R"({"Type":"A","Value":"ab"})", "<A [2] \"ab\">"},
      {R"({"Type":"A","Value":[1,2]})", "<A [5] \"[1 2]\">"},
      {R"({"Type":"A","Value":1000000})", "<A [5] \"1e+06\">"},
      {R"({"Type":"A","Value":null})", "<A [5] \"<nil>\">"},
      {R"({"Type":"A","Value":{"b":1.5,"a":[true,"x"]}})", "<A [21] \"map[a:[true x] b:1.5]\">"},
      {R"({"Type":"J","Value":true})", "<J [4] \"true\">"},
      {R"({"Type":"X1","Value":7})", "<A \"7\">"},
      {R"({"Type":"","Value":"v"})", "<A \"v\">"},
      {R"({"Type":"BOOL","Value":true})", "<A [4] \"true\">"},
      // The dotless i has the upper case I.
      {"{\"Type\":\"\\u01311\",\"Value\":-1}", "<I1 -1>"},
  });
}

TEST(ItemJson, TextRepair) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"a\xFF\"", "a\xEF\xBF\xBD"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      // Escapes in upper-case digits, as some writers give them.
      {R"("\uD800")", "\xEF\xBF\xBD"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\uD83D\uDE00\uDC00")", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\"\ud800")", "\"\xEF\xBF\xBD"},
  };
  for (const auto& [json, text] : cases) {
    SCOPED_TRACE(json);
    auto item = ConvertFromJSONString(json);
    ASSERT_TRUE(item) << item.error().Text();
    const auto* a = As<AsciiData>(*item);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Value, text);
  }
}

// The sv suffix takes the length from the literal, so NUL bytes reach the reader. As a C string,
// "0\0" would end after the digit and be read as the number 0. 1e400 is well-formed JSON but
// exceeds the range of a double, and it is refused too.
TEST(ItemJson, NonJsonTextFails) {
  using namespace std::string_view_literals;
  // A NUL byte is no white space: after a whole value it is text that is not JSON, as any other
  // byte would be.
  for (std::string_view bad : {"oops"sv, "nul"sv, "{"sv, "[1,]"sv, "1 2"sv, "{\"a\":1}x"sv, "1e400"sv, "'a'"sv,
                               "\"\x01\""sv, "[\xFF]"sv, "0\0"sv, "{}\0\0"sv, "[1] \0]"sv, "\"a\"\0\"b\""sv,
                               "{\"Type\":\"U4\",\"Value\":5}\0junk"sv}) {
    SCOPED_TRACE(bad);
    auto item = ConvertFromJSONString(bad);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().Context(), "failed to parse JSON");
    // A search from position 0 backwards can match only at the start, so the result 0 means that
    // the text begins with this prefix.
    EXPECT_EQ(item.error().Text().rfind("failed to parse JSON: ", 0), 0u);
    ASSERT_NE(item.error().Cause(), nullptr);
    // The wording of the cause is left open; it only has to say something.
    EXPECT_FALSE(item.error().Cause()->Text().empty());
  }
}

TEST(ItemJson, NestingIsBounded) {
  // nested(2) gives [[]], so the depth is the number of arrays open at once.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto deepest = ConvertFromJSONString(nested(kMaxJsonNesting));
  ASSERT_TRUE(deepest) << deepest.error().Text();
  // One level more must fail, which pins the limit from both sides.
  auto deeper = ConvertFromJSONString(nested(kMaxJsonNesting + 1));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().Text(), "failed to parse JSON: nesting too deep");
  std::string objects_text;
  for (int i = 0; i < 100000; ++i) objects_text += "{\"a\":";
  // These objects are not closed, so the text is also incomplete. The expected error is the
  // nesting one, which means that the limit has to be applied while descending and not after the
  // end of the text is found missing.
  auto objects = ConvertFromJSONString(objects_text);
  ASSERT_FALSE(objects);
  EXPECT_EQ(objects.error().Text(), "failed to parse JSON: nesting too deep");
}

// Ties the two nesting limits together. In JSON one list level opens an object and the array in
// its Value, and the U1 opens one more object, so kMaxJsonNesting has to admit 2 * kMaxListNesting
// + 1 levels. Raising the list limit alone could break the way back.
TEST(ItemJson, DeepestDecodableTreeReadsBack) {
  // kMaxListNesting lists, the innermost holding a U1.
  std::vector<std::uint8_t> body;
  for (std::size_t i = 0; i < kMaxListNesting; ++i) body.insert(body.end(), {0x01, 0x01});
  body.insert(body.end(), {0xA5, 0x01, 0x07});
  auto tree = ParseFromSECS2(body);
  // The U1 lies below the deepest allowed list and is accepted, since a scalar does not count as a
  // list level.
  ASSERT_TRUE(tree) << tree.error().Text();
  auto json = ConvertToJSONString(*tree);
  ASSERT_TRUE(json);
  auto back = ConvertFromJSONString(*json);
  ASSERT_TRUE(back) << back.error().Text();
  // The two trees consist of separate nodes, so they are compared by their text and not by their
  // handles.
  EXPECT_EQ(ConvertToSMLStringCompact(*back), ConvertToSMLStringCompact(*tree));
}

// The expected SML describes the item that comes back, not the one that went in. A null child is
// written as null and read by its shape as an empty A, so its absence is lost. Negative zero
// survives because the Type says F8; a bare -0 would be read as U1 0. The mixed list keeps its
// kinds because each child carries its own Type.
TEST(ItemJson, RoundTrips) {
  const std::vector<std::pair<SecsItem, std::string>> cases = {
      {List(), "<L>"},
      {List({nullptr}), "<L [1] <A>>"},
      {Ascii("\xFF"), "<A [3] 0xFD>"},  // comes back as EF BF BD
      {Binary({}), "<B>"},
      {Binary({0x00, 0xFF}), "<B [2] 0x00 0xFF>"},
      {U8(9007199254740992ull), "<U8 9007199254740992>"},                 // 2^53 survives
      {U8(std::numeric_limits<std::uint64_t>::max()), "<U8 0>"},           // 2^64 after the float
      {F4(0.1f), "<F4 0.1>"},
      // Its shortest digits, read as a 64-bit number, round to the next float.
      {F4(std::bit_cast<float>(0x15AE43FDu)), "<F4 7.038531e-26>"},
      {F8(-0.0), "<F8 -0>"},
      {List({I2(-2), J("j"), Boolean(false), F8(2.5)}), "<L [4] <I2 -2> <J \"j\"> <BOOLEAN 0> <F8 2.5>>"},
  };
  for (const auto& [item, sml] : cases) {
    auto json = ConvertToJSONString(item);
    ASSERT_TRUE(json) << json.error().Text();
    SCOPED_TRACE(*json);
    auto back = ConvertFromJSONString(*json);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(ConvertToSMLStringCompact(*back), sml);
  }
  auto ff = ConvertFromJSONString(*ConvertToJSONString(Ascii("\xFF")));
  // SML shows the replacement character only as 0xFD, so the three stored bytes are checked
  // directly.
  EXPECT_EQ(As<AsciiData>(*ff)->Value, "\xEF\xBF\xBD");
}

// Words are split by any run of white space, and each needs exactly two digits, with or without 0x
// or 0X in front. There are two errors: a word of the wrong length is an invalid hex string, while
// one of the right length with a bad digit fails to parse, and only that word is named, as zz in
// "01 zz". The sign in 0x+1 has to be refused as a digit, although many number parsers would
// accept it. Blank input is a success with no bytes.
TEST(ItemJson, HexForm) {
  EXPECT_EQ(*parseHexString(""), Bytes{});
  EXPECT_EQ(*parseHexString(" \t\n"), Bytes{});
  EXPECT_EQ(*parseHexString("0x01 0x02"), (Bytes{1, 2}));
  EXPECT_EQ(*parseHexString("01  02"), (Bytes{1, 2}));
  EXPECT_EQ(*parseHexString("0X01\t02"), (Bytes{1, 2}));
  EXPECT_EQ(*parseHexString("ff 0xAb"), (Bytes{0xFF, 0xAB}));
  EXPECT_EQ(parseHexString("0102").error().Text(), "invalid hex string: 0102");
  EXPECT_EQ(parseHexString("0x1").error().Text(), "invalid hex string: 0x1");
  EXPECT_EQ(parseHexString("0x").error().Text(), "invalid hex string: 0x");
  EXPECT_EQ(parseHexString("01 zz").error().Text(), "failed to parse hex: zz");
  EXPECT_EQ(parseHexString("0x+1").error().Text(), "failed to parse hex: 0x+1");
}

}  // namespace
}  // namespace vorn::secsdata
