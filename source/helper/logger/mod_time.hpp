#pragma once
// The last modification of a file as the clocks count it.

#include <sys/stat.h>

#include <cstdint>
#include <limits>

namespace vorn::logger {

// Nanoseconds since 1970-01-01 UTC of the file's last modification. A file may carry any date: one
// before 1678 or after 2262, beyond what the count holds, gives its smallest or largest value
// instead of wrapping.
inline std::int64_t ModTimeNanos(const struct stat& st) {
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(st.st_mtim.tv_sec), std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(st.st_mtim.tv_nsec), &ns)) {
    return st.st_mtim.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return ns;
}

}  // namespace vorn::logger
