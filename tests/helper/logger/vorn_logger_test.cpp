/*
 * Drives the JSON logger from creation to the files on disk. Most tests fix the time zone and a
 * manual clock, log a few entries, wait for the background jobs and then compare the folder and
 * file contents. The wait matters because copying the previous file and purging old ones may still
 * be running when a log call returns. Other tests take away the right to write, or limit the file
 * size, and check that entries move to standard error while the console gets the reason.
 */
#include "helper/logger/vorn_logger.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/clock.hpp"
#include "capture_output.hpp"
#include "file_helpers.hpp"
#include "helper/logger/json_line.hpp"
#include "helper/logger/rotating_file.hpp"
#include "log_test_support.hpp"

namespace vorn::logger {
namespace {

using namespace std::chrono_literals;
using testing::CaptureStdout;
using testing::FileNames;
using testing::Keys;
using testing::LocalTime;
using testing::ModeOf;
using testing::ParseLogLines;
using testing::ReadFile;
using testing::ScopedZone;
using testing::TempDir;
using testing::Value;
using testing::WaitForBackgroundJobs;

TEST(VornLogger, NewMakesFoldersAndWritesStartEntryToDailyFile) {
  ScopedZone zone("Asia/Seoul");
  TempDir root;
  // With the wall time held still, the entries below share one stamp and the file can be compared
  // as a whole.
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 9, 15, 2) + 123ms);
  auto logger = New(1h, "boot", root.str(), {"boot", "line1"}, &clock);
  ASSERT_NE(logger, nullptr);
  const auto folder = root.path() / "boot" / "line1";
  // This name carries the start time to the second, yet the entries go to the daily file listed
  // below.
  EXPECT_EQ(logger->GetLogFileFullName(), (folder / "boot2025_03_04 09_15_02.log").string());

  logger->Info("with fields", std::initializer_list<Field>{{"name", std::string_view("a\"b")}, {"count", -7}});
  logger->Warn("careful");
  logger->Error("broken");
  WaitForBackgroundJobs();
  EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"backup", "boot.20250304.log"}));
  EXPECT_TRUE(FileNames(folder / "backup").empty());  // the first file has nothing to copy

  const std::string text = ReadFile(folder / "boot.20250304.log");
  // The exact text fixes the order of the keys and the escaping of the quote, which parsing alone
  // would not show.
  EXPECT_EQ(text,
            "{\"level\":\"info\",\"timestamp\":\"2025-03-04T09:15:02.123+0900\",\"message\":\"start logging\"}\n"
            "{\"level\":\"info\",\"timestamp\":\"2025-03-04T09:15:02.123+0900\",\"message\":\"with fields\","
            "\"name\":\"a\\\"b\",\"count\":-7}\n"
            "{\"level\":\"warn\",\"timestamp\":\"2025-03-04T09:15:02.123+0900\",\"message\":\"careful\"}\n"
            "{\"level\":\"error\",\"timestamp\":\"2025-03-04T09:15:02.123+0900\",\"message\":\"broken\"}\n");
  const auto lines = ParseLogLines(folder / "boot.20250304.log");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Keys(lines[1]), (std::vector<std::string>{"level", "timestamp", "message", "name", "count"}));
  EXPECT_EQ(Value(lines[1], "count"), -7);
}

// The log folders are never open to every user, whatever the umask.
TEST(VornLogger, NewMakesItsFoldersForTheOwnerToWriteUnderAnyUmask) {
  TempDir tmp;
  // The root does not exist yet, so New has to make it too and its mode can be checked with the
  // others.
  const auto root = tmp.path() / "logs";
  // A umask of 0 removes no bits, so the modes seen later are the ones the code asked for. It
  // holds for the whole process and is put back before the first assertion can leave the test.
  const mode_t old = ::umask(0);
  auto logger = New(1h, "boot", root.string(), {"boot", "line1"});
  ::umask(old);
  ASSERT_NE(logger, nullptr);
  for (const auto& folder : {root, root / "boot", root / "boot" / "line1"}) {
    EXPECT_EQ(ModeOf(folder), 0755u) << folder;
  }
}

TEST(VornLogger, TimestampUsesZForUtc) {
  ScopedZone zone("UTC");
  TempDir root;
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 12, 31, 23, 59, 59) + 7ms);
  // With no folder names the file lies directly in the root.
  auto logger = New(1h, "runtime", root.str(), {}, &clock);
  ASSERT_NE(logger, nullptr);
  WaitForBackgroundJobs();
  EXPECT_EQ(ReadFile(root / "runtime.20251231.log"),
            "{\"level\":\"info\",\"timestamp\":\"2025-12-31T23:59:59.007Z\",\"message\":\"start logging\"}\n");
}

// The timestamp text is kept for the second it shows; a zone changed within that second still
// gives the new zone's time and offset.
TEST(VornLogger, TimestampFollowsAZoneChangedWithinTheSecond) {
  const auto at = std::chrono::system_clock::from_time_t(1741047302) + 123ms;  // 2025-03-04 00:15:02 UTC
  // All rows use the same instant, so text kept by the second alone would repeat the first zone's
  // answer. The last row goes back to UTC to check the return as well.
  const struct {
    const char* zone;
    const char* want;
  } cases[] = {
      {"UTC", "2025-03-04T00:15:02.123Z"},
      {"Asia/Seoul", "2025-03-04T09:15:02.123+0900"},
      {"Asia/Kolkata", "2025-03-04T05:45:02.123+0530"},
      {"UTC", "2025-03-04T00:15:02.123Z"},
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(LogTimestamp(at), c.want) << c.zone;
  }
}

TEST(VornLogger, NewLocalDayStartsNewFileAndCopiesThePreviousOne) {
  ScopedZone zone("Asia/Seoul");
  TempDir root;
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 22, 0, 0));
  auto logger = New(1h, "boot", root.str(), {"boot", "line1"}, &clock);
  ASSERT_NE(logger, nullptr);
  const auto folder = root.path() / "boot" / "line1";
  clock.Advance(1h + 59min + 59s);  // 23:59:59, new hour, same name: same file, no copy
  logger->Info("late");
  WaitForBackgroundJobs();
  EXPECT_TRUE(FileNames(folder / "backup").empty());
  // Read before the day changes, so that the backup can be compared with what the file held at
  // that moment.
  const std::string firstDay = ReadFile(folder / "boot.20250304.log");

  clock.Advance(1s);  // local midnight
  logger->Info("early");
  WaitForBackgroundJobs();
  EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"backup", "boot.20250304.log", "boot.20250305.log"}));
  const auto backups = FileNames(folder / "backup");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(std::regex_match(backups[0], std::regex(R"(\d{14}\.log)"))) << backups[0];
  EXPECT_EQ(ReadFile(folder / "backup" / backups[0]), firstDay);
  EXPECT_NE(firstDay.find("\"late\""), std::string::npos);
  // Only "early" is in the new file; the start entry is not repeated when the day changes.
  EXPECT_EQ(ParseLogLines(folder / "boot.20250305.log").size(), 1u);
}

// Hourly periods counted from the epoch miss local midnight in such zones. In Kolkata, at +05:30,
// midnight is 18:30 UTC, so the period that began at 18:00 UTC runs from 23:30 to 00:30 local time
// and would keep the old day's name for half an hour. The file must change at 00:00 all the same.
// Seoul, with a whole-hour offset, is the plain case.
TEST(VornLogger, DailyFileChangesAtLocalMidnightInZonesWithPartHourOffsets) {
  struct Case {
    const char* zone;
  };
  for (const Case& c : {Case{"Asia/Kolkata"}, Case{"Asia/Kathmandu"}, Case{"America/St_Johns"},
                        Case{"Australia/Adelaide"}, Case{"Asia/Seoul"}}) {
    ScopedZone zone(c.zone);
    TempDir root;
    base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 23, 0, 0));
    auto logger = New(1h, "boot", root.str(), {}, &clock);
    ASSERT_NE(logger, nullptr);
    clock.Advance(59min + 59s);  // 23:59:59
    logger->Info("late");
    clock.Advance(1s);  // local midnight
    logger->Info("midnight");
    // This step passes 00:30, where an hourly period counted from the epoch would begin in a
    // half-hour zone, and the entry must still join the midnight one.
    clock.Advance(59min);  // 00:59:00
    logger->Info("early");
    WaitForBackgroundJobs();
    const auto first = ParseLogLines(root / "boot.20250304.log");
    const auto second = ParseLogLines(root / "boot.20250305.log");
    // The start entry comes first, so "late" has index 1.
    ASSERT_EQ(first.size(), 2u) << c.zone;
    EXPECT_EQ(Value(first[1], "message"), "late") << c.zone;
    ASSERT_EQ(second.size(), 2u) << c.zone;
    EXPECT_EQ(Value(second[0], "message"), "midnight") << c.zone;
    EXPECT_EQ(Value(second[1], "message"), "early") << c.zone;
  }
}

TEST(VornLogger, LaterRunOnTheSameDayAppends) {
  ScopedZone zone("Asia/Seoul");
  TempDir root;
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 8, 0, 0));
  // The returned pointer is not kept, so the second call stands for a later run that finds the
  // first one's file.
  ASSERT_NE(New(1h, "boot", root.str(), {}, &clock), nullptr);
  clock.Advance(3h);
  ASSERT_NE(New(1h, "boot", root.str(), {}, &clock), nullptr);
  WaitForBackgroundJobs();
  const auto lines = ParseLogLines(root / "boot.20250304.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Value(lines[1], "timestamp"), "2025-03-04T11:00:00.000+0900");
}

TEST(VornLogger, PurgesOldFilesOfItsCategoryWhenStartingAFile) {
  TempDir root;
  const auto write = [&](const std::string& name, std::chrono::seconds age) {
    testing::WriteBytes(root / name, "x\n");
    testing::SetAge(root / name, age);
  };
  write("boot.20240101.log", 8 * testing::kDay);
  write("boot.old.name.log", 7 * testing::kDay + 1h);
  write("boot.20240102.log", 6 * testing::kDay);
  write("boot.20240103.LOG", 30 * testing::kDay);
  write("runtime.20240101.log", 30 * testing::kDay);
  write("boot.log", 30 * testing::kDay);
  auto logger = New(1h, "boot", root.str(), {});
  ASSERT_NE(logger, nullptr);
  WaitForBackgroundJobs();
  // This test uses the real clock, so the name of the new file depends on the day and is taken
  // from the logger to be left out of the comparison.
  const std::string current = std::filesystem::path(logger->Logger().File()->CurrentPath()).filename();
  auto names = FileNames(root.path());
  std::erase_if(names, [&](const std::string& n) { return n == "backup" || n == current; });
  EXPECT_EQ(names, (std::vector<std::string>{"boot.20240102.log", "boot.20240103.LOG", "boot.log",
                                             "runtime.20240101.log"}));
}

TEST(VornLogger, NewReturnsNoneWhenAFolderCannotBeMade) {
  TempDir root;
  // A regular file stands where a folder is needed, first as the root itself and then as a parent
  // below it.
  testing::WriteBytes(root / "file", "");
  EXPECT_EQ(New(1h, "boot", (root / "file").string(), {}), nullptr);
  EXPECT_EQ(New(1h, "boot", root.str(), {"file", "x"}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(root / "file" / "x"));
}

TEST(VornLogger, UnwritableFolderPrintsErrorAndKeepsEntriesOnStandardError) {
  TempDir root;
  std::filesystem::permissions(root.path(), std::filesystem::perms::all);
  std::filesystem::create_directory(root / "ro");
  // The folder exists but has no write bit, so New still returns a logger and the failure comes
  // when the log file is opened.
  std::filesystem::permissions(root / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  const int code = testing::RunUnprivileged(
      [&] {
        auto logger = New(1h, "boot", root.str(), {"ro"});
        // The code 2 tells a missing logger apart from a finished run.
        if (!logger) return 2;
        logger->Info("still here");
        return 0;
      },
      root / "out", root / "err");
  EXPECT_EQ(code, 0);
  const std::string printed = ReadFile(root / "out");
  const std::string err = ReadFile(root / "err");
  EXPECT_NE(printed.find("Permission denied"), std::string::npos) << printed;
  // The start entry is written inside New, so the way to standard error must already work there.
  EXPECT_NE(err.find("\"message\":\"start logging\""), std::string::npos) << err;
  EXPECT_NE(err.find("\"message\":\"still here\""), std::string::npos) << err;
  EXPECT_TRUE(FileNames(root / "ro").empty());
}

// A file that cannot be written is reported on the console once while it keeps failing (the entries
// go to standard error), and once more when it fails again after a write that worked.
TEST(VornLogger, WriteFailureIsReportedOncePerRunOfFailures) {
  ScopedZone zone("UTC");
  TempDir root;
  // The size limit that makes the log file fail is the file's size; an earlier entry of 64 KiB puts
  // it far above the captured console outputs, which it binds as well.
  const auto file = root / "boot.20250304.log";
  testing::WriteBytes(file, "{\"message\":\"earlier\",\"pad\":\"" + std::string(64 * 1024, 'x') + "\"}\n");
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 8, 0, 0));
  // NewLogger writes no start entry, so the file ends with just three lines: the earlier one and
  // the two that succeed.
  auto logger = NewLogger("boot", root.str(), 1h, &clock);
  ASSERT_TRUE(logger.has_value());
  const auto& json = **logger;
  CaptureStdout out;
  const auto failTwice = [&](const char* first, const char* second) {
    // The size is read again on each call because "written again" has made the file longer. With
    // the limit at the present size not even part of an entry fits, and the limit ends with the
    // lambda, so the next write works.
    testing::ScopedFileSizeLimit limit(std::filesystem::file_size(file));
    json.Info(first);
    json.Info(second);
  };
  const std::string err = testing::CaptureErrorOutput([&] {
    json.Info("written");
    failTwice("lost 1", "lost 2");
    json.Info("written again");
    failTwice("lost 3", "lost 4");
  });
  WaitForBackgroundJobs();
  const std::string printed = out.Take();

  const std::string report = "write " + file.string() + ": File too large\n";
  // Four entries are lost in two runs of failures, which gives two reports; the successful write
  // between the runs makes the second one due.
  EXPECT_EQ(printed, report + report);
  for (const char* lost : {"lost 1", "lost 2", "lost 3", "lost 4"}) {
    EXPECT_NE(err.find(std::string("\"message\":\"") + lost + "\""), std::string::npos) << lost;
  }
  const auto lines = ParseLogLines(file);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Value(lines[1], "message"), "written");
  EXPECT_EQ(Value(lines[2], "message"), "written again");
}

// Taken as a pattern, %d would become the day and give a04[1]* on this date, and [1]* would act as
// a wildcard. The file name must keep the characters as given.
TEST(VornLogger, CategoryWithPatternCharactersIsTakenLiterally) {
  ScopedZone zone("UTC");
  TempDir root;
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 8, 0, 0));
  ASSERT_NE(New(1h, "a%d[1]*", root.str(), {}, &clock), nullptr);
  WaitForBackgroundJobs();
  EXPECT_EQ(ParseLogLines(root / "a%d[1]*.20250304.log").size(), 1u);
}

}  // namespace
}  // namespace vorn::logger
