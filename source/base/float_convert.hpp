#pragma once
// Float-to-integer truncation without undefined behaviour: the value truncated toward zero, and the
// most negative value of the target type for NaN and for values outside its range (what the
// processor's own conversion gives).

#include <cmath>
#include <cstdint>
#include <limits>

namespace vorn::base {

inline int64_t TruncateToInt64(double v) {
  // The range is [-2^63, 2^63); both limits are exact doubles.
  if (!(v >= -0x1p63 && v < 0x1p63)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

inline int32_t TruncateToInt32(double v) {
  // Values in (-2^31 - 1, 2^31) truncate into range.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace vorn::base
