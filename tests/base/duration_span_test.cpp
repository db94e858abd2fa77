/*
 * Checks that spans and time points built from large counts stop at the limits of their type
 * instead of wrapping around. Both tests put computed and expected values side by side in a table,
 * and a loop compares them and names the failing row.
 */
#include "base/duration_span.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorn::base {
namespace {

using std::chrono::nanoseconds;

TEST(DurationSpan, CountsWithinReachAreExactAndTheRestHoldAtTheLimit) {
  using namespace std::chrono_literals;
  struct Row {
    const char* name;
    nanoseconds got;
    nanoseconds want;
  };
  // A day is 86400000000000 ns, so 106751 days come to about 9.22329e18, just under the int64
  // limit of about 9.22337e18, and one day more passes it. Doubling that to 213504 days passes
  // 2^64 by some 25 minutes: a wrapped product would look like a small valid span.
  const Row rows[] = {
      {"0 days", DaysSpan(0), 0ns},
      {"7 days", DaysSpan(7), 168h},
      {"-1 day", DaysSpan(-1), -24h},
      {"106751 days, the last that fits", DaysSpan(106751), 106751 * 24h},
      {"106752 days", DaysSpan(106752), nanoseconds::max()},
      {"213504 days (wraps to minutes when multiplied)", DaysSpan(213504), nanoseconds::max()},
      {"999999 days", DaysSpan(999999), nanoseconds::max()},
      {"-999999 days", DaysSpan(-999999), nanoseconds::min()},
      {"largest count of days", DaysSpan(INT64_MAX), nanoseconds::max()},
      {"smallest count of days", DaysSpan(INT64_MIN), nanoseconds::min()},
      {"1 hour", HoursSpan(1), 1h},
      {"2562047 hours, the last that fits", HoursSpan(2562047), 2562047h},
      {"2562048 hours", HoursSpan(2562048), nanoseconds::max()},
      {"-2562048 hours", HoursSpan(-2562048), nanoseconds::min()},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.name;
}

TEST(DurationSpan, LaterStopsAtTheClocksFirstAndLastInstant) {
  using namespace std::chrono_literals;
  using time_point = std::chrono::steady_clock::time_point;
  // Lies after the clock's epoch, so that adding the longest span really passes the last instant.
  const time_point now = time_point{} + 1000h;
  struct Row {
    const char* name;
    time_point got;
    time_point want;
  };
  const Row rows[] = {
      {"an hour on", Later(now, 1h), now + 1h},
      {"an hour back", Later(now, -1h), now - 1h},
      {"nothing", Later(now, 0ns), now},
      {"up to the last instant", Later(now, time_point::max() - now), time_point::max()},
      {"beyond the last instant", Later(now, nanoseconds::max()), time_point::max()},
      {"the longest span of seconds", Later(now, SpanOf(INT64_MAX, 1)), time_point::max()},
      {"beyond the first instant", Later(time_point{} - 1h, nanoseconds::min()), time_point::min()},
      {"from the last instant", Later(time_point::max(), 1ns), time_point::max()},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.name;
}

}  // namespace
}  // namespace vorn::base
