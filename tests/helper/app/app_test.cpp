/*
 * Tests the paths of the application's folders, the home path of the program and the eight-digit
 * system bytes. The path tests check the disk as well as the returned text, since asking for a
 * path may also make its folder. They share a fixture whose SetUp puts the home folder inside a
 * temporary one; a test that needs another home calls SetHome again.
 */
#include "helper/app/app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::app {
namespace {

namespace fs = std::filesystem;
using vorn::testing::HomeEnv;
using vorn::testing::ModeOf;
using vorn::testing::ScopedEnv;
using vorn::testing::TempDir;

// A home folder in a temporary folder, with only HOME set.
class AppPaths : public ::testing::Test {
 protected:
  void SetHome(const std::string& home) {
    env_.reset();
    env_.emplace(home);
  }
  void SetUp() override { SetHome(tmp_.str()); }
  std::string Data() const { return (tmp_.path() / "APPDATA/Local/vorn").string(); }

  // Declared before env_ and so destroyed after it: the folder outlives the environment that
  // points into it.
  TempDir tmp_;
  std::optional<HomeEnv> env_;
};

TEST_F(AppPaths, MakesTheDataFolderAndItsFolders) {
  ASSERT_FALSE(fs::exists(Data()));
  // With no umask, the 0755 checked below must come from the function itself.
  const mode_t old = ::umask(0);
  auto dir = UserAppDataDir();
  ::umask(old);
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_EQ(*dir, Data());
  EXPECT_TRUE(fs::is_directory(Data()));
  EXPECT_EQ(ModeOf(Data()), 0755u);
  EXPECT_EQ(GetAccessFolderDir(), Data());

  struct Case {
    std::string path, expected;
  };
  const Case cases[] = {
      {GetRepoPath(), Data() + "/repo"},
      {GetLogsPath("host"), Data() + "/logs/host"},
      {GetLogsPath("host/boot/line1"), Data() + "/logs/host/boot/line1"},
      {GetPkgLogsPath("p1"), Data() + "/logs/pkg/p1"},
      {GetPackageDir(), Data() + "/pkg"},
      {GetPackageTempDir(), Data() + "/pkg/temp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.path, c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
  }
}

// Asking for a store path makes repo but not line1 below it. The first member of Path, here
// /anything, has no part in the result.
TEST_F(AppPaths, StorePathsLeaveTheRepositoryFolderAlone) {
  EXPECT_EQ(GetDBPath("line1"), Data() + "/repo/line1/.pd");
  EXPECT_TRUE(fs::is_directory(Data() + "/repo"));
  EXPECT_FALSE(fs::exists(Data() + "/repo/line1"));
  EXPECT_EQ((Path{"/anything", "line2"}.VornDB()), Data() + "/repo/line2/.pd");
  EXPECT_FALSE(fs::exists(Data() + "/repo/line2"));
}

TEST_F(AppPaths, UsesHomeDriveAndPathBeforeProfileAndHome) {
  TempDir other;
  ScopedEnv drive("HOMEDRIVE", other.str().c_str()), path("HOMEPATH", "/Users/ann"),
      profile("USERPROFILE", "/nowhere");
  EXPECT_EQ(GetAccessFolderDir(), other.str() + "/Users/ann/APPDATA/Local/vorn");
  EXPECT_TRUE(fs::is_directory(other.str() + "/Users/ann/APPDATA/Local/vorn"));
  EXPECT_FALSE(fs::exists(Data()));
}

TEST_F(AppPaths, UnwritableDataFolderGivesRelativeOrEmptyPaths) {
  // A file where the home folder should be: no folder can be made below it (also for root).
  const std::string blocked = (tmp_.path() / "home-file").string();
  std::ofstream(blocked) << "x";
  SetHome(blocked);
  TempDir work;
  // Goes back to the old working folder even when an ASSERT returns early, and before work,
  // declared earlier, is destroyed.
  struct Cwd {
    fs::path before = fs::current_path();
    ~Cwd() { fs::current_path(before); }
  } cwd;
  fs::current_path(work.path());

  auto dir = UserAppDataDir();
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().Text().find("home-file"), std::string::npos);
  EXPECT_EQ(GetAccessFolderDir(), "");
  EXPECT_EQ(GetPackageDir(), "");
  EXPECT_EQ(GetPackageTempDir(), "");
  // With an empty base these paths are relative and their folders are made in the working folder,
  // hence the move to a temporary one.
  EXPECT_EQ(GetLogsPath("host"), "logs/host");
  EXPECT_EQ(GetPkgLogsPath("p"), "logs/pkg/p");
  EXPECT_EQ(GetRepoPath(), "repo");
  EXPECT_EQ(GetDBPath("line1"), "repo/line1/.pd");
  EXPECT_EQ((Path{"", "x"}.VornDB()), "repo/x/.pd");
  EXPECT_TRUE(fs::is_directory(work.path() / "logs/host"));
  EXPECT_TRUE(fs::is_directory(work.path() / "repo"));
  EXPECT_FALSE(fs::exists(work.path() / "pkg"));
}

// Drops the file name and the folders named exactly source. Of two adjacent ones, one stays.
TEST(AppHome, HomePathDropsSourceFolders) {
  EXPECT_EQ(HomePathOf("/work/source/bin/vorn"), "/work/bin");
  EXPECT_EQ(HomePathOf("/work/bin/vorn"), "/work/bin");
  EXPECT_EQ(HomePathOf("/a/source/source/b/vorn"), "/a/source/b");
  EXPECT_EQ(HomePathOf("/a/source/b/source/c/vorn"), "/a/b/c");
  EXPECT_EQ(HomePathOf("/a/mysource/vorn"), "/a/mysource");
  const std::string home = GetHomePath();
  EXPECT_FALSE(home.empty());
  EXPECT_TRUE(fs::is_directory(home));
}

// Only the low 32 bits count: 1700000000123456 is 0x60A2418202240, which without its upper part
// 0x60A24 gives 18202240. Small values are padded with zeros.
TEST(AppSystemBytes, EightUpperHexDigitsOfTheLowWord) {
  EXPECT_EQ(SystemBytesOf(1'700'000'000'123'456ULL), "18202240");
  EXPECT_EQ(SystemBytesOf(0), "00000000");
  EXPECT_EQ(SystemBytesOf(0x1'FFFF'FFFFULL), "FFFFFFFF");
  EXPECT_EQ(SystemBytesOf(0xABCDEF0AULL), "ABCDEF0A");
  const std::string now = GetSystemBytes();
  ASSERT_EQ(now.size(), 8u);
  EXPECT_EQ(now.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

}  // namespace
}  // namespace vorn::app
