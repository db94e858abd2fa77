#include "packagemanager/package_copy.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, std::string_view content, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(p.c_str(), mode);
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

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

}

}  // namespace
}  // namespace vorn::packagemanager
