/*
 * Runs the save command as a list of words through InputCommand and checks its result line or
 * error text together with what is on disk. The fixture keeps the folder to pack, src, apart from
 * the home under which packages are written.
 */
#include "package_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/vornerr/vornerr.hpp"
#include "temp_dir.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class SaveCommandTest : public ::testing::Test {
 protected:
  SaveCommandTest() {
    fs::create_directories(tmp_ / "home");
    fs::create_directories(tmp_ / "src");
  }
  // An empty name gives the package folder itself, which the umask test relies on.
  std::string Archive(const std::string& name) const { return (tmp_ / "home/APPDATA/Local/vorn/pkg" / name).string(); }
  void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

  testing::TempDir tmp_;
  testing::HomeEnv home_{tmp_ / "home"};
};

TEST_F(SaveCommandTest, PacksAFolderWithALibrary) {
  Touch(tmp_ / "src" / "a.dll");
  auto r = InputCommand({"save", "p1", "--path", (tmp_ / "src").string()});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, Lines{"[CREATED][PACKAGE] " + Archive("p1.pkg")});
  EXPECT_TRUE(fs::is_regular_file(Archive("p1.pkg")));
}

// The package folder is never open to every user, whatever the umask.
TEST_F(SaveCommandTest, ThePackageFolderIsMadeForTheOwnerToWriteUnderAnyUmask) {
  Touch(tmp_ / "src" / "a.dll");
  const mode_t old = ::umask(0);
  auto r = InputCommand({"save", "p1", "--path", (tmp_ / "src").string()});
  ::umask(old);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(fs::status(fs::path(Archive(""))).permissions(), static_cast<fs::perms>(0755));
}

TEST_F(SaveCommandTest, Refusals) {
  // Neither entry counts as a library: the extension is matched with case, and dir.dll is a
  // folder.
  Touch(tmp_ / "src" / "a.DLL");
  fs::create_directories(tmp_ / "src" / "dir.dll");
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  const std::string src = (tmp_ / "src").string();
  // The bad names are reported although src has no library either, so the name is judged first. A
  // "--path" without a value acts as an empty path, hence nothing between "open" and the colon.
  const std::vector<Case> cases = {
      {{"save"}, vornerr::ErrArgumentCount{2, 1}.Error()},
      {{"save", "p1", "--path", src}, "[DLL]Not exists : *.dll"},
      {{"save", "../p1", "--path", src}, "invalid name :../p1"},
      {{"save", "a\\b", "--path", src}, "invalid name :a\\b"},
      {{"save", "p1", "--path"}, "open : No such file or directory"},
  };
  for (const Case& c : cases) {
    auto r = InputCommand(c.words);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Text(), c.text);
  }
  // Checked once after all the rows, so none of them may have left p1.pkg behind.
  EXPECT_FALSE(fs::exists(Archive("p1.pkg")));
}

}  // namespace
}  // namespace vorn
