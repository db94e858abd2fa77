#include "platform/folder_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::platform {
namespace {

using vorn::testing::TempDir;
using vorn::testing::WriteFile;

std::vector<std::string> Names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const FolderEntry& e : entries) names.push_back(e.name);
  return names;
}

// A folder holding a file, a folder, a link to the folder and names whose byte order differs from
// the order a person would sort them in.
class FolderListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"b.txt", "B", "a-1", "a_1", "\xc3\xa9t\xc3\xa9", ".hidden"}) WriteFile(dir / name, "x");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
  }
  const std::vector<std::string> sorted{".hidden", "B", "a-1", "a_1", "b.txt", "link", "sub", "\xc3\xa9t\xc3\xa9"};
  TempDir dir;
};

TEST_F(FolderListTest, ListsEveryEntryButTheDotsInByteOrder) {
  auto listed = ListFolder(dir.str());
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_EQ(Names(*listed), sorted);
}

// The open-folder form lists all of the folder however far an earlier listing of the same open
// folder read, and leaves the descriptor open for the caller.
TEST_F(FolderListTest, ListsAnOpenFolderAgainAndLeavesItOpen) {
  const int fd = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int round = 0; round < 2; ++round) {
    auto listed = ListFolderAt(fd, "shown");
    ASSERT_TRUE(listed) << listed.error().Text();
    EXPECT_EQ(Names(*listed), sorted) << "round " << round;
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  ::close(fd);
}

TEST_F(FolderListTest, FailuresNameTheCallAndThePath) {
  const std::string missing = (dir / "missing").string();
  auto listed = ListFolder(missing);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Text(), "open " + missing + ": No such file or directory");

  auto file = ListFolder((dir / "b.txt").string());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Text(), "open " + (dir / "b.txt").string() + ": Not a directory");

  const int fd = ::open((dir / "b.txt").string().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto notFolder = ListFolderAt(fd, "the file");
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  ::close(fd);
  ASSERT_FALSE(notFolder);
  EXPECT_EQ(notFolder.error().Text(), "open the file: Not a directory");
  EXPECT_FALSE(ListFolderAt(-1, "nothing"));
}

// Where the listing gave no type, lstat decides: a link to a folder is not a folder, and an entry
// that went away is an error naming it.
TEST_F(FolderListTest, KindOfAnEntryWithoutATypeComesFromItsOwnStatus) {
  struct Case {
    const char* name;
    unsigned char type;
    bool folder;
  };
  for (const Case& c : {Case{"sub", DT_UNKNOWN, true}, Case{"link", DT_UNKNOWN, false}, Case{"b.txt", DT_UNKNOWN, false},
                        Case{"sub", DT_DIR, true}, Case{"link", DT_LNK, false}, Case{"gone", DT_DIR, true},
                        Case{"gone", DT_REG, false}}) {
    auto folder = IsFolderEntry(dir.str(), FolderEntry{c.name, c.type});
    ASSERT_TRUE(folder) << c.name << ": " << folder.error().Text();
    EXPECT_EQ(*folder, c.folder) << c.name << " type " << int(c.type);
  }
  auto gone = IsFolderEntry(dir.str(), FolderEntry{"gone", DT_UNKNOWN});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "lstat " + (dir / "gone").string() + ": No such file or directory");
}

// The failure names the entry as the folder and the name give it, so that a walk from "." reports
// the path it shows for the entry ("./name"), not a shortened one.
TEST_F(FolderListTest, FailedStatusNamesTheEntryUnderTheFolderAsGiven) {
  const std::string name = "gone-" + std::to_string(::getpid());
  struct Case {
    std::string folder;
    std::string shown;
  };
  for (const Case& c : {Case{".", "./" + name}, Case{"/", "/" + name}, Case{dir.str(), dir.str() + "/" + name}}) {
    auto gone = IsFolderEntry(c.folder, FolderEntry{name, DT_UNKNOWN});
    ASSERT_FALSE(gone) << c.folder;
    EXPECT_EQ(gone.error().Text(), "lstat " + c.shown + ": No such file or directory");
  }
}

}  // namespace
}  // namespace vorn::platform
