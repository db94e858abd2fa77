/*
 * Checks how a pipe name turns into the path of a socket file. The name is cut down to its stem,
 * the folder comes from the environment or a default under /tmp, and that folder is made or
 * verified before a path is handed out. The environment belongs to the whole process, so the tests
 * change it through scoped objects and do their file work inside temporary folders.
 */
#include "platform/pipe/pipe_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "file_helpers.hpp"
#include "pipe_test_support.hpp"

namespace vorn::pipe {
namespace {

using testing::ModeOf;
using testing::ScopedEnv;
using testing::TempDir;

TEST(PipeStem, LastElementWithoutItsExtension) {
  // Both kinds of slash separate, and only the last extension goes: "a\b.c.d" loses "a\" and then
  // ".d", which leaves "b.c". A leading dot starts an extension too, so ".x" has an empty stem.
  const std::pair<std::string, std::string> cases[] = {
      {"vorn.hsms", "vorn"},  {"rozedez", "rozedez"}, {"a/b.c", "b"},   {"a\\b.c.d", "b.c"},
      {"x/", "x"},            {"name.", "name"},      {".x", ""},       {"", ""},
      {"..", "."},            {"dir/.hidden", ""},    {"my pipe", "my pipe"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(PipeStem(name), stem) << name;
}

TEST(PipeFolder, ChosenFromTheEnvironment) {
  {
    ScopedEnv pipe("VORN_PIPE_DIR", "/some/where");
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(PipeFolderPath(), "/some/where");
  }
  {
    // An empty VORN_PIPE_DIR counts as not set, so the choice falls to the runtime folder.
    ScopedEnv pipe("VORN_PIPE_DIR", "");
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(PipeFolderPath(), "/run/user/7/vorn/pipe");
  }
  ScopedEnv pipe("VORN_PIPE_DIR", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  // The user id keeps the fallback folders of different users apart in the shared /tmp.
  EXPECT_EQ(PipeFolderPath(), "/tmp/vorn-pipe-" + std::to_string(::geteuid()));
}

TEST(PipeFolder, MadePrivateBelowTheRuntimeFolder) {
  TempDir runtime;
  ScopedEnv pipe("VORN_PIPE_DIR", nullptr);
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.str().c_str());
  auto folder = EnsurePipeFolder();
  ASSERT_TRUE(folder) << folder.error().Text();
  EXPECT_EQ(*folder, runtime.str() + "/vorn/pipe");
  EXPECT_EQ(ModeOf(runtime.str() + "/vorn"), 0700);
  EXPECT_EQ(ModeOf(*folder), 0700);
  auto path = PipeSocketPath("vorn.hsms");
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(*path, *folder + "/vorn");
}

TEST(PipeFolder, LooseModeOfOurFolderIsNarrowed) {
  TempDir dir;
  const std::string folder = dir.str() + "/pipes";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  // The umask reduces the mode given to mkdir (0777 becomes 0755 under 022), so it takes chmod to
  // make the folder truly loose.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ScopedEnv env("VORN_PIPE_DIR", folder.c_str());
  ASSERT_TRUE(EnsurePipeFolder());
  EXPECT_EQ(ModeOf(folder), 0700);
}

TEST(PipeFolder, RefusesWhatIsNotAFolderOfOurs) {
  TempDir dir;
  const std::string file = dir.str() + "/file";
  std::ofstream(file) << "x";
  const std::string link = dir.str() + "/link";
  // The link leads to a real folder, so its refusal shows that links are not followed.
  ASSERT_EQ(::symlink(dir.str().c_str(), link.c_str()), 0);
  for (const auto& path : {file, link}) {
    ScopedEnv env("VORN_PIPE_DIR", path.c_str());
    auto folder = EnsurePipeFolder();
    ASSERT_FALSE(folder) << path;
    EXPECT_EQ(folder.error().Text(), "the pipe folder " + path + " is not a folder");
    EXPECT_FALSE(PipeSocketPath("x"));
  }
  if (!testing::IsRoot()) GTEST_SKIP() << "a folder of another user needs the super-user to make";
  const std::string foreign = dir.str() + "/foreign";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(::chown(foreign.c_str(), testing::kOtherUser, testing::kOtherUser), 0);
  ScopedEnv env("VORN_PIPE_DIR", foreign.c_str());
  auto folder = EnsurePipeFolder();
  ASSERT_FALSE(folder);
  // The text can name user 0 outright because this part runs only as root.
  EXPECT_EQ(folder.error().Text(), "the pipe folder " + foreign + " belongs to user 65534, not to user 0");
}

TEST(PipeSocketPath, RefusesNamesWithoutAUsableStem) {
  testing::PipeDir dir;
  // "..." has the stem "..", which would name the folder above the pipe folder.
  const std::string refused[] = {"", ".", "..", "...", ".hidden", "dir/", std::string("a\0b", 3)};
  for (const auto& name : refused) {
    if (name == "dir/") {
      EXPECT_TRUE(PipeSocketPath(name));  // the trailing separator is ignored: the pipe "dir"
      continue;
    }
    EXPECT_FALSE(PipeSocketPath(name)) << name;
  }
  EXPECT_EQ(PipeSocketPath("..").error().Text(), "invalid pipe name \"..\"");
  // 200 bytes are too long in any folder: sun_path holds 108 bytes on Linux, one of them for the
  // closing zero.
  auto tooLong = PipeSocketPath(std::string(200, 'n'));
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().Text().find("is longer than 107 bytes"), std::string::npos) << tooLong.error().Text();
}

}  // namespace
}  // namespace vorn::pipe
