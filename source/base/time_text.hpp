#pragma once
// A point in time with the zone it is shown in, and its text forms.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::base {

struct Time {
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
  int offsetSeconds = 0;  // east of UTC
  std::string zoneName;   // abbreviation such as "UTC", "KST"; empty shows the numeric offset
};

// The current time in the system's local zone (offset and abbreviation from the C library).
Time Now();
// The reading of the process's monotonic clock: time since the process started.
std::chrono::nanoseconds MonotonicSinceStart();

Time FromUnixNano(int64_t ns, int offsetSeconds, std::string zone);
int64_t UnixNano(const Time& t);
// The same instant shown in UTC (offset 0, zone "UTC").
Time ToUtc(const Time& t);
// The same instant shown in the system's local zone.
Time ToLocal(const Time& t);

// "2024-03-05 07:08:09.12 +0900 KST": fraction up to nanoseconds without trailing zeros (none when
// zero), numeric offset, zone name (the numeric offset again when the name is empty).
std::string FormatTimeString(const Time& t);
// The same followed by " m=+12.345678901" (the monotonic reading, nine decimals).
std::string FormatTimeStringMonotonic(const Time& t, std::chrono::nanoseconds monotonic);
// "2024-03-05T07:08:09+09:00", "Z" for offset zero.
std::string FormatRFC3339(const Time& t);
// As FormatRFC3339 with the fraction of the second, trailing zeros dropped.
std::string FormatRFC3339Nano(const Time& t);
// "2024-03-05T07:08:09.120+0900": milliseconds and a numeric offset, "Z" for offset zero.
std::string FormatLogTimestamp(const Time& t);
// "2024-03-05 07:08:09"
std::string FormatDateTime(const Time& t);
// "20240305070809"
std::string FormatCompact(const Time& t);

// Reads an RFC 3339 stamp: date, "T", time, an optional fraction of the second (digits past the
// ninth are read and dropped), then "Z" or a numeric offset. "Z" gives zone "UTC"; a numeric offset
// takes the local zone's name when the local zone has that offset at that instant, else an empty name.
Result<Time> ParseRFC3339(std::string_view text);

}  // namespace vorn::base
