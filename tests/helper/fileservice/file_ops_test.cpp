/*
 * Tests the file name helpers and the copy, move and read functions on real files. Each test that
 * touches the disk works in its own temporary folder: it writes the sources, makes the call, then
 * reads back contents and permission bits. Failures are checked by their error text or by what the
 * call left untouched.
 */
#include "helper/fileservice/file_ops.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::fileservice {
namespace {

namespace fs = std::filesystem;
using vorn::testing::ModeOf;
using vorn::testing::ReadFile;
using vorn::testing::WriteFile;

// Takes the last path component and cuts it at its first dot, not its last: /x/pkg.rel.dll gives
// pkg. A leading dot therefore leaves nothing, and a trailing slash is ignored, so dir/sub/ gives
// sub.
TEST(FileNames, GetWithoutExt) {
  const std::pair<std::string, std::string> cases[] = {
      {"/x/pkg.rel.dll", "pkg"}, {"a.b.c", "a"}, {".hidden", ""}, {"plain", "plain"},
      {"dir/sub/", "sub"},       {"", ""},       {"/", "/"},        {"a/.b.c", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(GetWithoutExt(in), want) << in;
}

// Only ASCII letters, digits, hyphen and underscore pass. The line feed in "abc\n" must be refused
// even though it comes last.
TEST(FileNames, CheckFileName) {
  for (const char* ok : {"line_1-A", "a", "Z9", "-", "_"}) EXPECT_TRUE(CheckFileName(ok)) << ok;
  for (const char* bad : {"", "a b", "a.b", "a/b", "ü", "abc\n", "a\tb"}) EXPECT_FALSE(CheckFileName(bad)) << bad;
}

TEST(FileNames, VaildDirectory) {
  testing::TempDir tmp;
  WriteFile(tmp / "f", "");
  fs::create_symlink(tmp.path(), tmp / "link");
  EXPECT_TRUE(VaildDirectory(tmp.str()));
  EXPECT_TRUE(VaildDirectory((tmp / "link").string()));
  EXPECT_FALSE(VaildDirectory((tmp / "f").string()));
  EXPECT_FALSE(VaildDirectory((tmp / "missing").string()));
}

TEST(FileCopies, CopyFileCopiesBytesButNotTheMode) {
  testing::TempDir tmp;
  // The length 14 is needed, as a string built from the literal alone would stop at the nul after
  // 5 bytes. The old target is longer, 18 bytes, so a copy that did not shorten it would leave 4
  // old bytes at the end.
  WriteFile(tmp / "a", std::string("bytes\0with nul", 14), 0600);
  WriteFile(tmp / "b", "longer old content", 0644);
  ASSERT_TRUE(CopyFile((tmp / "a").string(), (tmp / "b").string()));
  EXPECT_EQ(ReadFile(tmp / "b"), std::string("bytes\0with nul", 14));
  EXPECT_EQ(ModeOf(tmp / "b"), 0644u);

  ASSERT_TRUE(CopyFileWith((tmp / "a").string(), (tmp / "c").string(), CopyOptions{.keepMode = true}));
  EXPECT_EQ(ModeOf(tmp / "c"), 0600u);
}

TEST(FileCopies, CopyFileFailures) {
  testing::TempDir tmp;
  WriteFile(tmp / "a", "a");
  WriteFile(tmp / "outside", "outside");
  fs::create_symlink(tmp / "outside", tmp / "link");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);

  auto missing = CopyFile((tmp / "missing").string(), (tmp / "x").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + (tmp / "missing").string() + ": No such file or directory");
  // A link at the destination is not written through.
  EXPECT_FALSE(CopyFile((tmp / "a").string(), (tmp / "link").string()));
  EXPECT_EQ(ReadFile(tmp / "outside"), "outside");
  // A pipe is not read (which would wait for a writer).
  auto pipe = CopyFile((tmp / "fifo").string(), (tmp / "x").string());
  ASSERT_FALSE(pipe);
  EXPECT_THAT(pipe.error().Text(), ::testing::HasSubstr("not a regular file"));
  // Copying a file onto itself keeps it.
  EXPECT_FALSE(CopyFile((tmp / "a").string(), (tmp / "." / "a").string()));
  // The two paths differ as text but name one file. Emptying the destination before reading would
  // have lost the content.
  EXPECT_EQ(ReadFile(tmp / "a"), "a");
}

// The source is still there afterwards, so a caller that wants it gone must remove it.
TEST(FileCopies, MoveFileMakesTheFolderAndKeepsTheSource) {
  testing::TempDir tmp;
  WriteFile(tmp / "a", "a");
  // Made under no umask at all, the folders are still not open to every user.
  const mode_t old = ::umask(0);
  const base::Status moved = MoveFile((tmp / "a").string(), (tmp / "new" / "deep" / "a").string());
  ::umask(old);
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(ReadFile(tmp / "new" / "deep" / "a"), "a");
  EXPECT_EQ(ReadFile(tmp / "a"), "a");
  EXPECT_EQ(ModeOf(tmp / "new" / "deep") & 0002, 0u);
  EXPECT_EQ(ModeOf(tmp / "new"), 0755u);
  EXPECT_EQ(ModeOf(tmp / "new" / "deep"), 0755u);

  // A folder without owner write permission gets it, and nothing more.
  fs::create_directories(tmp / "ro");
  ::chmod((tmp / "ro").c_str(), 0555);
  // Only the owner's write bit is added: 0555 becomes 0755.
  ASSERT_TRUE(MoveFile((tmp / "a").string(), (tmp / "ro" / "a").string()));
  EXPECT_EQ(ModeOf(tmp / "ro"), 0755u);
}

TEST(FileCopies, CopyFileAllCopiesTheTree) {
  testing::TempDir tmp;
  WriteFile(tmp / "src" / "a.msg", "a");
  WriteFile(tmp / "src" / "grp" / "b.msg", "b");
  fs::create_directories(tmp / "src" / "empty");
  const mode_t old = ::umask(0);
  const base::Status copied = CopyFileAll((tmp / "src").string(), (tmp / "dst").string());
  ::umask(old);
  ASSERT_TRUE(copied) << copied.error().Text();
  EXPECT_EQ(ReadFile(tmp / "dst" / "a.msg"), "a");
  EXPECT_EQ(ReadFile(tmp / "dst" / "grp" / "b.msg"), "b");
  EXPECT_TRUE(fs::is_directory(tmp / "dst" / "empty"));
  // Only folders are checked here; the modes of the copied files are left open.
  for (const auto& e : fs::recursive_directory_iterator(tmp / "dst")) {
    if (e.is_directory()) {
      EXPECT_EQ(ModeOf(e.path()) & 0002, 0u) << e.path();
    }
  }
  auto missing = CopyFileAll((tmp / "none").string(), (tmp / "dst2").string());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), ::testing::HasSubstr("No such file or directory"));
}

TEST(FileReads, ReadRegularFile) {
  testing::TempDir tmp;
  // A large file shows that reading goes on to the end and does not stop after one small buffer.
  WriteFile(tmp / "a", std::string(200000, 'x'));
  auto read = ReadRegularFile((tmp / "a").string());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 200000u);
  // A folder can be opened for reading and fails only when read, so the error starts with "read",
  // where the missing file of CopyFile gives "open".
  auto folder = ReadRegularFile(tmp.str());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "read " + tmp.str() + ": Is a directory");
}

}  // namespace
}  // namespace vorn::fileservice
