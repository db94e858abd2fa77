#pragma once
// A log file that follows the clock: the file name is a pattern with the time fields %Y %m %d %H %M
// %S, applied to the start of the current rotation period (the time truncated to a whole multiple
// of the interval counted from 1970-01-01 UTC, shown in local time; or, with localPeriods, the local
// time truncated to a whole multiple of the interval). A new file starts when that
// name changes. Each entry is one write(2) on a descriptor opened with O_APPEND, under a mutex, so
// entries of concurrent writers never interleave and other processes may append to the same file.
//
// Whenever a new file starts, one job on the shared worker pool first runs the new-file handler with
// the previous file's path (empty for the first file), then removes the files of the pattern (time
// fields as wildcards) whose last modification lies `maxAge` or more back.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace vorn::logger {

struct RotatingFileOptions {
  // Full path of the files; time fields only in the last component.
  std::string pattern;
  // Length of a rotation period; zero or less: the name is formed once, at the first entry.
  std::chrono::nanoseconds rotationInterval = std::chrono::hours(1);
  // Files of the pattern at least this old are removed at each new file; zero or less: none are.
  std::chrono::nanoseconds maxAge = std::chrono::hours(24 * 7);
  // Runs on the worker pool at each new file: (previous file or empty, new file).
  std::function<void(const std::string& previous, const std::string& current)> onNewFile;
  // Periods counted in local time instead: the local wall time is truncated to a whole multiple of
  // the interval, so a name that holds only the date changes at local midnight whatever the zone's
  // offset from UTC.
  bool localPeriods = false;
  // Time source (wall time); the process's real clock when null.
  base::Clock* clock = nullptr;
  mode_t fileMode = 0644;
};

class RotatingFile {
 public:
  // Checks the pattern, makes its folder (0755) when missing and checks that it takes new files; no
  // file is opened before the first entry.
  static base::Result<std::shared_ptr<RotatingFile>> Open(RotatingFileOptions options);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends `data` to the file of the period that holds `at` with one write(2).
  base::Status Write(std::string_view data, std::chrono::system_clock::time_point at);
  // The same at the clock's current time.
  base::Status Write(std::string_view data);

  // The clock's current wall time.
  std::chrono::system_clock::time_point WallNow() const;
  base::Clock& Clock() const { return *clock_; }
  // Path of the file in use (empty before the first entry).
  std::string CurrentPath() const;
  // The rotation period that holds `at` (0 throughout when the name is formed once); entries of one
  // period go to one file.
  std::int64_t PeriodOf(std::chrono::system_clock::time_point at) const;
  // The file name for the period that holds `at`.
  std::string NameFor(std::chrono::system_clock::time_point at) const;

 private:
  explicit RotatingFile(RotatingFileOptions options);
  base::Status StartFile(std::int64_t period, std::chrono::system_clock::time_point at);
  // Nanoseconds of the local wall time at `at` counted from 1970-01-01 (the Unix time when the
  // periods are not local).
  std::int64_t PeriodClock(std::chrono::system_clock::time_point at) const;

  RotatingFileOptions options_;
  base::Clock* clock_;
  std::string glob_;  // the pattern with each time field replaced by "*", which the purge matches
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::int64_t period_ = 0;
  std::string path_;
  // The file in use ends inside a line: the next entry starts with a line feed.
  bool torn_ = false;
  // The local offset of the last second looked up (local periods only).
  mutable std::mutex offsetMutex_;
  mutable std::int64_t offsetSecond_ = INT64_MIN;
  mutable std::int64_t offsetNanos_ = 0;
};

// The text with each "%" doubled, for use as a literal part of a pattern.
std::string EscapePatternText(std::string_view text);

// Removes each regular file in the folder of `glob` whose name matches the last component of `glob`,
// whose last modification is at `cutoff` or earlier, and that is not `keep`. Failures are silent.
void PurgeOldFiles(const std::string& glob, std::chrono::system_clock::time_point cutoff, const std::string& keep);

}  // namespace vorn::logger
