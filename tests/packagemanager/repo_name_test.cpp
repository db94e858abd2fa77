/*
 * Checks how GetRepoName finds a repository below a root folder: by a marker file ending in
 * .vorn.md that lies beside app/boot.js. Each test builds a small tree in a temporary folder and
 * runs the search through Look, which keeps both the result and the printed lines. Finding nothing
 * is a success with empty fields, while finding two repositories is an error.
 */
#include "packagemanager/repo_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "push_test_support.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;
using testing::CaptureOutput;
using testing::TempDir;
using testing::WriteBytes;

struct Found {
  base::Result<RepoLocation> result;
  std::string printed;
};

Found Look(const fs::path& root) {
  // The empty location is a placeholder, as the result is assigned inside the captured call.
  Found f{RepoLocation{}, {}};
  f.printed = CaptureOutput([&] { f.result = GetRepoName(root.string()); });
  return f;
}

TEST(RepoName, MarkersBesideAppBootJs) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below the root
    std::string folder;              // below the root; "" for none found
    std::string name;
  };
  // The marker must be a file with the ending in exact letter case, whereas app/boot.js need only
  // exist and may even be a folder. The name stops at the first dot, so a.b.vorn.md gives "a", not
  // "a.b".
  const Case cases[] = {
      {"one project", {"proj/line1.vorn.md", "proj/app/boot.js"}, "proj", "line1"},
      {"name cut at the first dot", {"p/a.b.vorn.md", "p/app/boot.js"}, "p", "a"},
      {"marker without app/boot.js", {"proj/line1.vorn.md", "proj/boot.js"}, "", ""},
      {"boot.js in a folder of its own", {"proj/line1.vorn.md", "proj/app/boot.js/x"}, "proj", "line1"},
      {"ending with other letter case", {"proj/line1.VORN.md", "proj/app/boot.js"}, "", ""},
      {"a folder named like a marker", {"proj/line1.vorn.md/x", "proj/app/boot.js"}, "", ""},
      {"nested deeper", {"a/b/c/deep.vorn.md", "a/b/c/app/boot.js", "a/other.txt"}, "a/b/c", "deep"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    for (const std::string& f : c.files) WriteBytes(tmp / f, "");
    const Found f = Look(tmp.path());
    ASSERT_TRUE(f.result.has_value()) << c.what << ": " << f.result.error().Text();
    if (c.folder.empty()) {
      EXPECT_EQ(f.result->folder, "") << c.what;
      EXPECT_EQ(f.result->name, "") << c.what;
      EXPECT_EQ(f.printed, "") << c.what;
      continue;
    }
    const std::string folder = (tmp / c.folder).string();
    EXPECT_EQ(f.result->folder, folder) << c.what;
    EXPECT_EQ(f.result->name, c.name) << c.what;
    EXPECT_EQ(f.printed, "repo found : " + c.name + " (" + folder + ")\n") << c.what;
  }
}

TEST(RepoName, MarkerOfEightCharactersCountsWithAnEmptyName) {
  TempDir tmp;
  // The whole file name is the ending, so nothing is left for the name and the printed line has
  // two spaces in a row. The name alone thus cannot tell this case from nothing found; the folder
  // can.
  WriteBytes(tmp / "p/.vorn.md", "");
  WriteBytes(tmp / "p/app/boot.js", "");
  const Found f = Look(tmp.path());
  ASSERT_TRUE(f.result.has_value());
  EXPECT_EQ(f.result->name, "");
  EXPECT_EQ(f.printed, "repo found :  (" + (tmp / "p").string() + ")\n");
}

TEST(RepoName, TwoMarkersArePrintedThenRefused) {
  TempDir tmp;
  // Folder b is written first, so the expected output with a in front cannot come from the order
  // of creation.
  for (const char* f : {"b/two.vorn.md", "b/app/boot.js", "a/one.vorn.md", "a/app/boot.js"}) WriteBytes(tmp / f, "");
  const Found f = Look(tmp.path());
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().Text(), "multiple repo found");
  // Walk order: names in lexical order.
  EXPECT_EQ(f.printed, "repo found : one (" + (tmp / "a").string() + ")\nrepo found : two (" + (tmp / "b").string() +
                           ")\n");
}

TEST(RepoName, UnreadableFoldersAndLinkLoopsAreSkipped) {
  TempDir tmp;
  WriteBytes(tmp / "p/line1.vorn.md", "");
  WriteBytes(tmp / "p/app/boot.js", "");
  // The link leads back to the root. A walk that followed it would meet line1.vorn.md again under
  // p/loop and report multiple repositories.
  fs::create_directory_symlink(tmp.path(), tmp / "p/loop");
  fs::create_directories(tmp / "locked/inner");
  fs::permissions(tmp / "locked", fs::perms::none);
  const Found f = Look(tmp.path());
  // Access returns before the assertions so that the temporary folder can be removed even when one
  // fails.
  fs::permissions(tmp / "locked", fs::perms::owner_all);
  ASSERT_TRUE(f.result.has_value()) << f.result.error().Text();
  EXPECT_EQ(f.result->name, "line1");

  // A root that does not exist finds nothing.
  const Found none = Look(tmp / "missing");
  ASSERT_TRUE(none.result.has_value());
  EXPECT_EQ(none.result->name, "");
}

TEST(RepoName, MarkerNameOfARepository) { EXPECT_EQ(MarkerName("line1"), "line1.vorn.md"); }

}  // namespace
}  // namespace vorn::packagemanager
