/*
 * Checks that repository folders are made and found by name, that names leading out of their
 * folder are refused, and that listings and walks come in a fixed order and report errors. The
 * fixture puts the home in a fresh temporary folder, so Get, GetList and Exists work on one tree
 * below APPDATA/Local/vorn/repo. StaysInside and Walk are called directly, without that home. The
 * list and walk tests build a tree on disk, then mostly compare whole results, so order matters as
 * much as content.
 */
#include "model/repository/repository.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/repository/walk.hpp"
#include "file_helpers.hpp"
#include "model/vornerr/vornerr.hpp"
#include "temp_dir.hpp"

namespace vorn::repository {
namespace {

namespace fs = std::filesystem;
using vorn::testing::HomeEnv;
using vorn::testing::TempDir;

class Repositories : public ::testing::Test {
 protected:
  fs::path Repo() const { return tmp_.path() / "APPDATA/Local/vorn/repo"; }

  TempDir tmp_;
  // Declared after tmp_ because it is built from tmp_.path(); it is also destroyed first, while
  // the folder still exists.
  HomeEnv home_{tmp_.path()};
};

TEST_F(Repositories, GetMakesTheFolderOnAFreshDataFolder) {
  // Made under no umask at all, the folder is still not open to every user.
  const mode_t old = ::umask(0);
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  auto repo = Get("line1");
  ::umask(old);
  ASSERT_TRUE(repo.has_value()) << repo.error().Text();
  EXPECT_EQ(repo->GetRoot(), (Repo() / "line1").string());
  struct stat st {};
  ASSERT_EQ(::stat(repo->GetRoot().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0002, 0u) << "world-writable";
  // The mask 07777 drops the file type bits. The group may write here; others may only read and
  // enter.
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  // A second Get finds the same folder.
  EXPECT_EQ(Get("line1")->GetRoot(), repo->GetRoot());
}

TEST_F(Repositories, GetRefusesNamesThatLeaveTheRepoFolder) {
  // "a/../../x" goes into a, back to repo, then up to vorn, so it would make the vorn/x checked
  // below.
  for (const char* name : {"../x", "a/../../x", "/abs", "..", "a\\..\\b", ""}) {
    auto repo = Get(name);
    ASSERT_FALSE(repo.has_value()) << name;
    EXPECT_EQ(repo.error().Text(), std::string("[Repository]Not exists directory : ") + name);
    EXPECT_TRUE(repo.error().Is(vornerr::ErrNotExistsDirectory::kIdentity));
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "APPDATA/Local/vorn/x"));
  EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(Repositories, GetReportsAFolderThatCannotBeMade) {
  fs::create_directories(Repo());
  // A regular file in the place of a parent folder makes creating "file/sub" fail, even for root.
  std::ofstream(Repo() / "file") << "x";
  auto repo = Get("file/sub");
  ASSERT_FALSE(repo.has_value());
  // A failed creation names the full path, while a refused name is reported just as it was given.
  EXPECT_EQ(repo.error().Text(), "[Repository]Not exists directory : " + (Repo() / "file/sub").string());
}

TEST_F(Repositories, ListLeavesOutFoldersNamedRepo) {
  fs::create_directories(Repo() / "a/repo");
  fs::create_directories(Repo() / "b/x");
  std::ofstream(Repo() / "b/.pd") << "";
  const FolderList list = GetList();
  ASSERT_TRUE(list.status.has_value());
  // The repo root itself is not listed, nor are a/repo and the plain file b/.pd.
  const std::vector<std::string> want{(Repo() / "a").string(), (Repo() / "b").string(), (Repo() / "b/x").string()};
  EXPECT_EQ(list.folders, want);

  // Exists compares the last part of a listed path, with case, so "x" matches b/x but "A" does not
  // match a.
  EXPECT_TRUE(Exists("a"));
  EXPECT_TRUE(Exists("x"));  // deeper folders count too
  EXPECT_FALSE(Exists("repo"));
  EXPECT_FALSE(Exists("A"));
  EXPECT_FALSE(Exists(".pd"));
}

TEST_F(Repositories, ListReportsAWalkErrorWithThePartialList) {
  const vorn::testing::ScopedModesBind modesBind;
  if (!modesBind.Binding()) GTEST_SKIP() << "folder permissions cannot be made to bind here";
  fs::create_directories(Repo() / "a");
  fs::create_directories(Repo() / "b/locked/inner");
  fs::permissions(Repo() / "b/locked", fs::perms::none);
  const FolderList list = GetList();
  // Both results are taken while the folder is locked and checked only after its permissions are
  // back, so a failed check cannot leave a folder that resists removal.
  const bool exists = Exists("a");
  fs::permissions(Repo() / "b/locked", fs::perms::owner_all);
  EXPECT_FALSE(list.status.has_value());
  // The partial list does hold a, yet Exists answers false because the walk failed.
  EXPECT_FALSE(exists);
  ASSERT_FALSE(list.folders.empty());
  EXPECT_EQ(list.folders.front(), (Repo() / "a").string());
}

TEST(StaysInside, Names) {
  struct Case {
    const char* name;
    bool inside;
  };
  // A ".." part is refused even where the path would clean to something inside, as "a\..\b" would
  // to "b". Dots within a longer part are fine, and a backslash separates parts like a slash.
  for (const Case& c : {Case{"line1", true}, Case{"a/b", true}, Case{"a..b", true}, Case{"..a", true},
                        Case{"..", false}, Case{"a/..", false}, Case{"../a", false}, Case{"a\\..\\b", false},
                        Case{"/a", false}, Case{"\\a", false}, Case{"", false}}) {
    EXPECT_EQ(StaysInside(c.name), c.inside) << c.name;
  }
}

// Walk order: names in byte order, each folder before its contents (not the order of full paths).
TEST(Walk, LexicalOrderFoldersFirstLinksNotFollowed) {
  TempDir tmp;
  const fs::path r = tmp.path();
  fs::create_directories(r / "a/b");
  std::ofstream(r / "a/b/c.txt") << "";
  std::ofstream(r / "a.js") << "";
  std::ofstream(r / "B") << "";
  fs::create_symlink(r / "a", r / "link");
  fs::create_symlink("loop", r / "loop");
  std::vector<std::string> seen;
  auto s = Walk(r.string(), [&](const WalkEntry& e) -> base::Result<WalkStep> {
    // Cutting off the root leaves an empty name for the root itself, hence the bare "d:" at the
    // front; "!" would mark an entry with an error.
    std::string rel = e.path.substr(r.string().size());
    seen.push_back((e.folder ? "d:" : "f:") + rel + (e.error ? "!" : ""));
    return WalkStep::kContinue;
  });
  ASSERT_TRUE(s.has_value());
  // "B" (0x42) sorts before "a" (0x61). Full paths would put a.js before a/b, since "." (0x2e) is
  // below "/" (0x2f), but here the contents of a come first.
  const std::vector<std::string> want{"d:", "f:/B", "d:/a", "d:/a/b", "f:/a/b/c.txt", "f:/a.js", "f:/link", "f:/loop"};
  EXPECT_EQ(seen, want);
}

TEST(Walk, VisitorErrorStopsTheWalk) {
  TempDir tmp;
  std::ofstream(tmp / "a") << "";
  std::ofstream(tmp / "b") << "";
  int visits = 0;
  auto s = Walk(tmp.str(), [&](const WalkEntry& e) -> base::Result<WalkStep> {
    ++visits;
    if (e.name == "a") return base::Fail("stop");
    return WalkStep::kContinue;
  });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "stop");
  // One visit for the root and one for a; b is not reached.
  EXPECT_EQ(visits, 2);
}

TEST(Walk, MissingRootIsReportedToTheVisitor) {
  TempDir tmp;
  std::string error;
  // The error arrives inside the entry, and Walk still succeeds because the visitor chose to
  // continue.
  auto s = Walk((tmp / "missing").string(), [&](const WalkEntry& e) -> base::Result<WalkStep> {
    if (e.error) error = e.error->Text();
    return WalkStep::kContinue;
  });
  EXPECT_TRUE(s.has_value());
  EXPECT_EQ(error, "stat " + (tmp / "missing").string() + ": No such file or directory");

  // An empty root is no folder either, not the working folder.
  std::vector<std::string> seen;
  s = Walk("", [&](const WalkEntry& e) -> base::Result<WalkStep> {
    seen.push_back(e.path + (e.error ? " " + e.error->Text() : ""));
    return WalkStep::kContinue;
  });
  EXPECT_TRUE(s.has_value());
  // The entry's path is empty, so the line starts with the separating space.
  EXPECT_EQ(seen, std::vector<std::string>{" stat : No such file or directory"});
}

}  // namespace
}  // namespace vorn::repository
