#include "helper/logger/rotating_file.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/worker_pool.hpp"
#include "log_test_support.hpp"

namespace vorn::logger {
namespace {

using namespace std::chrono_literals;
using testing::FileNames;
using testing::ReadFile;
using testing::ScopedFileSizeLimit;
using testing::ScopedZone;
using testing::TempDir;

namespace fs = std::filesystem;

std::chrono::system_clock::time_point Utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

RotatingFileOptions Options(std::string pattern, std::chrono::nanoseconds interval = std::chrono::hours(1),
                            base::Clock* clock = nullptr) {
  RotatingFileOptions options;
  options.pattern = std::move(pattern);
  options.rotationInterval = interval;
  options.clock = clock;
  return options;
}

TEST(RotatingFile, NameIsThePeriodStartCountedFromTheEpochInLocalTime) {
  struct Case {
    const char* zone;
    std::chrono::nanoseconds interval;
    std::chrono::system_clock::time_point at;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Asia/Seoul", 1h, Utc(2025, 3, 4, 0, 15, 2), "hsms.20250304090000.log"},
      {"Asia/Kolkata", 1h, Utc(2025, 3, 4, 4, 10, 0), "hsms.20250304093000.log"},  // local 09:40
      {"Asia/Seoul", 24h, Utc(2025, 3, 4, 1, 0, 0), "hsms.20250304090000.log"},
      {"Asia/Seoul", 24h, Utc(2025, 3, 3, 23, 0, 0), "hsms.20250303090000.log"},  // local 08:00 on the 4th
      {"UTC", 0ns, Utc(2025, 3, 4, 9, 15, 2) + 999ms, "hsms.20250304091502.log"},
      {"UTC", 15min, Utc(2025, 3, 4, 9, 44, 59), "hsms.20250304093000.log"},
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    TempDir dir;
    auto file = RotatingFile::Open(Options(dir.str() + "/hsms.%Y%m%d%H%M%S.log", c.interval));
    ASSERT_TRUE(file) << file.error().Text();
    EXPECT_EQ(fs::path((*file)->NameFor(c.at)).filename(), c.expected) << c.zone;
  }
}

TEST(RotatingFile, RefusesUnknownFieldsAndFieldsInTheFolder) {
  ScopedZone zone("UTC");  // the day field below is of the UTC noon's date
  TempDir dir;
  for (const std::string pattern : {"/x.%Q.log", "/x.%", "/%Y/x.log", ""}) {
    EXPECT_FALSE(RotatingFile::Open(Options(pattern.empty() ? "" : dir.str() + pattern))) << pattern;
  }
  auto literal = RotatingFile::Open(Options(dir.str() + "/100%%.%d.log"));
  ASSERT_TRUE(literal);
  EXPECT_EQ(fs::path((*literal)->NameFor(Utc(2025, 3, 4, 12, 0, 0))).filename().string().substr(0, 7), "100%.04");
}

TEST(RotatingFile, SetupFailsWhenTheFolderCannotBeMade) {
  TempDir dir;
  testing::WriteBytes(dir / "file", "");
  EXPECT_FALSE(RotatingFile::Open(Options(dir.str() + "/file/x.%Y.log")));
}

TEST(RotatingFile, ReportsPreviousFileOnceForEachNewName) {
  ScopedZone zone("UTC");
  TempDir dir;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> reports;
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, Utc(2025, 3, 4, 22, 30, 0));
  auto options = Options(dir.str() + "/d.%Y%m%d.log", 1h, &clock);
  options.onNewFile = [&](const std::string& previous, const std::string& current) {
    std::lock_guard lock(mutex);
    reports.emplace_back(fs::path(previous).filename(), fs::path(current).filename());
  };
  auto file = RotatingFile::Open(std::move(options));
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->Write("a\n"));
  clock.Advance(1h);  // 23:30: new period, same name
  ASSERT_TRUE((*file)->Write("b\n"));
  clock.Advance(1h);  // next day
  ASSERT_TRUE((*file)->Write("c\n"));
  base::WorkerPool::Shared().WaitIdle();
  // Each report runs on a task of its own, so they may arrive in either order.
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{{"", "d.20250304.log"},
                                                                       {"d.20250304.log", "d.20250305.log"}}));
  EXPECT_EQ(ReadFile(dir / "d.20250304.log"), "a\nb\n");
  EXPECT_EQ(ReadFile(dir / "d.20250305.log"), "c\n");
}

// Writers take the entry's time before the lock, so an entry of the period just ended may come after
// the first entry of the new period; it goes to the file in use and starts no file of its own.
TEST(RotatingFile, LateEntryOfThePreviousPeriodStaysInTheFileInUse) {
  ScopedZone zone("UTC");
  TempDir dir;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> reports;
  auto options = Options(dir.str() + "/d.%Y%m%d.log", 1h);
  options.onNewFile = [&](const std::string& previous, const std::string& current) {
    std::lock_guard lock(mutex);
    reports.emplace_back(fs::path(previous).filename(), fs::path(current).filename());
  };
  auto file = RotatingFile::Open(std::move(options));
  ASSERT_TRUE(file);
  const auto midnight = Utc(2025, 3, 5, 0, 0, 0);
  ASSERT_TRUE((*file)->Write("a\n", midnight - 10min));
  ASSERT_TRUE((*file)->Write("b\n", midnight));
  ASSERT_TRUE((*file)->Write("late\n", midnight - 1ms));
  ASSERT_TRUE((*file)->Write("c\n", midnight + 1ms));
  base::WorkerPool::Shared().WaitIdle();
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{{"", "d.20250304.log"},
                                                                       {"d.20250304.log", "d.20250305.log"}}));
  EXPECT_EQ(ReadFile(dir / "d.20250304.log"), "a\n");
  EXPECT_EQ(ReadFile(dir / "d.20250305.log"), "b\nlate\nc\n");
  // A clock set back by more than a period goes back to the older file.
  ASSERT_TRUE((*file)->Write("d\n", midnight - 2h));
  EXPECT_EQ(fs::path((*file)->CurrentPath()).filename(), "d.20250304.log");
  base::WorkerPool::Shared().WaitIdle();
}

TEST(RotatingFile, WriteFailsWhileTheFileCannotBeOpenedAndRecovers) {
  ScopedZone zone("UTC");
  TempDir dir;
  fs::create_directory(dir / "logs");
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, Utc(2025, 3, 4, 10, 0, 0));
  auto file = RotatingFile::Open(Options((dir / "logs").string() + "/r.%Y%m%d%H.log", std::chrono::hours(1), &clock));
  ASSERT_TRUE(file);
  fs::remove_all(dir / "logs");
  EXPECT_FALSE((*file)->Write("lost\n"));
  fs::create_directory(dir / "logs");
  EXPECT_TRUE((*file)->Write("kept\n"));
  EXPECT_EQ(ReadFile(dir / "logs" / "r.2025030410.log"), "kept\n");
}

// A file that ends inside a line (a write cut short by a full disk, or an earlier run that ended while
// writing) gets the next entry on a line of its own instead of joined to the torn one.
TEST(RotatingFile, EntryAfterATornLineStartsOnALineOfItsOwn) {
  ScopedZone zone("UTC");
  struct Case {
    const char* name;
    std::string existing;  // the file before the writer starts
    bool tearInProcess;    // the first entry of the writer is cut short
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"earlier run ended inside a line", "{\"a\":1}\n{\"b\"", false, "{\"a\":1}\n{\"b\"\nnext\nlast\n"},
      {"earlier run ended with a whole line", "{\"a\":1}\n", false, "{\"a\":1}\nnext\nlast\n"},
      {"write cut short", "", true, "whole\ncut\nnext\nlast\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    base::ManualClock clock(base::ManualClock::time_point{} + 1h, Utc(2025, 3, 4, 10, 0, 0));
    const auto path = dir / "t.20250304.log";
    if (!c.existing.empty()) testing::WriteBytes(path, c.existing);
    auto file = RotatingFile::Open(Options(dir.str() + "/t.%Y%m%d.log", 1h, &clock));
    ASSERT_TRUE(file) << c.name;
    if (c.tearInProcess) {
      ASSERT_TRUE((*file)->Write("whole\n")) << c.name;
      ScopedFileSizeLimit limit(static_cast<rlim_t>(std::filesystem::file_size(path)) + 3);
      EXPECT_FALSE((*file)->Write("cut short\n")) << c.name;
    }
    ASSERT_TRUE((*file)->Write("next\n")) << c.name;
    ASSERT_TRUE((*file)->Write("last\n")) << c.name;
    EXPECT_EQ(ReadFile(path), c.expected) << c.name;
  }
  base::WorkerPool::Shared().WaitIdle();
}

TEST(RotatingFile, AnAgeOfZeroOrLessPurgesNothing) {
  // A retention of 0 or less days in the settings keeps every file.
  for (const std::chrono::nanoseconds age : {std::chrono::nanoseconds(0), -std::chrono::nanoseconds(1h)}) {
    SCOPED_TRACE(age.count());
    TempDir dir;
    testing::WriteBytes(dir / "hsms.old.log", "x\n");
    testing::SetAge(dir / "hsms.old.log", 30 * testing::kDay);
    RotatingFileOptions options = Options(dir.str() + "/hsms.%Y%m%d%H.log");
    options.maxAge = age;
    auto file = RotatingFile::Open(std::move(options));
    ASSERT_TRUE(file) << file.error().Text();
    ASSERT_TRUE((*file)->Write("entry\n"));
    base::WorkerPool::Shared().WaitIdle();
    EXPECT_TRUE(fs::exists(dir / "hsms.old.log"));
  }
}

TEST(RotatingFile, PurgeTakesTheTextOfThePatternLiterally) {
  // An extension from the settings with characters that a file-name match would take as wildcards
  // ("?", "*", "[") purges only files of that very extension.
  TempDir dir;
  for (const char* name : {"hsms.1.lo?", "hsms.1.log", "hsms.1.lo[g]", "hsms.1.lo*"}) {
    testing::WriteBytes(dir / name, "x\n");
    testing::SetAge(dir / name, 30 * testing::kDay);
  }
  RotatingFileOptions options = Options(dir.str() + "/hsms.%Y%m%d%H.lo?");
  options.maxAge = 7 * testing::kDay;
  auto file = RotatingFile::Open(std::move(options));
  ASSERT_TRUE(file) << file.error().Text();
  ASSERT_TRUE((*file)->Write("entry\n"));
  base::WorkerPool::Shared().WaitIdle();
  const std::string current = fs::path((*file)->CurrentPath()).filename();
  auto names = FileNames(dir.path());
  std::erase(names, current);
  EXPECT_EQ(names, (std::vector<std::string>{"hsms.1.lo*", "hsms.1.lo[g]", "hsms.1.log"}));
}

TEST(PurgeOldFiles, RemovesOldRegularFilesOfThePatternOnly) {
  TempDir dir;
  for (const char* name : {"hsms.1.log", "hsms.2.log", "hsms.3.log", "other.1.log", "hsms.4.txt"}) {
    testing::WriteBytes(dir / name, "x");
    testing::SetAge(dir / name, 10 * testing::kDay);
  }
  testing::SetAge(dir / "hsms.2.log", 6 * testing::kDay);
  fs::create_symlink(dir / "other.1.log", dir / "hsms.link.log");
  PurgeOldFiles(dir.str() + "/hsms.*.log", std::chrono::system_clock::now() - 7 * testing::kDay,
                (dir / "hsms.3.log").string());
  EXPECT_EQ(FileNames(dir.path()),
            (std::vector<std::string>{"hsms.2.log", "hsms.3.log", "hsms.4.txt", "hsms.link.log", "other.1.log"}));
}

// A file of the pattern dated ahead of now is not old, however far ahead it lies.
TEST(PurgeOldFiles, KeepsFilesDatedAhead) {
  for (const std::int64_t seconds : testing::DatesAhead()) {
    SCOPED_TRACE(seconds);
    TempDir dir;
    testing::WriteBytes(dir / "hsms.1.log", "x");
    testing::SetModTime(dir / "hsms.1.log", seconds);
    if (IsSkipped()) return;
    PurgeOldFiles(dir.str() + "/hsms.*.log", std::chrono::system_clock::now() - 7 * testing::kDay, "");
    EXPECT_TRUE(fs::exists(dir / "hsms.1.log"));
  }
}

}  // namespace
}  // namespace vorn::logger
