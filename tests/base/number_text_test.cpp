/*
 * Checks how floats and integers become text: the shortest general form, single verbs, whole
 * printf-style formats and JSON numbers. Two tests walk reference tables that give values as IEEE
 * bits in hex, so the formatter gets an exact bit pattern and no parsing error can blur the
 * result. The other tests fix chosen edge cases. 32-bit values go through their own functions or a
 * bit-size argument, since the shortest digits that identify a value depend on its width.
 */
#include "base/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "tsv_table.hpp"

namespace vorn::base {
namespace {

using testing::HexToUint;
using testing::ReadConventionTable;

// Turns a result into one string, so a table cell can hold either the number's text or "error: "
// with a message, and both are compared the same way.
std::string JsonCell(const Result<std::string>& r) {
  return r ? *r : "error: " + r.error().Text();
}

TEST(FloatText, EveryRowOfTheReferenceTable) {
  const auto table = ReadConventionTable("float_text.tsv");
  // Without this guard an empty or cut-off table would let the loop pass while checking little or
  // nothing.
  ASSERT_GT(table.rows.size(), 50u);
  const std::size_t kind = table.Column("kind");
  const std::size_t bits = table.Column("ieee_bits_hex");
  const std::size_t def = table.Column("default_text(%v)");
  const std::size_t shortest = table.Column("shortest_general");
  const std::size_t json = table.Column("json");
  // Each verb is also the header of the column with its expected text, so one added here needs a
  // column of the same name.
  const char* verbs[] = {"%.4f", "%f", "%e", "%.2f", "%g"};
  for (const auto& row : table.rows) {
    SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.cells[bits]);
    if (row.cells[kind] == "F8") {
      const double v = std::bit_cast<double>(HexToUint(row.cells[bits]));
      EXPECT_EQ(FormatFloat(v), row.cells[def]);
      // The same call is compared with both columns, so the default and the shortest text of a row
      // have to agree.
      EXPECT_EQ(FormatFloat(v), row.cells[shortest]);
      EXPECT_EQ(FormatFloatVerb("%v", v), row.cells[def]);
      EXPECT_EQ(JsonCell(FormatJsonFloat(v)), row.cells[json]);
      for (const char* verb : verbs) EXPECT_EQ(FormatFloatVerb(verb, v), row.cells[table.Column(verb)]) << verb;
    } else {
      ASSERT_EQ(row.cells[kind], "F4");
      // The value is narrowed first because bit_cast needs source and target of the same size.
      const float v = std::bit_cast<float>(static_cast<uint32_t>(HexToUint(row.cells[bits])));
      EXPECT_EQ(FormatFloat32(v), row.cells[def]);
      EXPECT_EQ(FormatFloat32(v), row.cells[shortest]);
      EXPECT_EQ(FormatFloat32Verb("%v", v), row.cells[def]);
      // The 32 asks for the digits of a 32-bit value. Taken as 64 bits, 0.1f would print as
      // 0.10000000149011612 and not as 0.1.
      EXPECT_EQ(JsonCell(FormatJsonFloat(v, 32)), row.cells[json]);
      for (const char* verb : verbs) EXPECT_EQ(FormatFloat32Verb(verb, v), row.cells[table.Column(verb)]) << verb;
    }
  }
}

TEST(FloatText, PrintfReferenceTable) {
  const auto table = ReadConventionTable("printf_float.tsv");
  ASSERT_GT(table.rows.size(), 50u);
  const std::size_t format = table.Column("format");
  const std::size_t bits = table.Column("ieee_bits_hex");
  const std::size_t result = table.Column("result");
  for (const auto& row : table.rows) {
    SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.cells[format]);
    const double v = std::bit_cast<double>(HexToUint(row.cells[bits]));
    EXPECT_EQ(FormatPrintfFloat(row.cells[format], v), row.cells[result]);
  }
}

TEST(FloatText, ShortestGeneralFormExamples) {
  EXPECT_EQ(FormatFloat(1000000), "1e+06");
  EXPECT_EQ(FormatFloat(1234567), "1.234567e+06");
  // Small values turn to exponent form below 0.0001, and large ones at a million: 123456 stays
  // plain while 1234567 does not. The exponent has at least two digits.
  EXPECT_EQ(FormatFloat(0.00001), "1e-05");
  EXPECT_EQ(FormatFloat(123456), "123456");
  EXPECT_EQ(FormatFloat(0.0001), "0.0001");
  EXPECT_EQ(FormatFloat(1.5), "1.5");
  EXPECT_EQ(FormatFloat(5), "5");
  EXPECT_EQ(FormatFloat(100000), "100000");
  EXPECT_EQ(FormatFloat32(0.1f), "0.1");
  EXPECT_EQ(FormatFloat(0.0), "0");
  // Negative zero keeps its sign, whereas NaN loses it, and positive infinity carries a plus.
  EXPECT_EQ(FormatFloat(-0.0), "-0");
  EXPECT_EQ(FormatFloat(-1234567), "-1.234567e+06");
  EXPECT_EQ(FormatFloat(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(FormatFloat(-std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(FormatFloat(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatFloat(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(FormatFloat32(-std::numeric_limits<float>::infinity()), "-Inf");
  EXPECT_EQ(FormatFloat(std::numeric_limits<double>::denorm_min()), "5e-324");
  EXPECT_EQ(FormatFloat32(std::numeric_limits<float>::denorm_min()), "1e-45");
}

TEST(FloatText, JsonNumbers) {
  EXPECT_EQ(*FormatJsonFloat(1e20), "100000000000000000000");
  // JSON text stays plain for longer than the general form: 1e20 is written out, and the exponent
  // starts at 1e21. On the small side 0.000001 is plain and 1e-7 is not, with no zero padding in
  // the exponent.
  EXPECT_EQ(*FormatJsonFloat(1e21), "1e+21");
  EXPECT_EQ(*FormatJsonFloat(-1e-7), "-1e-7");
  EXPECT_EQ(*FormatJsonFloat(1.5e-300), "1.5e-300");
  EXPECT_EQ(*FormatJsonFloat(0.000001), "0.000001");
  // Values beyond float range turn into infinities at 32 bits, which have no JSON form.
  const auto big = FormatJsonFloat(1e300, 32);
  // This has to stop the test on failure, as the next line reads the error, which a successful
  // result does not hold.
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "json: unsupported value: +Inf");
  EXPECT_EQ(*FormatJsonFloat(0.1, 32), "0.1");
  EXPECT_EQ(*FormatJsonFloat(static_cast<double>(std::numeric_limits<float>::max()), 32), "3.4028235e+38");
  // 1e-46 is less than half the smallest 32-bit subnormal, about 1.4e-45, so it rounds to zero.
  // Unlike overflow, that is no error.
  EXPECT_EQ(*FormatJsonFloat(1e-46, 32), "0");
}

// A JSON reader keeps a number as a 64-bit float, and a 32-bit value is rounded from that. The
// shortest digits of these floats lie so near the midpoint to a neighbour that the 64-bit number
// nearest to them is that midpoint, which rounds to the neighbour; their JSON text takes one digit
// more. The shortest general form stays as it is (it is read at 32 bits directly).
TEST(FloatText, Json32DigitsReadBackThroughA64BitNumber) {
  struct Case {
    uint32_t bits;
    const char* json;
    const char* general;
  };
  const Case cases[] = {
      {0x15AE43FD, "7.0385307e-26", "7.038531e-26"},
      {0x95AE43FD, "-7.0385307e-26", "-7.038531e-26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const float v = std::bit_cast<float>(c.bits);
    const auto text = FormatJsonFloat(v, 32);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.json);
    // Follows the path of a JSON reader, text to 64-bit number to 32-bit float. Comparing bits
    // catches a result that is off by one neighbour.
    EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(std::strtod(text->c_str(), nullptr))), c.bits);
    EXPECT_EQ(FormatFloat32(v), c.general);
  }
}

TEST(FloatText, Integers) {
  EXPECT_EQ(FormatInt(0), "0");
  EXPECT_EQ(FormatInt(-128), "-128");
  // The magnitude of this value does not fit int64_t, so a formatter that simply negates its input
  // would overflow here.
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(FormatUint(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
}

// Mistakes in a format show up in the text. A wrong verb gives the type and value, a second verb
// finds no value left and gives MISSING, and a format that ends early gives NOVERB. "%*f" takes
// its width from the arguments, so the only value is used up as a bad width and the f has none.
TEST(FloatText, PrintfFlagsAndVerbs) {
  // With the 0 flag the zeros go after the sign, as in -00001.5, but infinities are padded with
  // spaces, and the minus flag overrides 0. Ties round to even: 7.5 gives 8 and 2.5 gives 2.
  struct Case {
    const char* format;
    double v;
    // Null marks the row whose text is too long to write out; the loop builds it instead.
    const char* want;
  } cases[] = {
      {"%.2f", 3.14159, "3.14"},
      {"v=%v", 3, "v=3"},
      {"%v", 0.5, "0.5"},
      {"%v", 1234567, "1.234567e+06"},
      {"no verbs here", 3, "no verbs here"},
      {"", 3, ""},
      {"100%% sure %v", 1, "100% sure 1"},
      {"%E", 1234.5, "1.234500E+03"},
      {"%G", 1e-7, "1E-07"},
      {"%F", 2.5, "2.500000"},
      {"%.3g", 1234.5, "1.23e+03"},
      {"%.3g", 100, "100"},
      {"%.0g", 7.5, "8"},
      {"%.10v", 1.0 / 3, "0.3333333333"},
      {"% .1f", 2, " 2.0"},
      {"% .1f", -2, "-2.0"},
      {"%+v", 2, "+2"},
      {"%8v|", -1.5, "    -1.5|"},
      {"%-8v|", 1e6, "1e+06   |"},
      {"%08v", -1.5, "-00001.5"},
      {"%+08.2f", 3, "+0003.00"},
      {"%-08.2f|", 3, "3.00    |"},
      {"%08f", std::numeric_limits<double>::infinity(), "    +Inf"},
      {"%-6f|", -std::numeric_limits<double>::infinity(), "-Inf  |"},
      {"% f", std::numeric_limits<double>::quiet_NaN(), " NaN"},
      {"%#.0f", 3, "3."},
      {"%#.0e", 3, "3.e+00"},
      {"%#g", 1, "1.00000"},
      {"%#.3g", 2.5, "2.50"},
      {"%.f", 2.5, "2"},
      {"%d", 3, "%!d(float64=3)"},
      {"%s", 0.5, "%!s(float64=0.5)"},
      {"%f and %f", 1, "1.000000 and %!f(MISSING)"},
      {"trailing %", 1, "trailing %!(NOVERB)"},
      {"%5", 1, "%!(NOVERB)"},
      {"%*f", 1, "%!(BADWIDTH)%!f(MISSING)"},
      {"%\xc3\xa9", 1, "%!\xc3\xa9(float64=1)"},
      {"%.1000f", 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string got = FormatPrintfFloat(c.format, c.v);
    if (c.want == nullptr) {
      EXPECT_EQ(got, "1." + std::string(1000, '0'));
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  // The error text names the 32-bit type and uses the 32-bit digits, so it shows 0.1.
  EXPECT_EQ(FormatFloat32Verb("%d", 0.1f), "%!d(float32=0.1)");
}

TEST(FloatText, ExtremePrecisionAndWidthStayBounded) {
  // A width or precision beyond the limit is reported instead of allocating it.
  EXPECT_EQ(FormatPrintfFloat("%99999999999f", 1), "%!(BADWIDTH)1.000000");
  // After the report the number is still written, with the default six decimals.
  EXPECT_EQ(FormatPrintfFloat("%.99999999999f", 1), "%!(BADPREC)1.000000");
  const std::string wide = FormatPrintfFloat("%1000000f", 1);
  // A width of a million is within the limit and is honoured in full: 999992 spaces and then the
  // eight characters of 1.000000.
  EXPECT_EQ(wide.size(), 1000000u);
  EXPECT_EQ(wide.substr(wide.size() - 8), "1.000000");
}

}  // namespace
}  // namespace vorn::base
