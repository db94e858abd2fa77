#include "platform/folder_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::platform {
namespace {

using vorn::testing::LockWaitedFor;
using vorn::testing::TempDir;

// Two takers of one folder, as two pushes of one repository or a push and a pull: the second waits
// until the first lets go, however each took it.
TEST(FolderLock, SecondTakerWaitsUntilTheFirstLetsGo) {
  if (!std::filesystem::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see the taker waiting";
  TempDir dir;
  const std::string folder = dir.path().string();
  auto taken = FolderLock::Take(folder);
  ASSERT_TRUE(taken) << taken.error().Text();
  std::optional<FolderLock> first(std::move(*taken));

  std::atomic<bool> done{false};
  bool secondTook = false;
  std::thread second([&] {
    auto lock = FolderLock::Take(folder);
    secondTook = lock.has_value();
    done = true;
  });
  while (!done && !LockWaitedFor(dir.path())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool waited = !done;
  first.reset();
  second.join();
  EXPECT_TRUE(waited) << "the second taker got the lock while the first held it";
  EXPECT_TRUE(secondTook);
}

}  // namespace
}  // namespace vorn::platform
