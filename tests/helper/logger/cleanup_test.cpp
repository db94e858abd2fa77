/*
 * Checks the deletion of old log files, first by direct calls on prepared folders, then through
 * the background task that starts it at local midnight. Files get real modification times relative
 * to now, and a run is judged by which files are gone and by what it printed. The task tests
 * replace waiting with a manual clock: they let the task fall asleep, move the clock, and wait for
 * it to sleep again before looking at the outcome. Midnights depend on the process time zone, so
 * the zone is fixed before a local time is computed.
 */
#include "helper/logger/cleanup.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/clock.hpp"
#include "helper/logger/logger.hpp"
#include "log_test_support.hpp"

namespace vorn::logger {
namespace {

using namespace std::chrono_literals;
using testing::CaptureStdout;
using testing::kDay;
using testing::LocalTime;
using testing::ScopedZone;
using testing::SetAge;
using testing::TempDir;
using testing::WriteBytes;

namespace fs = std::filesystem;

// One file of a test folder: its path below the root, how long ago it was modified, and whether
// the clean-up must remove it.
struct AgedFile {
  std::string name;
  std::chrono::seconds age;
  bool deleted;
};

void MakeFiles(const fs::path& root, const std::vector<AgedFile>& files) {
  for (const auto& f : files) {
    WriteBytes(root / f.name, "x");
    SetAge(root / f.name, f.age);
  }
}

// Compares the folder and the printed text with the expectation. A deleted file must have its own
// line with the full path, and a kept file must have none, so a false report fails as well as a
// wrong deletion.
void ExpectDeleted(const fs::path& root, const std::vector<AgedFile>& files, const std::string& printed) {
  for (const auto& f : files) {
    EXPECT_EQ(!fs::exists(root / f.name), f.deleted) << f.name;
    const std::string line = "Deleted old log file: " + (root / f.name).string() + "\n";
    EXPECT_EQ(printed.find(line) != std::string::npos, f.deleted) << f.name << "\n" << printed;
  }
}

TEST(ClearOldLogs, DeletesOnlyLogFilesOlderThanTheExpiration) {
  TempDir root;
  // The extension is matched exactly and with its case, so a.LOG and a.log.1 stay, while a file
  // named just ".log" counts as a log. Subfolders are walked at every depth shown here. With a
  // limit of 30 days, 29 days stays and 30 days and one hour goes.
  const std::vector<AgedFile> files = {
      {"a.log", 31 * kDay, true},
      {"a.LOG", 31 * kDay, false},
      {"a.log.1", 31 * kDay, false},
      {"b.log", 29 * kDay, false},
      {"c.log", 30 * kDay + 1h, true},
      {".log", 40 * kDay, true},
      {"host/ng/fault.ng", 90 * kDay, false},
      {"host/boot/line1/backup/20240101000000.log", 90 * kDay, true},
      {"hsms/hsms.20240101000000.log", 31 * kDay, true},
      {"pkg/p/x.txt", 90 * kDay, false},
  };
  MakeFiles(root.path(), files);
  fs::create_directories(root / "old.log");  // a folder named like a log stays
  SetAge(root / "old.log", 90 * kDay);
  CaptureStdout out;
  ClearOldLogs(root.str(), 30);
  const std::string printed = out.Take();
  ExpectDeleted(root.path(), files, printed);
  EXPECT_TRUE(fs::is_directory(root / "old.log"));
}

// An expiration longer than the clock can count (a setting meant as "keep them all") keeps every file.
TEST(ClearOldLogs, VeryLongExpirationKeepsEveryFile) {
  // 106'752 days are 9'223'372'800 seconds, just past the 9'223'372'036 that signed 64-bit
  // nanoseconds can hold, while 99'999 days still fit. The values thus lie on both sides of that
  // limit.
  for (int days : {99'999, 106'752, 999'999, 1'000'000, std::numeric_limits<int>::max()}) {
    SCOPED_TRACE(days);
    TempDir root;
    const std::vector<AgedFile> files = {{"a.log", 31 * kDay, false}, {"old/b.log", 3650 * kDay, false}};
    MakeFiles(root.path(), files);
    CaptureStdout out;
    ClearOldLogs(root.str(), days);
    ExpectDeleted(root.path(), files, out.Take());
  }
}

// A log file dated ahead of now is not old, however far ahead it lies.
TEST(ClearOldLogs, KeepsFilesDatedAhead) {
  for (const std::int64_t seconds : testing::DatesAhead()) {
    SCOPED_TRACE(seconds);
    TempDir root;
    WriteBytes(root / "a.log", "x");
    testing::SetModTime(root / "a.log", seconds);
    // A skip inside the helper only returns from the helper, so the test has to leave by itself.
    if (IsSkipped()) return;
    CaptureStdout out;
    ClearOldLogs(root.str(), 30);
    ExpectDeleted(root.path(), {{"a.log", 0s, false}}, out.Take());
  }
}

TEST(ClearOldLogs, MissingFolderIsReported) {
  TempDir root;
  CaptureStdout out;
  ClearOldLogs((root / "none").string(), 30);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(out.Take().rfind("Error walking through directory: ", 0), 0u);
}

// A folder the clean-up may not read, or may read but not change, is reported with its cause; the
// other folders are still cleaned.
TEST(ClearOldLogs, FolderThatCannotBeCleanedIsReportedAndTheRestIsCleaned) {
  struct Case {
    const char* what;
    fs::perms mode;  // of folder "b"
    bool listed;     // whether b's file is read (and then fails to go)
  };
  // Removing a file changes its folder, so without write permission on the folder the file can be
  // listed but not deleted.
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  for (const Case& c : {Case{"unreadable", fs::perms::none, false}, Case{"read-only", readOnly, true}}) {
    SCOPED_TRACE(c.what);
    TempDir root;
    // When the tests run as root the child gives up its rights and becomes another user, so the
    // root and the three folders must be open to everyone. Folder "b" is restricted last, after
    // its file has been written.
    fs::permissions(root.path(), fs::perms::all);
    const std::vector<AgedFile> files = {
        {"a/old.log", 40 * kDay, true},
        {"b/kept.log", 40 * kDay, false},
        {"c/old.log", 40 * kDay, true},
    };
    MakeFiles(root.path(), files);
    for (const char* folder : {"a", "b", "c"}) fs::permissions(root / folder, fs::perms::all);
    fs::permissions(root / "b", c.mode);
    // The child's output goes to files in the folder being cleaned; their names do not end in
    // .log, so the clean-up leaves them alone.
    const int code = testing::RunUnprivileged(
        [&] {
          ClearOldLogs(root.str(), 30);
          return 0;
        },
        root / "out", root / "err");
    // Access is restored before the checks, since looking up a file in an unreadable folder would
    // make fs::exists throw.
    fs::permissions(root / "b", fs::perms::owner_all);
    EXPECT_EQ(code, 0);
    const std::string printed = testing::ReadFile(root / "out");
    ExpectDeleted(root.path(), files, printed);
    const std::string kept = (root / "b" / "kept.log").string();
    const std::string expected =
        c.listed ? "Failed to delete file " + kept + ": remove " + kept + ": Permission denied\n"
                 : "Error walking through directory: open " + (root / "b").string() + ": Permission denied\n";
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
  }
}

TEST(NextLocalMidnight, FollowsTheLocalCalendar) {
  struct Case {
    const char* zone;
    int y, mo, d, h, mi, s;
    std::chrono::seconds expected;
  };
  // Exactly at midnight the answer is the following midnight, 24 hours later, not zero. On the
  // days when New York changes its clocks a fixed 24 hours from midnight would miss: it would end
  // at 01:00 on March 10 and at 23:00 on November 2.
  const std::vector<Case> cases = {
      {"Asia/Seoul", 2025, 3, 4, 23, 59, 59, 1s},
      {"Asia/Seoul", 2025, 3, 4, 0, 0, 0, 24h},
      {"UTC", 2024, 2, 28, 12, 0, 0, 12h},
      {"America/New_York", 2025, 3, 9, 0, 0, 1, 23h - 1s},  // 23-hour day
      {"America/New_York", 2025, 11, 2, 0, 0, 0, 25h},      // 25-hour day
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    const auto now = LocalTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(NextLocalMidnight(now) - now, c.expected) << c.zone << " " << c.mo << "/" << c.d;
  }
}

TEST(CleanupTask, RunsAtLocalMidnightWithSixtyDaysForZeroOrLess) {
  ScopedZone zone("Asia/Seoul");
  for (int days : {0, -5}) {
    TempDir root;
    const std::vector<AgedFile> files = {{"old.log", 61 * kDay, true}, {"young.log", 59 * kDay, false}};
    MakeFiles(root.path(), files);
    // The manual clock starts at the real wall time, because the file ages were set against the
    // real clock.
    const auto wall = std::chrono::system_clock::now();
    const auto untilMidnight = NextLocalMidnight(wall) - wall;
    base::ManualClock clock(base::ManualClock::time_point{} + 1h, wall);
    CaptureStdout out;
    {
      auto task = StartCleanupTask(root.str(), days, clock);
      // The task must have registered its sleep before the clock moves, or it would work out its
      // waiting time from the later time.
      clock.WaitForPending(1);
      // The first step stops one millisecond short of midnight, where nothing may have been
      // deleted; the next step covers that millisecond.
      clock.Advance(std::chrono::duration_cast<base::Clock::duration>(untilMidnight) - 1ms);
      clock.WaitForSleeper();
      EXPECT_TRUE(fs::exists(root / "old.log"));
      EXPECT_EQ(clock.Pending(), 1u);
      clock.Advance(1ms);
      clock.WaitForSleeper();  // the task sleeps until the next midnight again
    }
    // The task ended with the block above, so the output is complete and no sleep should be
    // pending.
    const std::string printed = out.Take();
    ExpectDeleted(root.path(), files, printed);
    EXPECT_NE(printed.find("Starting scheduled log cleanup (expiration: 60 days)...\n"), std::string::npos);
    EXPECT_NE(printed.find("Scheduled log cleanup completed\n"), std::string::npos);
    EXPECT_EQ(clock.Pending(), 0u);  // stopping withdrew the sleep
  }
}

// Counts matches that do not overlap. The part must not be empty, since the search would then find
// the same place again without end.
std::size_t CountOf(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The clean-up follows the wall clock: set forward past midnight while the task sleeps, it runs at
// once instead of a day's sleep later; set back, it waits for midnight on the clock as set.
TEST(CleanupTask, FollowsTheWallClockSetForwardOrBack) {
  ScopedZone zone("Asia/Kolkata");
  struct Phase {
    std::chrono::system_clock::duration step;  // the wall clock set by this much
    base::Clock::duration advance;             // then this much time passes
    // Clean-ups started since the task began, not those of this phase alone.
    std::size_t runsSoFar;
  };
  struct Case {
    const char* name;
    std::vector<Phase> phases;
  };
  // Each case starts at noon.
  const std::vector<Case> cases = {
      {"set forward past midnight", {{13h, 1min, 1}, {0s, 1h, 1}}},
      {"set back two hours", {{-2h, 12h, 0}, {0s, 2h - 1s, 0}, {0s, 2s, 1}}},
      {"set back past the last midnight", {{-12h - 10min, 10min - 1s, 0}, {0s, 2s, 1}, {0s, 24h, 2}}},
  };
  // In the last case noon on March 4 is set back to 23:50:00 on March 3. The first phase ends at
  // 23:59:59 with no run, two seconds later there is one, and another 24 hours bring the second.
  // In the first case the clock jumps to 01:00 on March 5, and the missed midnight is made up for
  // within the next minute.
  for (const Case& c : cases) {
    TempDir root;
    base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2026, 3, 4, 12, 0, 0));
    CaptureStdout out;
    std::vector<std::size_t> runs;
    {
      auto task = StartCleanupTask(root.str(), 30, clock);
      clock.WaitForSleeper();
      for (const Phase& p : c.phases) {
        clock.StepWall(p.step);
        clock.Advance(p.advance);
        // The count is read only once the task sleeps again, so a clean-up set off by this phase
        // has finished printing.
        clock.WaitForSleeper();
        runs.push_back(CountOf(out.SoFar(), "Starting scheduled log cleanup"));
      }
    }
    out.Take();
    std::vector<std::size_t> expected;
    for (const Phase& p : c.phases) expected.push_back(p.runsSoFar);
    EXPECT_EQ(runs, expected) << c.name;
  }
}

}  // namespace
}  // namespace vorn::logger
