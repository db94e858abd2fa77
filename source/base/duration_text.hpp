#pragma once
// Duration texts: "0s", "1ns", "1.5µs", "1.5ms", "1.5s", "1m30s", "1h2m3.5s", "-1.5s". Hours are the
// largest unit; fractions of a second keep up to nine digits without trailing zeros.

#include <chrono>
#include <string>

namespace vorn::base {

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace vorn::base
