#include "helper/logger/backup_copy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "log_test_support.hpp"

namespace vorn::logger {
namespace {

using testing::FileNames;
using testing::ReadFile;
using testing::TempDir;

// Loggers of one folder that finish their files in the same second (two processes, or two
// categories) copy them under one backup name: the later copy replaces the earlier whole, never
// with bytes of both in one file.
TEST(BackupCopy, CopiesUnderOneNameAtOnceLeaveOneFileWhole) {
  TempDir dir;
  const std::string big(16 << 20, 'a');
  const std::string small(64 << 10, 'b');
  testing::WriteBytes(dir / "big.log", big);
  testing::WriteBytes(dir / "small.log", small);

  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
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
    for (const std::string& name : FileNames(dir / "backup")) {
      const std::string copied = ReadFile(dir / "backup" / name);
      EXPECT_TRUE(copied == big || copied == small) << name << ": " << copied.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace vorn::logger
