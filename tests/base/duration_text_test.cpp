/*
 * Holds the duration formatter to a reference table of nanosecond counts and texts, then to fixed
 * cases for unit choice, fractions, signs and the int64 limits.
 */
#include "base/duration_text.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tsv_table.hpp"

namespace vorn::base {
namespace {

using std::chrono::nanoseconds;

TEST(DurationText, ReferenceTable) {
  const auto table = testing::ReadConventionTable("duration_text.tsv");
  // Without rows the loop would check nothing and the test would pass.
  ASSERT_FALSE(table.rows.empty());
  for (const auto& row : table.rows) {
    SCOPED_TRACE("line " + std::to_string(row.line));
    const int64_t ns = std::stoll(row.cells[table.Column("nanoseconds")]);
    EXPECT_EQ(FormatDuration(nanoseconds(ns)), row.cells[table.Column("text")]);
  }
}

TEST(DurationText, UnitsAndLimits) {
  using namespace std::chrono_literals;
  EXPECT_EQ(FormatDuration(26h + 3min + 10500ms), "26h3m10.5s");
  EXPECT_EQ(FormatDuration(1h + 2min + 3500ms), "1h2m3.5s");
  EXPECT_EQ(FormatDuration(-1ns), "-1ns");
  EXPECT_EQ(FormatDuration(-1500us), "-1.5ms");
  // The two escaped bytes are the micro sign U+00B5 in UTF-8.
  EXPECT_EQ(FormatDuration(1001ns), "1.001\xc2\xb5s");
  EXPECT_EQ(FormatDuration(59s + 999999999ns), "59.999999999s");
  EXPECT_EQ(FormatDuration(nanoseconds(std::numeric_limits<int64_t>::max())), "2562047h47m16.854775807s");
  // The smallest count has no positive counterpart in int64, hence the last digit 8, not 7.
  EXPECT_EQ(FormatDuration(nanoseconds(std::numeric_limits<int64_t>::min())), "-2562047h47m16.854775808s");
}

}  // namespace
}  // namespace vorn::base
