#include "helper/logger/backup_copy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "log_test_support.hpp"

namespace vorn::logger {
namespace {

using testing::FileNames;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;

// Loggers of one folder that finish their files in the same second (two processes, or two
// categories) copy them under one backup name: the later copy replaces the earlier whole, never
// with bytes of both in one file. Each round starts without a backup folder and ends with the copies
// in place under their stamps: one file, or two when the copies fell into different seconds.
TEST(BackupCopy, CopiesUnderOneNameAtOnceLeaveOneFileWhole) {
  TempDir dir;
  const std::string big(16 << 20, 'a');
  const std::string small(64 << 10, 'b');
  testing::WriteBytes(dir / "big.log", big);
  testing::WriteBytes(dir / "small.log", small);

  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(dir / "backup");
    std::atomic<int> ready{0};
    auto copy = [&](const char* name) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      CopyToBackup(dir.str(), (dir / name).string());
    };
    std::thread other([&] { copy("big.log"); });
    copy("small.log");
    other.join();
    const auto names = FileNames(dir / "backup");
    EXPECT_GE(names.size(), 1u);
    EXPECT_LE(names.size(), 2u);
    for (const std::string& name : names) {
      EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{14}\.log)"))) << name;
      const std::string copied = ReadFile(dir / "backup" / name);
      EXPECT_TRUE(copied == big || copied == small) << name << ": " << copied.size() << " bytes";
    }
  }
}

// The backup folder and the copies in it are never open to every user, whatever the umask.
TEST(BackupCopy, FolderAndCopyAreMadeForTheOwnerToWriteUnderAnyUmask) {
  TempDir dir;
  testing::WriteBytes(dir / "done.log", "line\n");
  const mode_t old = ::umask(0);
  CopyToBackup(dir.str(), (dir / "done.log").string());
  ::umask(old);
  EXPECT_EQ(ModeOf(dir / "backup"), 0755u);
  const auto copies = FileNames(dir / "backup");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadFile(dir / "backup" / copies[0]), "line\n");
  EXPECT_EQ(ModeOf(dir / "backup" / copies[0]), 0644u);
}

}  // namespace
}  // namespace vorn::logger
