#include "packagemanager/package_copy.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../helper/logger/log_test_support.hpp"
#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;
using vorn::testing::ModeOf;
using vorn::testing::ReadFile;
using vorn::testing::WriteFile;

TEST(PackageCopy, CopiesTheFilesDirectlyInsideOnly) {
  testing::TempDir tmp;
  WriteFile(tmp / "src" / "a.dll", "a", 0750);
  WriteFile(tmp / "src" / "lib" / "b.dll", "b");
  ASSERT_TRUE(CopyTo((tmp / "src").string(), (tmp / "dest" / "x").string()));
  EXPECT_EQ(ReadFile(tmp / "dest" / "x" / "a.dll"), "a");
  EXPECT_EQ(ModeOf(tmp / "dest" / "x" / "a.dll"), 0750u);
  EXPECT_FALSE(fs::exists(tmp / "dest" / "x" / "lib"));
  EXPECT_EQ(ModeOf(tmp / "dest" / "x") & 0022, 0u);
}

// The destination and its parents are made 0755 whatever the umask, never open to every user.
TEST(PackageCopy, DestinationFoldersAreMade0755UnderAnyUmask) {
  testing::TempDir tmp;
  WriteFile(tmp / "src" / "a.dll", "a");
  const mode_t old = ::umask(0);
  const auto s = CopyTo((tmp / "src").string(), (tmp / "dest" / "x").string());
  ::umask(old);
  ASSERT_TRUE(s);
  EXPECT_EQ(ModeOf(tmp / "dest"), 0755u);
  EXPECT_EQ(ModeOf(tmp / "dest" / "x"), 0755u);
}

// A package folder copied again over an earlier copy of itself: a read-only library (mode 0444, as
// files copied from Windows with the read-only attribute come) was copied read-only the first time,
// and the second copy must still replace it. Run as a user other than root, for whom the bits bind.
TEST(PackageCopy, CopiesAgainOverItsOwnReadOnlyCopies) {
  testing::TempDir tmp;
  WriteFile(tmp / "src" / "a.dll", "first", 0444);
  WriteFile(tmp / "src" / "b.dll", "first", 0644);
  fs::create_directories(tmp / "dest");
  if (::geteuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    }
    ASSERT_EQ(::chown(tmp.path().c_str(), 65534, 65534), 0);
  }
  auto copy = [&] {
    return testing::RunUnprivileged(
        [&] {
          auto s = CopyTo((tmp / "src").string(), (tmp / "dest" / "x").string());
          if (!s) std::fprintf(stderr, "%s\n", s.error().Text().c_str());
          return s ? 0 : 1;
        },
        tmp / "out", tmp / "err");
  };
  ASSERT_EQ(copy(), 0) << ReadFile(tmp / "err");
  EXPECT_EQ(ModeOf(tmp / "dest" / "x" / "a.dll"), 0444u);
  for (const char* name : {"a.dll", "b.dll"}) {
    ::chmod((tmp / "src" / name).c_str(), 0644);
    WriteFile(tmp / "src" / name, "second", 0444);
    if (::geteuid() == 0) {
      ASSERT_EQ(::lchown((tmp / "src" / name).c_str(), 65534, 65534), 0);
    }
  }
  ASSERT_EQ(copy(), 0) << ReadFile(tmp / "err");
  for (const char* name : {"a.dll", "b.dll"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(tmp / "dest" / "x" / name), "second");
    EXPECT_EQ(ModeOf(tmp / "dest" / "x" / name), 0444u);
  }
  // Copying once more with nothing changed gives the same files.
  ASSERT_EQ(copy(), 0) << ReadFile(tmp / "err");
  EXPECT_EQ(ReadFile(tmp / "dest" / "x" / "a.dll"), "second");
}

TEST(PackageCopy, Errors) {
  testing::TempDir tmp;
  auto s = CopyTo((tmp / "missing").string(), (tmp / "dest").string());
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), ::testing::StartsWith("could not read source directory: open "));

  WriteFile(tmp / "file", "");
  WriteFile(tmp / "src" / "a.dll", "a");
  s = CopyTo((tmp / "src").string(), (tmp / "file" / "dest").string());
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), ::testing::StartsWith("failed to copy file a.dll: open "));

  s = CopyTo((tmp / "src").string(), (tmp / "file").string());
  ASSERT_FALSE(s);

  // A destination that does not exist but cannot be made: a link to nowhere stands in its place.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  s = CopyTo((tmp / "src").string(), (tmp / "dangling").string());
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), ::testing::StartsWith("could not create destination directory: "));
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));

  // The files are copied in name order, so the first of several that cannot be copied is the one
  // named (the folder lists them in an order of its own).
  const std::vector<std::string> names = {"lib1.dll", "lib2.dll", "lib3.dll", "lib4.dll",
                                          "lib5.dll", "lib6.dll", "lib7.dll", "lib8.dll"};
  for (const std::string& name : names) {
    WriteFile(tmp / "many" / name, name);
    fs::create_directories(tmp / "taken" / name);
  }
  s = CopyTo((tmp / "many").string(), (tmp / "taken").string());
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), ::testing::StartsWith("failed to copy file lib1.dll: "));
}

}  // namespace
}  // namespace vorn::packagemanager
