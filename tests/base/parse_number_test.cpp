/*
 * Checks the parsing of signed and unsigned integers and of floats, and the wording of the errors.
 * A parser returns a value and a NumError together, and the value is defined even on failure: 0
 * for bad syntax, the nearest bound or an infinity when out of range. The tests therefore compare
 * both parts. One test runs each text of a reference table through five parses, and the others
 * cover bases, bit sizes, separators and float forms by hand.
 */
#include "base/parse_number.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <regex>

#include "tsv_table.hpp"

namespace vorn::base {
namespace {

using testing::HexToUint;

// A table cell: a plain value, or "error invalid (value V)" / "error out of range (value V)".
struct Expected {
  NumError err = NumError::none;
  std::string value;
};

// Splits a cell into the expected error and value. For example, "error out of range (value 127)"
// gives outOfRange and "127", while "127" alone gives none and "127".
Expected ReadCell(const std::string& cell) {
  // Static, so the pattern is compiled once and not again for each cell.
  static const std::regex kError(R"(error (invalid|out of range) \(value (.*)\))");
  std::smatch m;
  if (std::regex_match(cell, m, kError))
    return {m[1] == "invalid" ? NumError::invalid : NumError::outOfRange, m[2]};
  // A cell has to match the pattern in full to count as an error. A misspelt one lands here as a
  // plain value and makes the comparison fail.
  return {NumError::none, cell};
}

// Comparing bits tells -0 from 0 and lets a NaN match itself, which == on doubles would not do.
// The buffer holds 16 hex digits and the terminator; 1.0 gives 3ff0000000000000.
std::string Bits64(double v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
  return buf;
}

std::string Bits32(double v) {
  char buf[9];
  // The result of a 32-bit parse comes as a double, so it is narrowed before its bits are taken;
  // 1.0 gives 3f800000.
  std::snprintf(buf, sizeof buf, "%08x", std::bit_cast<uint32_t>(static_cast<float>(v)));
  return buf;
}

TEST(ParseNumber, ReferenceTable) {
  const auto table = testing::ReadConventionTable("parse_number.tsv");
  ASSERT_GT(table.rows.size(), 30u);
  for (const auto& row : table.rows) {
    const std::string& text = row.cells[table.Column("text")];
    // The trace quotes the text, so blanks at its ends can be seen in a failure message.
    SCOPED_TRACE("line " + std::to_string(row.line) + ": \"" + text + "\"");
    {
      // Each parse has its own block because the names want and got are reused with other types.
      const Expected want = ReadCell(row.cells[table.Column("ParseInt base10 bits64")]);
      const auto got = ParseInt(text, 10, 64);
      EXPECT_EQ(got.err, want.err);
      // The value is compared on error rows too, which fixes the clamped results as well as the
      // error.
      EXPECT_EQ(std::to_string(got.value), want.value);
    }
    {
      const Expected want = ReadCell(row.cells[table.Column("ParseUint base10 bits64")]);
      const auto got = ParseUint(text, 10, 64);
      EXPECT_EQ(got.err, want.err);
      EXPECT_EQ(std::to_string(got.value), want.value);
    }
    {
      const Expected want = ReadCell(row.cells[table.Column("ParseFloat 64 (ieee bits)")]);
      const auto got = ParseFloat(text, 64);
      EXPECT_EQ(got.err, want.err);
      EXPECT_EQ(Bits64(got.value), want.value);
    }
    {
      const Expected want = ReadCell(row.cells[table.Column("ParseFloat 32 (ieee bits)")]);
      const auto got = ParseFloat(text, 32);
      EXPECT_EQ(got.err, want.err);
      EXPECT_EQ(Bits32(got.value), want.value);
    }
    {
      const Expected want = ReadCell(row.cells[table.Column("Atoi")]);
      const auto got = Atoi(text);
      EXPECT_EQ(got.err, want.err);
      EXPECT_EQ(std::to_string(got.value), want.value);
    }
  }
}

// Base 0 takes the base from the prefix, and a bare leading 0 means octal, so "017" is 15. An
// underscore may stand between digits or after the prefix, but not first, last or doubled. Digits
// go up to z in base 36: 35 * 36 + 35 = 1295.
TEST(ParseNumber, BasesPrefixesAndUnderscores) {
  struct Case {
    const char* text;
    int base;
    // The bit size sets the range: 8 bits give -128 to 127, and 2 bits give -2 to 1, so "-5" is
    // clamped to -2. Size 0 is accepted for 12, while 65 is invalid.
    int bits;
    // Overflow can be reported before the whole text is read: the row ending in x gives outOfRange
    // and not invalid.
    int64_t value;
    NumError err;
  } cases[] = {
      {"0x1F", 0, 64, 31, NumError::none},
      {"-0b101", 0, 64, -5, NumError::none},
      {"0o17", 0, 64, 15, NumError::none},
      {"017", 0, 64, 15, NumError::none},
      {"0", 0, 64, 0, NumError::none},
      {"0x", 0, 64, 0, NumError::invalid},
      {"1_000", 0, 64, 1000, NumError::none},
      {"0x_1F", 0, 64, 31, NumError::none},
      {"1__000", 0, 64, 0, NumError::invalid},
      {"_1", 0, 64, 0, NumError::invalid},
      {"1_", 0, 64, 0, NumError::invalid},
      {"ff", 16, 64, 255, NumError::none},
      {"FF", 16, 64, 255, NumError::none},
      {"zz", 36, 64, 1295, NumError::none},
      {"2", 2, 64, 0, NumError::invalid},
      {"1", 1, 64, 0, NumError::invalid},
      {"127", 10, 8, 127, NumError::none},
      {"128", 10, 8, 127, NumError::outOfRange},
      {"-128", 10, 8, -128, NumError::none},
      {"-129", 10, 8, -128, NumError::outOfRange},
      {"-9223372036854775809", 10, 64, std::numeric_limits<int64_t>::min(), NumError::outOfRange},
      {"99999999999999999999x", 10, 64, std::numeric_limits<int64_t>::max(), NumError::outOfRange},
      // 2^64 and just above: the digits before the last are exactly where one more digit overflows.
      {"18446744073709551620", 10, 64, std::numeric_limits<int64_t>::max(), NumError::outOfRange},
      {"0x10000000000000000", 0, 64, std::numeric_limits<int64_t>::max(), NumError::outOfRange},
      // One bit holds -1 and 0; the unsigned reading of "2" stops at 1, the bound itself.
      {"0", 10, 1, 0, NumError::none},
      {"-1", 10, 1, -1, NumError::none},
      {"1", 10, 1, 0, NumError::outOfRange},
      {"-2", 10, 1, -1, NumError::outOfRange},
      {"-99", 10, 1, -1, NumError::outOfRange},
      {"-5", 10, 2, -2, NumError::outOfRange},
      {"12", 10, 0, 12, NumError::none},
      {"12", 10, 65, 0, NumError::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseInt(c.text, c.base, c.bits);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.err, c.err);
  }
  EXPECT_EQ(ParseUint("255", 10, 8).value, 255u);
  // One past the 8-bit maximum is clamped to 255, and the next line checks that the error is set
  // with it.
  EXPECT_EQ(ParseUint("256", 10, 8).value, 255u);
  EXPECT_EQ(ParseUint("256", 10, 8).err, NumError::outOfRange);
  // The largest value itself still fits; the loop below starts one above it.
  EXPECT_EQ(ParseUint("0xffffffffffffffff", 0, 64).value, std::numeric_limits<uint64_t>::max());
  // 2^64 in each base: the last digit is the one that does not fit.
  for (const char* over : {"18446744073709551616", "18446744073709551620", "0x10000000000000000",
                           "0o2000000000000000000000"}) {
    SCOPED_TRACE(over);
    EXPECT_EQ(ParseUint(over, 0, 64).value, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(ParseUint(over, 0, 64).err, NumError::outOfRange);
  }
}

// Hex floats need a p exponent, a power of two: 0x1.8p1 is 1.5 * 2 = 3. Too large a value gives a
// signed infinity and outOfRange, but too small a one gives zero without an error. Infinity may
// have a sign and any of the letter cases shown, whereas a signed nan is invalid.
TEST(ParseNumber, FloatForms) {
  struct Case {
    const char* text;
    double value;
    NumError err;
  } cases[] = {
      {"+.5e-1", 0.05, NumError::none},
      {"1_000.000_1", 1000.0001, NumError::none},
      {"1e1_0", 1e10, NumError::none},
      {"1_e5", 0, NumError::invalid},
      {"1._5", 0, NumError::invalid},
      {".", 0, NumError::invalid},
      {"e5", 0, NumError::invalid},
      {"1e+", 0, NumError::invalid},
      {"0x1.8p1", 3, NumError::none},
      {"-0X1P+3", -8, NumError::none},
      {"0x1p", 0, NumError::invalid},
      {"0x.p1", 0, NumError::invalid},
      {"0x1p2000", std::numeric_limits<double>::infinity(), NumError::outOfRange},
      {"-1e400", -std::numeric_limits<double>::infinity(), NumError::outOfRange},
      {"1e-400", 0, NumError::none},
      {"0.000000000000000000000000001e-300", 0, NumError::none},
      {"1e99999999999999999999", std::numeric_limits<double>::infinity(), NumError::outOfRange},
      {"INFINITY", std::numeric_limits<double>::infinity(), NumError::none},
      {"+inf", std::numeric_limits<double>::infinity(), NumError::none},
      {"infin", 0, NumError::invalid},
      {"+nan", 0, NumError::invalid},
      {"nanx", 0, NumError::invalid},
      {"4.9e-324", 5e-324, NumError::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseFloat(c.text, 64);
    // Plain equality works for the infinities but treats -0 and 0 as equal, so the sign of zero is
    // checked separately after the loop.
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.err, c.err);
  }
  EXPECT_TRUE(std::signbit(ParseFloat("-1e-400").value));
  EXPECT_TRUE(std::signbit(ParseFloat("-0").value));
  // This text is slightly above the largest 32-bit float but nearer to it than to the next step,
  // so it rounds down and does not overflow.
  EXPECT_EQ(ParseFloat("3.4028235e38", 32).value, static_cast<double>(std::numeric_limits<float>::max()));
  // The value is rounded to 32 bits and then widened, so it equals 0.1f and not the double 0.1.
  EXPECT_EQ(ParseFloat("0.1", 32).value, static_cast<double>(0.1f));
  EXPECT_EQ(ParseFloat("-1e-50", 32).err, NumError::none);
  EXPECT_TRUE(std::signbit(ParseFloat("-1e-50", 32).value));
}

TEST(ParseNumber, ErrorTexts) {
  // The message carries the function name given by the caller, the input in quotes and the reason.
  EXPECT_EQ(NumErrorMessage("ParseInt", "x", NumError::invalid), "ParseInt: parsing \"x\": invalid syntax");
  EXPECT_EQ(NumErrorMessage("ParseFloat", "1e999", NumError::outOfRange),
            "ParseFloat: parsing \"1e999\": value out of range");
  EXPECT_EQ(NumErrorText(NumError::none), "");
}

}  // namespace
}  // namespace vorn::base
