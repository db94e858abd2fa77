#include "packagemanager/temp_file.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "file_helpers.hpp"
#include "temp_dir.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;

std::string Made(int dirFd, const std::string& prefix) {
  auto made = CreateTempFile(dirFd, prefix, 0600, "target");
  EXPECT_TRUE(made) << made.error().Text();
  return made ? made->path : std::string();
}

// What a process on its way out after a signal removes: only the new files still waiting beside
// their targets, found through their folders even when the working folder has changed since.
TEST(TempFile, RemoveLiveTempFilesTakesOnlyTheFilesNotYetInPlace) {
  testing::TempDir dir;
  fs::create_directories(dir / "sub");
  platform::UniqueFd sub(::open((dir / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(sub);

  const std::string renamed = Made(AT_FDCWD, dir.str() + "/");
  ASSERT_EQ(RenameTempFile(AT_FDCWD, renamed, (dir / "in-place").string()), 0);
  const std::string dropped = Made(AT_FDCWD, dir.str() + "/");
  DropTempFile(AT_FDCWD, dropped);
  const std::string failed = Made(sub.Get(), "");
  EXPECT_NE(RenameTempFile(sub.Get(), failed, "no-such-folder/x"), 0);
  const std::string livePath = Made(AT_FDCWD, dir.str() + "/");
  const std::string liveInSub = Made(sub.Get(), "");
  const fs::path oldWork = fs::current_path();
  fs::current_path(dir / "sub");
  const std::string liveRelative = Made(AT_FDCWD, "");
  fs::current_path(oldWork);

  EXPECT_TRUE(fs::exists(livePath));
  EXPECT_TRUE(fs::exists(dir / "sub" / liveInSub));
  EXPECT_TRUE(fs::exists(dir / "sub" / liveRelative));
  EXPECT_FALSE(fs::exists(dir / "sub" / failed)) << "a failed rename keeps its new file";
  EXPECT_FALSE(fs::exists(dropped));

  // The removal leaves the process unable to make new files, so it runs in a child of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RemoveLiveTempFiles();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));

  EXPECT_FALSE(fs::exists(livePath));
  EXPECT_FALSE(fs::exists(dir / "sub" / liveInSub));
  EXPECT_FALSE(fs::exists(dir / "sub" / liveRelative));
  EXPECT_TRUE(fs::exists(dir / "in-place"));
  EXPECT_EQ(fs::directory_iterator(dir / "sub"), fs::directory_iterator()) << "a new file is left in the folder";

  // The parent still knows its live files: dropping them cleans up.
  DropTempFile(AT_FDCWD, livePath);
  DropTempFile(sub.Get(), liveInSub);
}

// A name taken already (a file left by an earlier process of the same id) is passed by: the file
// there keeps its bytes, and the new file is one of its own, empty.
TEST(TempFile, NamesTakenAlreadyAreLeftAsTheyWere) {
  testing::TempDir dir;
  const std::string prefix = dir.str() + "/";
  const std::string probe = Made(AT_FDCWD, prefix);
  DropTempFile(AT_FDCWD, probe);
  // The names that come next: the probe's with the following numbers.
  const std::size_t dash = probe.rfind('-');
  ASSERT_TRUE(dash != std::string::npos && probe.ends_with(".tmp")) << probe;
  const unsigned long number = std::stoul(probe.substr(dash + 1));
  std::vector<std::string> taken;
  for (unsigned long n = number + 1; n <= number + 3; ++n) {
    taken.push_back(fmt::format("{}{}.tmp", probe.substr(0, dash + 1), n));
    testing::WriteBytes(taken.back(), "left by an earlier process");
  }

  auto made = CreateTempFile(AT_FDCWD, prefix, 0600, "target");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(std::find(taken.begin(), taken.end(), made->path), taken.end()) << made->path;
  EXPECT_EQ(fs::file_size(made->path), 0u);
  for (const std::string& t : taken) EXPECT_EQ(testing::ReadFile(t), "left by an earlier process") << t;
  DropTempFile(AT_FDCWD, made->path);
}

// The names CreateTempFile makes, and only those, are known as new files, whichever process made them.
TEST(TempFile, NamesOfNewFilesAreKnown) {
  testing::TempDir dir;
  auto made = CreateTempFile(AT_FDCWD, dir.str() + "/", 0600, "target");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_TRUE(IsTempFileName(fs::path(made->path).filename().string())) << made->path;
  DropTempFile(AT_FDCWD, made->path);
  const std::pair<std::string_view, bool> cases[] = {
      {".vorn-123-0.tmp", true},   {".vorn-1-4294967295.tmp", true},
      {".vorn--0.tmp", false},     {".vorn-123-.tmp", false},
      {".vorn-123.tmp", false},    {".vorn-12a-0.tmp", false},
      {"x.vorn-123-0.tmp", false}, {".vorn-123-0.tmp.js", false},
      {"vorn-123-0.tmp", false},   {".vorn-123-0.TMP", false},
      {".vorn-.tmp", false},       {"", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(IsTempFileName(name), want) << name;
}

}  // namespace
}  // namespace vorn::packagemanager
