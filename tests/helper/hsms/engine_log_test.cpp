/*
 * Logs through the logger that NewEquipmentLogger makes and compares the files, the folder listing
 * and the captured standard output with exact text. A manual clock and a set zone fix the stamps
 * and file names where a test compares them. The backup folder and the copy of a finished file are
 * made in the background, so tests call WaitForBackgroundJobs before they look at them. Holding
 * lines is a state of the calling thread: HoldLines and ReleaseHeldLines belong on the thread that
 * logs. One case runs in a child process because it lowers a limit of the whole process.
 */
#include "helper/hsms/engine_log.hpp"

#include <gtest/gtest.h>
#include <cstdio>
#include <climits>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "../logger/log_test_support.hpp"

namespace vorn::hsms {
namespace {

using namespace std::chrono_literals;
using testing::CaptureStdout;
using testing::FileNames;
using testing::Keys;
using testing::LocalTime;
using testing::ParseLogLines;
using testing::ReadFile;
using testing::ScopedZone;
using testing::TempDir;
using testing::Value;
using testing::WaitForBackgroundJobs;

namespace fs = std::filesystem;

TEST(EngineLog, FileLinesHoldTypedFieldsInOrderAndConsoleLinesAreTabSeparated) {
  ScopedZone zone("Asia/Seoul");
  TempDir dir;
  // The second argument is the wall time, which stamps and file names show in the zone set above:
  // 09:15:02 plus 45 ms prints as 09:15:02.045 with the offset +0900. With a period of one hour
  // the file is named for 09:00:00.
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 9, 15, 2) + 45ms);
  auto logger = NewEquipmentLogger(1h, dir.str(), &clock);
  ASSERT_TRUE(logger) << logger.error().Text();
  const base::Error cause = base::Error("reset by peer").Wrap("read");
  CaptureStdout out;
  (*logger)->Info("[RECV] S1F13 (Establish Communications Request)  ,SystemBytes=\"0000002A\"",
                  {LogField::Uint("sessionID", 65535), LogField::Bool("waitBit", true),
                   LogField::String("SystemBytes", "0000002A")});
  (*logger)->Debug("only on the console", {LogField::Int("n", -1)});
  (*logger)->Warn("timer", {LogField::Duration("T3", 90s), LogField::Duration("zero", 0s),
                            LogField::Duration("short", 1500us)});
  (*logger)->Error("[ERROR]", {LogField::Error(cause), LogField::Error("other", base::Error("x<y>&\xff"))});
  (*logger)->Info("no fields");
  const std::string printed = out.Take();
  // The backup folder is made by a background job, so the listing below would depend on timing
  // without this wait.
  WaitForBackgroundJobs();

  EXPECT_EQ(FileNames(dir.path()), (std::vector<std::string>{"backup", "hsms.20250304090000.log"}));
  EXPECT_EQ(ReadFile(dir / "hsms.20250304090000.log"),
            "{\"level\":\"info\",\"timestamp\":\"2025-03-04T09:15:02.045+0900\",\"message\":\"[RECV] S1F13 "
            "(Establish Communications Request)  ,SystemBytes=\\\"0000002A\\\"\",\"sessionID\":65535,"
            "\"waitBit\":true,\"SystemBytes\":\"0000002A\"}\n"
            "{\"level\":\"warn\",\"timestamp\":\"2025-03-04T09:15:02.045+0900\",\"message\":\"timer\","
            "\"T3\":\"1m30s\",\"zero\":\"0s\",\"short\":\"1.5ms\"}\n"
            "{\"level\":\"error\",\"timestamp\":\"2025-03-04T09:15:02.045+0900\",\"message\":\"[ERROR]\","
            "\"error\":\"read: reset by peer\",\"other\":\"x<y>&\\ufffd\"}\n"
            "{\"level\":\"info\",\"timestamp\":\"2025-03-04T09:15:02.045+0900\",\"message\":\"no fields\"}\n");
  const auto lines = ParseLogLines(dir / "hsms.20250304090000.log");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Keys(lines[0]), (std::vector<std::string>{"level", "timestamp", "message", "sessionID", "waitBit",
                                                      "SystemBytes"}));
  // After parsing, the escape is the character U+FFFD, whose UTF-8 form is the three bytes EF BF
  // BD.
  EXPECT_EQ(Value(lines[2], "other"), "x<y>&\xef\xbf\xbd");

  // The console shows the same fields as one JSON object after a third tab. An entry without
  // fields ends right after its message, with no tab left over.
  EXPECT_EQ(printed,
            "09:15:02.045\tINFO\t[RECV] S1F13 (Establish Communications Request)  ,SystemBytes=\"0000002A\"\t"
            "{\"sessionID\":65535,\"waitBit\":true,\"SystemBytes\":\"0000002A\"}\n"
            "09:15:02.045\tDEBUG\tonly on the console\t{\"n\":-1}\n"
            "09:15:02.045\tWARN\ttimer\t{\"T3\":\"1m30s\",\"zero\":\"0s\",\"short\":\"1.5ms\"}\n"
            "09:15:02.045\tERROR\t[ERROR]\t{\"error\":\"read: reset by peer\",\"other\":\"x<y>&\\ufffd\"}\n"
            "09:15:02.045\tINFO\tno fields\n");
}

TEST(EngineLog, RotatesEveryIntervalAndCopiesTheFinishedFile) {
  ScopedZone zone("UTC");
  TempDir dir;
  // With periods of 30 minutes, 09:59 belongs to the file of 09:30. Advancing one minute lands
  // exactly on 10:00:00, which already counts as the next period.
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 9, 59, 0));
  auto logger = NewEquipmentLogger(30min, dir.str(), &clock);
  ASSERT_TRUE(logger);
  (*logger)->Info("one");
  WaitForBackgroundJobs();
  EXPECT_TRUE(fs::is_directory(dir / "backup"));  // the first report only makes the folder
  EXPECT_TRUE(FileNames(dir / "backup").empty());
  // Kept before the rotation, so that the backup can be compared with what the file held when its
  // period ended.
  const std::string first = ReadFile(dir / "hsms.20250304093000.log");

  clock.Advance(1min);
  (*logger)->Info("two");
  WaitForBackgroundJobs();
  // The finished file stays in the folder: the backup is a copy, not a move.
  EXPECT_EQ(FileNames(dir.path()),
            (std::vector<std::string>{"backup", "hsms.20250304093000.log", "hsms.20250304100000.log"}));
  const auto backups = FileNames(dir / "backup");
  ASSERT_EQ(backups.size(), 1u);
  // The name of a backup is fourteen digits; the test leaves open which time they show and checks
  // just their form.
  EXPECT_TRUE(std::regex_match(backups[0], std::regex(R"(\d{14}\.log)")));
  EXPECT_EQ(ReadFile(dir / "backup" / backups[0]), first);
  EXPECT_EQ((*logger)->CurrentPath(), (dir / "hsms.20250304100000.log").string());
}

// The messages of a log file, in file order.
std::vector<std::string> MessagesIn(const fs::path& file) {
  std::vector<std::string> out;
  // A file that was not created yet counts as having no messages, so tests can ask while lines are
  // still held.
  if (!fs::exists(file)) return out;
  std::istringstream in(ReadFile(file));
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line).value("message", ""));
  return out;
}

// The messages of console lines ("time<TAB>LEVEL<TAB>message...").
std::vector<std::string> ConsoleMessages(const std::string& printed) {
  std::vector<std::string> out;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) {
    // Finds the second tab and starts after it. In "09:15:02.045<TAB>INFO<TAB>no fields" the tabs
    // are at 12 and 17, so start is 18. When no third tab follows, find gives npos, and the huge
    // count that results makes substr take the rest of the line.
    const auto start = line.find('\t', line.find('\t') + 1) + 1;
    out.push_back(line.substr(start, line.find('\t', start) - start));
  }
  return out;
}

TEST(EngineLog, HeldLinesWaitOnTheirThreadUntilReleasedOrAWarning) {
  ScopedZone zone("UTC");
  TempDir dir;
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 9, 15, 0));
  auto logger = NewEquipmentLogger(1h, dir.str(), &clock);
  ASSERT_TRUE(logger);
  const fs::path file = dir / "hsms.20250304090000.log";
  using Lines = std::vector<std::string>;
  CaptureStdout out;
  // From here on the lines of this thread wait in memory, both for the file and for the console.
  EngineLogger::HoldLines();
  (*logger)->Info("held 1");
  (*logger)->Debug("held debug");  // console only
  (*logger)->Info("held 2");
  // Another thread is not held, so its line overtakes the two that wait. Joining it first makes
  // the order certain.
  std::thread([&] { (*logger)->Info("other thread"); }).join();
  EXPECT_EQ(MessagesIn(file), (Lines{"other thread"}));
  EXPECT_EQ(ConsoleMessages(out.SoFar()), (Lines{"other thread"}));
  (*logger)->Warn("warning");  // goes out at once, with what waited before it
  // The warning flushes the held lines ahead of itself, in the order they were logged. "held
  // debug" shows up on the console alone, as it would without holding.
  EXPECT_EQ(MessagesIn(file), (Lines{"other thread", "held 1", "held 2", "warning"}));
  EXPECT_EQ(ConsoleMessages(out.SoFar()), (Lines{"other thread", "held 1", "held debug", "held 2", "warning"}));
  (*logger)->Info("held 3");
  // A flush by a warning does not end the holding: "held 3" waits again, so the counts stay at
  // four lines in the file and five on the console.
  EXPECT_EQ(MessagesIn(file).size(), 4u);
  EXPECT_EQ(ConsoleMessages(out.SoFar()).size(), 5u);
  EngineLogger::ReleaseHeldLines();
  (*logger)->Info("after");
  EXPECT_EQ(MessagesIn(file), (Lines{"other thread", "held 1", "held 2", "warning", "held 3", "after"}));
  EXPECT_EQ(ConsoleMessages(out.Take()),
            (Lines{"other thread", "held 1", "held debug", "held 2", "warning", "held 3", "after"}));
}

// The address space the process maps, in bytes.
rlim_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line reads like "VmSize:   123456 kB". The number starts after the seven characters of
    // the label; stoull skips the blanks and stops at the unit, and the factor turns kB into
    // bytes.
    if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  }
  return 0;
}

// An entry held for a field that memory runs out for fails as a whole: the lines held beside it go
// to the file whole, each on its own line. Run in a child process of its own; 0 when it held.
int HeldEntryWithoutMemory() {
  ScopedZone zone("UTC");
  TempDir dir;
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 9, 15, 0));
  auto logger = NewEquipmentLogger(1h, dir.str(), &clock);
  if (!logger) return 2;
  (*logger)->Info("before");
  // Lets the background job finish first, so that it does not allocate while the limit is low.
  WaitForBackgroundJobs();
  // The 64 MiB text is allocated before the limit falls, so that making the field's own input does
  // not fail early.
  const std::string huge(std::size_t{64} << 20, 'L');
  EngineLogger::HoldLines();
  (*logger)->Info("held");
  rlimit saved{};
  ::getrlimit(RLIMIT_AS, &saved);
  // Just the soft limit is lowered. The hard limit stays, which lets the process raise the soft
  // one again without privileges.
  rlimit lowered = saved;
  // Leaves 16 MiB above what is mapped now: small allocations still succeed, but another block of
  // 64 MiB does not fit.
  lowered.rlim_cur = AddressSpaceInUse() + (std::size_t{16} << 20);
  ::setrlimit(RLIMIT_AS, &lowered);
  bool ranOut = false;
  try {
    (*logger)->Info("[RECV] S1F1", {LogField::String("sml", huge)});
  } catch (const std::bad_alloc&) {
    ranOut = true;
  }
  ::setrlimit(RLIMIT_AS, &saved);
  (*logger)->Error("[RECOVER] std::bad_alloc");
  EngineLogger::ReleaseHeldLines();
  // The return values tell the failures apart: 2 for no logger, 3 when the allocation did not fail
  // and the case proved nothing, 4 for wrong lines in the file.
  if (!ranOut) return 3;
  std::vector<std::string> messages;
  std::istringstream in(ReadFile(dir / "hsms.20250304090000.log"));
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions gives a discarded value for a line that is not whole JSON. Such a
    // line is kept as "(torn)" with its first 60 characters, so the comparison fails and shows it.
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    messages.push_back(parsed.is_discarded() ? "(torn) " + line.substr(0, 60) : parsed.value("message", ""));
  }
  if (messages != std::vector<std::string>{"before", "held", "[RECOVER] std::bad_alloc"}) {
    for (const std::string& m : messages) std::fprintf(stderr, "line: %s\n", m.c_str());
    return 4;
  }
  return 0;
}

TEST(EngineLogDeathTest, AHeldEntryThatMemoryRunsOutForLeavesNoPartBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the case leaves";
#endif
  // The threadsafe style starts the test program anew for the child, so it does not inherit a
  // process in which other threads were running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit ends the child with the function's result and skips exit handlers and static
  // destructors. The logger and the folder are already gone by then, as they are locals of the
  // function.
  EXPECT_EXIT(std::_Exit(HeldEntryWithoutMemory()), ::testing::ExitedWithCode(0), "");
}

TEST(EngineLog, HeldConsoleLinesGoOutInWritesAPipeKeepsWhole) {
  // Standard output as a packet socket shows each write on its own.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  // Nothing reads the socket until the logging thread has ended, so the send buffer must take all
  // the output; otherwise a write would block for good.
  int big = 1 << 20;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  // Text still buffered in stdout must reach the real output before the descriptor is swapped, or
  // it would be counted among the logger's writes.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(pair[0], STDOUT_FILENO);
  ::close(pair[0]);
  TempDir dir;
  base::ManualClock clock;
  auto logger = NewEquipmentLogger(1h, dir.str(), &clock);
  ASSERT_TRUE(logger);
  std::string expected;
  std::thread([&] {
    EngineLogger::HoldLines();
    for (int i = 0; i < 200; ++i) (*logger)->Info("line " + std::to_string(i) + " " + std::string(100, 'x'));
    (*logger)->Info(std::string(5000, 'y'));  // one line longer than a pipe keeps whole
    (*logger)->Info("last");
    EngineLogger::ReleaseHeldLines();
  }).join();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string printed;
  std::vector<std::size_t> writes;
  // Larger than the longest write expected here. On a packet socket, the part of a packet that
  // does not fit the buffer is lost.
  char buf[1 << 16];
  for (ssize_t n; (n = ::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
    writes.push_back(static_cast<std::size_t>(n));
    printed.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pair[1]);
  std::vector<std::string> messages = ConsoleMessages(printed);
  ASSERT_EQ(messages.size(), 202u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(messages[i], "line " + std::to_string(i) + " " + std::string(100, 'x'));
  EXPECT_EQ(messages[201], "last");
  // The 200 short lines come to about 25 KB, so they need several writes, besides those for the
  // long line and "last".
  EXPECT_GT(writes.size(), 2u);
  // Every write ends with a whole line; only the long line passes the limit, written alone.
  std::size_t at = 0, over = 0;
  for (std::size_t n : writes) {
    const std::string_view text = std::string_view(printed).substr(at, n);
    EXPECT_EQ(text.back(), '\n');
    // A pipe takes up to PIPE_BUF bytes as one piece, so lines of several writers do not mix
    // within such a write. The line of 5000 letters cannot meet that, and it must not drag a
    // neighbour along.
    if (n > PIPE_BUF) {
      ++over;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
      EXPECT_NE(text.find(std::string(5000, 'y')), std::string_view::npos);
    }
    at += n;
  }
  EXPECT_EQ(over, 1u);
}

TEST(EngineLog, HeldLinesGoToTheFileOfTheirPeriodAndOutWhenTheThreadEnds) {
  ScopedZone zone("UTC");
  TempDir dir;
  base::ManualClock clock(base::ManualClock::time_point{} + 1h, LocalTime(2025, 3, 4, 9, 59, 59));
  auto logger = NewEquipmentLogger(1h, dir.str(), &clock);
  ASSERT_TRUE(logger);
  std::thread([&] {
    EngineLogger::HoldLines();
    (*logger)->Info("nine");
    // The clock goes from 09:59:59 to 10:00:01, past the end of the period, while "nine" is still
    // held.
    clock.Advance(2s);
    (*logger)->Info("ten");  // a new period: "nine" goes to its own file first
    EXPECT_EQ(MessagesIn(dir / "hsms.20250304090000.log"), (std::vector<std::string>{"nine"}));
    // "ten" is held itself, so the file of the new period does not exist yet.
    EXPECT_FALSE(fs::exists(dir / "hsms.20250304100000.log"));
  }).join();
  WaitForBackgroundJobs();
  // The thread never released its lines; its end wrote "ten".
  EXPECT_EQ(MessagesIn(dir / "hsms.20250304100000.log"), (std::vector<std::string>{"ten"}));
}

TEST(EngineLog, UsesTheDataFolderAndOneHourByDefault) {
  ScopedZone zone("UTC");  // periods count from the epoch: in UTC an hour's starts at minute 0
  TempDir home;
  // Must be set before the logger is made, because the default folder is derived from the home
  // directory.
  testing::HomeEnv homeEnv(home.path());
  // An interval of zero and no folder select the defaults. No clock is passed either, so the file
  // name below is checked by its form.
  auto logger = NewEquipmentLogger(0ns);
  ASSERT_TRUE(logger) << logger.error().Text();
  (*logger)->Info("x");
  WaitForBackgroundJobs();
  const auto folder = home / "APPDATA" / "Local" / "vorn" / "logs" / "hsms";
  EXPECT_EQ((*logger)->Folder(), folder.string());
  const auto names = FileNames(folder);
  ASSERT_EQ(names.size(), 2u);
  // Ten free digits for the date and hour, then 0000: the minutes and seconds of a period that
  // starts on the hour.
  EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(hsms\.\d{10}0000\.log)"))) << names[1];
}

TEST(EngineLog, SetupFailureIsAnError) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, so the log folder cannot be created.
  testing::WriteBytes(dir / "file", "");
  EXPECT_FALSE(NewEquipmentLogger(1h, (dir / "file" / "hsms").string()));
}

TEST(CopyFileToBackup, CopiesWholeContentAndIsSilentOnFailure) {
  TempDir dir;
  // An empty file name still creates the backup folder, but copies nothing.
  copyFileToBackup(dir.str(), "");
  EXPECT_TRUE(fs::is_directory(dir / "backup"));
  copyFileToBackup(dir.str(), (dir / "missing.log").string());
  // A missing source must not leave an empty backup behind.
  EXPECT_TRUE(FileNames(dir / "backup").empty());

  std::string content(300'000, 'z');
  // The length 4 is given because the text starts with a zero byte; without it the string would be
  // empty. It shows that the copy does not stop at a zero byte.
  content += std::string("\0end", 4);
  testing::WriteBytes(dir / "done.log", content);
  copyFileToBackup(dir.str(), (dir / "done.log").string());
  const auto backups = FileNames(dir / "backup");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadFile(dir / "backup" / backups[0]), content);

  testing::WriteBytes(dir / "file", "");
  copyFileToBackup((dir / "file").string(), (dir / "done.log").string());  // no folder: nothing happens
}

}  // namespace
}  // namespace vorn::hsms
