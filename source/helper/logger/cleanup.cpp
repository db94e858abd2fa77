#include "helper/logger/cleanup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

#include "base/duration_span.hpp"
#include "base/number_text.hpp"
#include "base/recovery.hpp"
#include "helper/logger/logger.hpp"
#include "helper/logger/mod_time.hpp"
#include "platform/console.hpp"
#include "platform/folder_list.hpp"

namespace vorn::logger {
namespace {

using std::chrono::system_clock;
using platform::Colour;
using platform::PrintColour;

constexpr int kDefaultDays = 60;

bool HasLogExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot) == ".log";
}

// The time from the file's last modification to `now`; the longest span there is for a file dated
// further back than the clock counts from `now`.
std::chrono::nanoseconds Age(system_clock::time_point now, const struct stat& st) {
  std::int64_t age = 0;
  const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  if (__builtin_sub_overflow(nowNs, ModTimeNanos(st), &age)) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(age);
}

struct Walk {
  system_clock::time_point now;
  std::chrono::nanoseconds maxAge;

  void Entry(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      PrintColour(Colour::kRed, "Error walking through directory: " + base::SystemError("lstat", path, errno).Text());
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      Folder(path);
      return;
    }
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (!HasLogExtension(name)) return;
    if (Age(now, st) <= maxAge) return;
    if (::unlink(path.c_str()) == 0) {
      PrintColour(Colour::kGreen, "Deleted old log file: " + path);
    } else {
      const base::Error failure = base::SystemError("remove", path, errno);
      PrintColour(Colour::kRed, "Failed to delete file " + path + ": " + failure.Text());
    }
  }

  // An unreadable folder is reported and skipped; the rest of the walk goes on.
  void Folder(const std::string& path) {
    auto entries = platform::ListFolder(path);
    if (!entries) {
      PrintColour(Colour::kRed, "Error walking through directory: " + entries.error().Text());
      return;
    }
    for (const platform::FolderEntry& entry : *entries) Entry(path == "/" ? "/" + entry.name : path + "/" + entry.name);
  }
};

// Sleeps until the clock reaches `when`; false when stop was requested first.
bool SleepUntil(base::Clock& clock, base::Clock::time_point when, const std::stop_token& stop) {
  struct Wake {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool fired = false;
  };
  auto wake = std::make_shared<Wake>();
  const auto id = clock.Schedule(when, [wake] {
    {
      std::lock_guard lock(wake->mutex);
      wake->fired = true;
    }
    wake->cv.notify_all();
  });
  std::unique_lock lock(wake->mutex);
  wake->cv.wait(lock, stop, [&] { return wake->fired; });
  if (wake->fired) return true;
  lock.unlock();
  clock.Unschedule(id);
  return false;
}

// How long the task sleeps at most before it reads the wall clock again.
constexpr auto kWallCheck = std::chrono::minutes(1);

// Sleeps until the wall clock reaches the next local midnight; false when stop was requested first.
// The sleep runs on the monotonic clock in steps of at most kWallCheck, each ending with the wall
// clock read again, so a clock set forward past midnight ends it within a step and a clock set back
// makes it wait for midnight as the clock now shows it.
bool SleepUntilLocalMidnight(base::Clock& clock, const std::stop_token& stop) {
  system_clock::time_point midnight = NextLocalMidnight(clock.WallNow());
  for (;;) {
    // The monotonic time first: a step computed from a later wall reading ends no later than due.
    const auto mono = clock.Now();
    const auto wall = clock.WallNow();
    if (wall >= midnight) return true;
    // Set back past a midnight, the clock reaches that one first.
    midnight = std::min(midnight, NextLocalMidnight(wall));
    const auto left = std::chrono::duration_cast<base::Clock::duration>(midnight - wall);
    if (!SleepUntil(clock, mono + std::min<base::Clock::duration>(left, kWallCheck), stop)) return false;
  }
}

}  // namespace

system_clock::time_point NextLocalMidnight(system_clock::time_point now) {
  const std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  local.tm_mday += 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&local);
  return system_clock::from_time_t(midnight);
}

void ClearOldLogsAt(const std::string& folder, int days, system_clock::time_point now) {
  Walk walk{now, base::DaysSpan(days)};  // a span too long to count keeps every file
  walk.Entry(folder);
}

void ClearOldLogs(const std::string& folder, int days) { ClearOldLogsAt(folder, days, system_clock::now()); }

std::jthread StartCleanupTask(std::string folder, int days, base::Clock& clock) {
  if (days <= 0) days = kDefaultDays;
  return base::StartTask("log-cleanup", [folder = std::move(folder), days, &clock](std::stop_token stop) {
    for (;;) {
      if (!SleepUntilLocalMidnight(clock, stop)) return;
      PrintColour(Colour::kYellow,
                  "Starting scheduled log cleanup (expiration: " + base::FormatInt(days) + " days)...");
      ClearOldLogsAt(folder, days, clock.WallNow());
      PrintColour(Colour::kGreen, "Scheduled log cleanup completed");
    }
  });
}

void StartAutoCleanupLogs(const std::string& folder, int days) {
  StartCleanupTask(folder, days, base::SteadyClock::Instance()).detach();
}

}  // namespace vorn::logger
