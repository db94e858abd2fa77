/*
 * Checks that conversion to integers cuts toward zero and that NaN, infinities and values out of
 * range give the smallest integer.
 */
#include "base/float_convert.hpp"

#include <gtest/gtest.h>

namespace vorn::base {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FloatConvert, Int64) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // -0x1p63 is in range and equals the minimum itself. The literal 9007199254740993 is 2^53 + 1,
  // which a double cannot hold, so it is already 9007199254740992 before the conversion.
  struct Case {
    double v;
    int64_t want;
  } cases[] = {{0, 0},         {-0.0, 0},   {1.9, 1},     {-1.9, -1},          {0x1p62, int64_t{1} << 62},
               {-0x1p63, kMin}, {0x1p63, kMin}, {1e300, kMin}, {-1e300, kMin}, {kInf, kMin},
               {-kInf, kMin},  {kNaN, kMin}, {9007199254740993.0, 9007199254740992}};
  for (const auto& c : cases) EXPECT_EQ(TruncateToInt64(c.v), c.want) << c.v;
}

TEST(FloatConvert, Int32) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Range counts after the cut: 2147483647.9 still fits.
  struct Case {
    double v;
    int32_t want;
  } cases[] = {{258.7, 258},        {-1, -1},          {2147483647.9, 2147483647}, {2147483648.0, kMin},
               {-2147483648.9, kMin}, {-2147483649.0, kMin}, {kNaN, kMin},             {-kInf, kMin}};
  for (const auto& c : cases) EXPECT_EQ(TruncateToInt32(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace vorn::base
