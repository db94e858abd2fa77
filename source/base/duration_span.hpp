#pragma once
// Counts of hours and days from settings as the clocks' duration. A count beyond what the duration
// can hold (about 292 years either way) gives its largest or smallest value instead of wrapping, so
// a setting such as 999999 days, meant as "keep everything", stays the longest span there is.

#include <chrono>
#include <cstdint>

namespace vorn::base {

inline std::chrono::nanoseconds SpanOf(std::int64_t count, std::int64_t secondsEach) {
  using std::chrono::nanoseconds;
  const std::int64_t limit = nanoseconds::max().count() / (secondsEach * 1'000'000'000);
  if (count > limit) return nanoseconds::max();
  if (count < -limit) return nanoseconds::min();
  return std::chrono::seconds(count * secondsEach);
}

inline std::chrono::nanoseconds HoursSpan(std::int64_t hours) { return SpanOf(hours, 3600); }
inline std::chrono::nanoseconds DaysSpan(std::int64_t days) { return SpanOf(days, 86400); }

}  // namespace vorn::base
