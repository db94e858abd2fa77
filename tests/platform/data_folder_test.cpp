/*
 * Checks path cleaning and joining, the lookup of the data folder from environment variables, the
 * program's own path, the working folder and the making of nested folders. Expected results are
 * literal strings or a second answer from the system, such as stat or /proc/self/exe. Some tests
 * change state the whole process shares: environment variables, the working folder and the umask.
 */
#include "platform/data_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace vorn::platform {
namespace {

using vorn::testing::ScopedEnv;
using vorn::testing::TempDir;

TEST(Paths, CleanJoinAndDirName) {
  struct Case {
    std::string in, clean;
  };
  // In "a/b/../../.." the first two ".." cancel b and a, and the third has nothing left to cancel,
  // so it stays. Right after the root a ".." is dropped instead, and backslashes are ordinary
  // bytes.
  const std::vector<Case> clean = {
      {"", "."},          {"/", "/"},           {"a//b/", "a/b"},        {"./a/./b", "a/b"},
      {"a/../b", "b"},    {"../a", "../a"},     {"/../a", "/a"},         {"a/b/../../..", ".."},
      {"//x///y/", "/x/y"}, {"a/b/c/..", "a/b"}, {"\\Users\\ann", "\\Users\\ann"},
  };
  for (const auto& c : clean) EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;

  EXPECT_EQ(JoinPath({"/mnt/c", "/Users/ann", "APPDATA"}), "/mnt/c/Users/ann/APPDATA");
  EXPECT_EQ(JoinPath({"", "logs", "host"}), "logs/host");
  // Joining only empty parts gives an empty string, not the "." that CleanPath makes of one.
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"a/", "", "/b/"}), "a/b");

  EXPECT_EQ(DirName("/work/bin/vorn"), "/work/bin");
  EXPECT_EQ(DirName("vorn"), ".");
  EXPECT_EQ(DirName("/vorn"), "/");
  EXPECT_EQ(DirName("a//b"), "a");
}

struct HomeEnv {
  const char* homedrive;
  const char* homepath;
  const char* userprofile;
  const char* home;
  std::string data;
};

TEST(DataFolder, ResolvesHomeInOrder) {
  // HOMEDRIVE and HOMEPATH joined win if either is non-empty, then USERPROFILE, then HOME. The
  // third row shows the drive alone beating "/p/bob"; with nothing set the result is relative.
  const std::vector<HomeEnv> cases = {
      {"/mnt/c", "/Users/ann", "/p/bob", "/home/x", "/mnt/c/Users/ann/APPDATA/Local/vorn"},
      {"", "/Users/ann", "/p/bob", "/home/x", "/Users/ann/APPDATA/Local/vorn"},
      {"/mnt/c", nullptr, "/p/bob", "/home/x", "/mnt/c/APPDATA/Local/vorn"},
      {nullptr, nullptr, "/p/bob", "/home/x", "/p/bob/APPDATA/Local/vorn"},
      {nullptr, nullptr, "", "/home/x/", "/home/x/APPDATA/Local/vorn"},
      {nullptr, nullptr, nullptr, nullptr, "APPDATA/Local/vorn"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("HOMEDRIVE", c.homedrive), b("HOMEPATH", c.homepath), p("USERPROFILE", c.userprofile),
        h("HOME", c.home), l("LOCALAPPDATA", nullptr);
    EXPECT_EQ(DataFolder(), c.data);
    // LOCALAPPDATA meets the data folder's parent when unset.
    EXPECT_EQ(JoinPath({LocalAppDataFolder(), "vorn"}), c.data);
  }
  ScopedEnv l("LOCALAPPDATA", "/elsewhere/Local");
  EXPECT_EQ(LocalAppDataFolder(), "/elsewhere/Local");
}

TEST(DataFolder, ExecutablePathIsThisProgram) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe) << exe.error().Text();
  EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
  EXPECT_EQ(exe->front(), '/');
}

// A working folder longer than a first guess of its length is told whole, and one that was removed
// is an error in the "getwd: " form the commands show.
TEST(DataFolder, WorkingFolderIsToldWholeOrFailsWhenRemoved) {
  const std::filesystem::path old = std::filesystem::current_path();
  TempDir dir;
  // The system reports the working folder with links resolved, so the temporary path must be
  // resolved too before the two are compared.
  std::filesystem::path deep = std::filesystem::canonical(dir.path());
  for (int i = 0; i < 12; ++i) deep /= std::string(40, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  auto told = WorkingFolder();
  ASSERT_EQ(::rmdir(deep.c_str()), 0);
  auto gone = WorkingFolder();
  // Go back before the outcome is asserted, since a failed ASSERT returns at once and would leave
  // later tests in a removed folder.
  ASSERT_EQ(::chdir(old.c_str()), 0);
  ASSERT_TRUE(told) << told.error().Text();
  EXPECT_EQ(*told, deep.string());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "getwd: No such file or directory");
}

TEST(MakeFolders, MakesParentsWithModeAndReportsFailures) {
  TempDir tmp;
  const std::string deep = (tmp / "a/b/c").string();
  // mkdir strips the umask's bits from the mode; under 077, for example, 0755 would become 0700.
  const mode_t old = ::umask(0);
  auto made = MakeFolders(deep, 0755);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().Text();
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(MakeFolders(deep, 0755));  // existing: success

  // A file in the way.
  const std::string file = (tmp / "f").string();
  // A failed creat gives -1, which close then rejects, so one assertion covers both calls.
  ASSERT_EQ(::close(::creat(file.c_str(), 0644)), 0);
  auto blocked = MakeFolders(file + "/x", 0755);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().Text().find(file), std::string::npos);
  EXPECT_FALSE(MakeFolders(file, 0755));
  EXPECT_FALSE(MakeFolders("", 0755));
}

TEST(MakeFolders, ConcurrentCallersBothSucceed) {
  TempDir tmp;
  const std::string path = (tmp / "x/y/z/w").string();
  std::vector<std::thread> threads;
  // Ints rather than bools, because vector<bool> packs its elements and threads setting neighbours
  // would race.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { ok[i] = MakeFolders(path, 0755).has_value(); });
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 1);
}

}  // namespace
}  // namespace vorn::platform
