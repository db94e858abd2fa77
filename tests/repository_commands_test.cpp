#include "repository_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "helper/logger/log_test_support.hpp"
#include "packagemanager/push_test_support.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::CaptureOutput;
using testing::ReadFile;
using testing::ReadStore;
using testing::TempDir;
using testing::WriteBytes;

// A home folder and a working folder of the test's own.
class RepositoryCommands : public ::testing::Test {
 protected:
  RepositoryCommands() : home_(tmp_ / "home") {
    fs::create_directories(work());
    old_ = fs::current_path();
    fs::current_path(work());
  }
  ~RepositoryCommands() override { fs::current_path(old_); }
  fs::path work() const { return tmp_ / "work"; }
  fs::path vorn() const { return work() / "vorn"; }
  std::string store(const std::string& name) const {
    return (tmp_ / "home/APPDATA/Local/vorn/repo" / name / ".pd").string();
  }
  CommandResult Run(std::vector<std::string> words, std::string* out = nullptr) {
    CommandResult r;
    std::string text = CaptureOutput([&] { r = InputCommand(words); });
    if (out) *out = text;
    return r;
  }

  TempDir tmp_;
  testing::HomeEnv home_;
  fs::path old_;
};

TEST_F(RepositoryCommands, NewMakesTheScaffold) {
  std::string out;
  // Made under no umask at all, nothing of the scaffold is open to every user.
  const mode_t old = ::umask(0);
  auto r = Run({"new", "line1"}, &out);
  ::umask(old);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(out, work().string() + "\n[NOT FOUND]" + vorn().string() + "\n[CREATED][REPO]line1\n");
  for (const char* folder : {"app", "app/ecma5", "app/mqtt", "app/gem"}) {
    EXPECT_TRUE(fs::is_directory(vorn() / folder)) << folder;
  }
  for (const char* empty : {"app/boot.js", "app/.enum", "app/.rule", "line1.vorn.md", "app/gem/.al", "app/gem/.ce",
                            "app/gem/.ecv"}) {
    EXPECT_TRUE(fs::is_regular_file(vorn() / empty)) << empty;
    EXPECT_EQ(fs::file_size(vorn() / empty), 0u) << empty;
  }
  EXPECT_EQ(ReadFile(vorn() / "app/gem/.sv").substr(0, 39), "1 Clock A SV Equipment's internal clock");
  EXPECT_TRUE(ReadFile(vorn() / "app/gem/.rid").ends_with("9 Process State = 5,6 \n"));
  for (const auto& e : fs::recursive_directory_iterator(vorn())) {
    EXPECT_EQ(e.status().permissions() & fs::perms::others_write, fs::perms::none) << e.path();
  }
}

TEST_F(RepositoryCommands, NewAddsTheScaffoldToTheProjectFileOfTheWorkingFolder) {
  WriteBytes(work() / "app.csproj", "<Project>\n  <ItemGroup>\n  </ItemGroup>\n</Project>\n");
  std::string out;
  ASSERT_TRUE(Run({"new", "line1"}, &out).has_value());
  EXPECT_TRUE(out.ends_with("[ADDED][CSPROJ] Files added to app.csproj\n[CREATED][REPO]line1\n")) << out;
  const std::string project = ReadFile(work() / "app.csproj");
  for (const char* item : {"vorn\\app\\boot.js", "vorn\\app\\gem\\.gem", "vorn\\line1.vorn.md"}) {
    EXPECT_NE(project.find(std::string("    <Content Include=\"") + item + "\" />\n"), std::string::npos) << item;
  }
  // No ".msg" file yet: no constants file.
  EXPECT_FALSE(fs::exists(vorn() / "messages.cs"));
  // Pushing with the name runs the same update again, which finds every entry present.
  ASSERT_TRUE(Run({"push", "line1"}).has_value());
  EXPECT_EQ(ReadFile(work() / "app.csproj"), project);
}

TEST_F(RepositoryCommands, NewAgainEmptiesTheScaffoldFiles) {
  ASSERT_TRUE(Run({"new", "line1"}).has_value());
  WriteBytes(vorn() / "app/boot.js", "function boot() {}\n");
  WriteBytes(vorn() / "app/gem/.gem", "Mode=passive\n");
  ASSERT_TRUE(Run({"new", "line1"}).has_value());
  EXPECT_EQ(fs::file_size(vorn() / "app/boot.js"), 0u);
  EXPECT_TRUE(ReadFile(vorn() / "app/gem/.gem").starts_with("Listen=127.0.0.1:6000\n"));
}

TEST_F(RepositoryCommands, NewRefusesBadNamesAndLinks) {
  for (const char* name : {"a b", "a.b", "l\xC3\xA9", "../x"}) {
    auto r = Run({"new", name});
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().Text(), std::string("invalid name :") + name);
  }
  EXPECT_TRUE(fs::is_directory(vorn()));  // made before the name is checked
  EXPECT_FALSE(fs::exists(vorn() / "app"));

  auto r = Run({"new"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "A mismatch occurred between the provided arguments and the parameters required (expected: 2 get: 1) ");

  // A link in place of a scaffold file or folder is not followed: nothing is written where it leads.
  struct Link {
    const char* at;       // below vorn/
    const char* target;   // below the test folder
    bool folder;          // the target is a folder that is there
  };
  for (const Link& l : {Link{"app/boot.js", "outside.js", false}, Link{"app/gem", "outside", true}}) {
    SCOPED_TRACE(l.at);
    fs::remove_all(vorn() / "app");
    fs::create_directories(vorn() / "app");
    if (l.folder) fs::create_directories(tmp_ / l.target);
    fs::create_symlink(tmp_ / l.target, vorn() / l.at);
    r = Run({"new", "line1"});
    EXPECT_FALSE(r.has_value());
    if (l.folder) {
      EXPECT_TRUE(fs::is_empty(tmp_ / l.target));
    } else {
      EXPECT_FALSE(fs::exists(tmp_ / l.target));
    }
  }
}

TEST_F(RepositoryCommands, NewNeverWritesThroughAFolderSwappedForALink) {
  // The owner of a working folder that another user (root) runs "new" in can swap a scaffold folder
  // for a link to someone else's folder at any moment, also between its check and the writes into
  // it; whatever the moment, nothing there is made, emptied or replaced.
  ASSERT_TRUE(Run({"new", "line1"}).has_value());
  const fs::path outside = tmp_ / "outside";
  fs::create_directories(outside / "gem");
  WriteBytes(outside / "boot.js", "kept");
  WriteBytes(outside / "gem/.gem", "kept");
  fs::create_directory_symlink(outside, vorn() / "link");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string app = (vorn() / "app").string();
    const std::string link = (vorn() / "link").string();
    while (!stop.load()) ::syscall(SYS_renameat2, AT_FDCWD, app.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  for (int i = 0; i < 200; ++i) (void)Run({"new", "line1"});
  stop.store(true);
  swapper.join();
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(outside)) names.push_back(fs::relative(e.path(), outside).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"boot.js", "gem", "gem/.gem"}));
  EXPECT_EQ(ReadFile(outside / "boot.js"), "kept");
  EXPECT_EQ(ReadFile(outside / "gem/.gem"), "kept");
}

TEST_F(RepositoryCommands, NewWritesIntoFoldersTheUserMayWriteButNotList) {
  // Making a folder and writing a file in it asks for search and write permission on the folder,
  // never for the right to list it; "new" runs again as a user other than root, for whom the bits
  // bind, in a scaffold that user owns.
  ASSERT_TRUE(Run({"new", "line1"}).has_value());
  ::chmod(tmp_.str().c_str(), 0755);
  for (const char* unlisted : {"vorn", "vorn/app", "vorn/app/gem"}) {
    SCOPED_TRACE(unlisted);
    WriteBytes(vorn() / "app/boot.js", "old");
    WriteBytes(vorn() / "app/gem/.gem", "old");
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(work().c_str(), 65534, 65534), 0);
      for (const auto& e : fs::recursive_directory_iterator(work())) {
        ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
      }
    }
    const fs::path folder = work() / unlisted;
    ::chmod(folder.c_str(), 0300);
    const int code = testing::RunUnprivileged(
        [&] {
          auto r = InputCommand({"new", "line1"});
          if (!r) std::fprintf(stderr, "%s\n", r.error().Text().c_str());
          return r ? 0 : 1;
        },
        tmp_ / "out", tmp_ / "err");
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(code, 0) << ReadFile(tmp_ / "err");
    EXPECT_EQ(ReadFile(vorn() / "app/boot.js"), "");
    EXPECT_EQ(ReadFile(vorn() / "app/gem/.gem").substr(0, 7), "Listen=");
  }
}

TEST_F(RepositoryCommands, PushFindsTheRepositoryAndStoresIt) {
  ASSERT_TRUE(Run({"new", "line1"}).has_value());
  WriteBytes(vorn() / "app/boot.js", "function boot() {}\n");
  std::string out;
  auto r = Run({"push"}, &out);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(out.starts_with("repo found : line1 (" + vorn().string() + ")\n")) << out;
  EXPECT_TRUE(out.ends_with("[PUSH] " + store("line1") + "\n")) << out;
  auto content = ReadStore(store("line1"));
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ((*content)["\\app\\boot.js"]["\\app\\boot.js"], "function boot() {}\n");
  EXPECT_EQ((*content)["\\line1.vorn.md"]["\\line1.vorn.md"], ReadFile(vorn() / "line1.vorn.md"));

  ASSERT_TRUE(Run({"push"}, &out).has_value());
  EXPECT_NE(out.find("[NO CHANGE] \n"), std::string::npos) << out;
}

TEST_F(RepositoryCommands, PushWithANameKeepsWhatIsThere) {
  ASSERT_TRUE(Run({"new", "line1"}).has_value());
  WriteBytes(vorn() / "app/boot.js", "function boot() {}\n");
  WriteBytes(vorn() / "app/.enum", "STATE A:0 B:1\n");
  WriteBytes(vorn() / "app/gem/.gem", "Mode=passive\n");
  fs::remove(vorn() / "app/gem/.sv");
  fs::remove_all(vorn() / "app/mqtt");
  auto r = Run({"push", "line1"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(ReadFile(vorn() / "app/boot.js"), "function boot() {}\n");
  EXPECT_EQ(ReadFile(vorn() / "app/.enum"), "STATE A:0 B:1\n");
  EXPECT_EQ(ReadFile(vorn() / "app/gem/.gem"), "Mode=passive\n");
  EXPECT_TRUE(ReadFile(vorn() / "app/gem/.sv").starts_with("1 Clock A SV"));
  EXPECT_TRUE(fs::is_directory(vorn() / "app/mqtt"));
  EXPECT_EQ((*ReadStore(store("line1")))["\\app\\.enum"]["STATE"], "A:0 B:1");

  // A name that is no repository name is refused before anything is made.
  fs::remove_all(vorn());
  r = Run({"push", "a.b"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "invalid name :a.b");
  EXPECT_FALSE(fs::exists(vorn()));
}

TEST_F(RepositoryCommands, PushWordForms) {
  WriteBytes(tmp_ / "elsewhere/p/app/boot.js", "x\n");
  WriteBytes(tmp_ / "elsewhere/p/other.vorn.md", "");
  // Three words without "--debug": nothing is searched.
  std::string out;
  auto r = Run({"push", (tmp_ / "elsewhere").string(), "--x"}, &out);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_FALSE(fs::exists(store("other")));
  // With "--debug" the given folder is searched and no scaffold is made.
  r = Run({"push", (tmp_ / "elsewhere").string(), "--debug"}, &out);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(fs::exists(store("other")));
  EXPECT_FALSE(fs::exists(vorn()));
  // An empty folder names no folder: nothing is found, not the repository of the working folder.
  WriteBytes(work() / "p/app/boot.js", "x\n");
  WriteBytes(work() / "p/here.vorn.md", "");
  r = Run({"push", "", "--debug"}, &out);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(store("here")));
}

TEST_F(RepositoryCommands, PushWithoutOrWithTwoMarkers) {
  std::string out;
  auto r = Run({"push"}, &out);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(tmp_ / "home/APPDATA/Local/vorn/repo"));

  WriteBytes(work() / "a/app/boot.js", "");
  WriteBytes(work() / "a/one.vorn.md", "");
  WriteBytes(work() / "b/app/boot.js", "");
  WriteBytes(work() / "b/two.vorn.md", "");
  WriteBytes(work() / "c/three.vorn.md", "");  // no app/boot.js beside it
  r = Run({"push"}, &out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "multiple repo found");
  EXPECT_EQ(out, "repo found : one (" + (work() / "a").string() + ")\nrepo found : two (" + (work() / "b").string() +
                     ")\n");
}

TEST_F(RepositoryCommands, FailedPushReturnsTheErrorAndKeepsTheStore) {
  ASSERT_TRUE(Run({"new", "line1"}).has_value());
  ASSERT_TRUE(Run({"push"}).has_value());
  const std::string before = ReadFile(store("line1"));
  WriteBytes(vorn() / "grp/dup.msg", "S1F1 W\nS1F1 X\n");
  auto r = Run({"push"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().ends_with(": [LINE:2] NOT ALLOW DUPLICATED : S1F1")) << r.error().Text();
  EXPECT_EQ(ReadFile(store("line1")), before);
}

}  // namespace
}  // namespace vorn
