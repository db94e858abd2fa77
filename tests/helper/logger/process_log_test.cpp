/*
 * Runs the process log inside a throwaway working folder and checks where its lines end up: in a
 * file named after the start time under logs, or on standard error when that folder cannot be
 * made. The expected log path is relative, so the working folder has to change before
 * InitProcessLog is called. The last test lets Fatal end a child process and then reads the file
 * the child left behind.
 */
#include "helper/logger/process_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "base/worker_pool.hpp"
#include "log_test_support.hpp"

namespace vorn::logger {
namespace {

using testing::CaptureStdout;
using testing::FileNames;
using testing::ReadFile;
using testing::TempDir;

// Runs the scope in another working folder.
class ScopedWorkingFolder {
 public:
  // The initializer list saves the current folder before the body leaves it; the destructor needs
  // that value to go back.
  explicit ScopedWorkingFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ProcessLog, WritesPrefixedLinesToTheStartTimeFileUnderLogs) {
  TempDir dir;
  ScopedWorkingFolder cwd(dir.path());
  CaptureStdout out;
  InitProcessLog();
  EXPECT_TRUE(FileNames(dir / "logs").empty());  // created at the first line
  // The %s has to come out unchanged, so the text is not taken as a format.
  ProcessLogLine("first %s");
  // This text brings its own newline, and the file must not gain an empty line from it.
  ProcessLogLine("second\n");
  base::WorkerPool::Shared().WaitIdle();
  const std::string printed = out.Take();

  const auto names = FileNames(dir / "logs");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{4}_\d\d_\d\d \d\d_\d\d_\d\d\.log)"))) << names[0];
  EXPECT_EQ(ProcessLogPath(), "logs/" + names[0]);
  const std::string text = ReadFile(dir / "logs" / names[0]);
  // regex_match has to cover the whole text, so a third line or a blank one fails here.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d first %s
\d{4}/\d\d/\d\d \d\d:\d\d:\d\d second
)"))) << text;
  EXPECT_EQ(printed, "[NEW][INIT_LOG_FILE]logs/" + names[0] + "\n");
}

TEST(ProcessLog, UnwritableWorkingFolderIsReportedOnceAndLinesGoToStandardError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "ro");
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  // Permission bits do not hold back root, so the body runs without those rights.
  const int code = testing::RunUnprivileged(
      [&] {
        if (::chdir((dir / "ro").c_str()) != 0) return 2;
        InitProcessLog();
        ProcessLogLine("still told");
        return 0;
      },
      dir / "out", dir / "err");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(dir / "out"), "mkdir logs: Permission denied\n");
  EXPECT_TRUE(std::regex_match(ReadFile(dir / "err"), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d still told\n)")))
      << ReadFile(dir / "err");
  EXPECT_FALSE(std::filesystem::exists(dir / "ro" / "logs"));
}

TEST(ProcessLogDeathTest, FatalWritesTheMessageAndEndsWithCodeOne) {
  TempDir dir;
  // The statement runs in a child process, so its folder change does not reach this one.
  EXPECT_EXIT(
      {
        std::filesystem::current_path(dir.path());
        InitProcessLog();
        Fatal("cannot go on");
      },
      ::testing::ExitedWithCode(1), "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] cannot go on");
  const auto names = FileNames(dir / "logs");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(ReadFile(dir / "logs" / names[0]).find(" cannot go on\n"), std::string::npos);
}

}  // namespace
}  // namespace vorn::logger
