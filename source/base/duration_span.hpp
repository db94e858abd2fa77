#pragma once
// Counts of seconds, hours and days from settings as the clocks' duration. A count beyond what the
// duration can hold (about 292 years either way) gives its largest or smallest value instead of
// wrapping, so a setting such as 999999 days, meant as "keep everything", stays the longest span there
// is; `Later` moves a time on by such a span, stopping at the clock's first or last instant.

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

inline std::chrono::steady_clock::time_point Later(std::chrono::steady_clock::time_point from,
                                                   std::chrono::nanoseconds span) {
  using time_point = std::chrono::steady_clock::time_point;
  const auto step = std::chrono::duration_cast<time_point::duration>(span).count();
  time_point::rep at = 0;
  if (__builtin_add_overflow(from.time_since_epoch().count(), step, &at)) {
    return step > 0 ? time_point::max() : time_point::min();
  }
  return time_point(time_point::duration(at));
}

}  // namespace vorn::base
