/*
 * Runs whole pulls against a store that a real push has filled, and checks the files on disk, the
 * returned status and the captured output together. The fixture pushes a copy of a sample project
 * before the test body runs, so a test starts with a filled store and an empty working folder. The
 * tests then put something in the pull's way, such as a folder where a file belongs, a stored name
 * with parent steps or a held lock, and check how far the pull gets.
 */
#include "packagemanager/pull_procedure.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "packagemanager/pull.hpp"
#include "packagemanager/push_procedure.hpp"
#include "platform/unique_fd.hpp"
#include "push_test_support.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;
using testing::CaptureOutput;
using testing::LockWaitedFor;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteBytes;

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

class PullProcedure : public ::testing::Test {
 protected:
  // The sample project is copied first, so nothing done to original() reaches the fixtures folder.
  // A failed push is fatal here, and gtest then skips the test body.
  void SetUp() override {
    fs::create_directories(original());
    fs::copy(testing::FixturesDir() / "pull/project", original(), fs::copy_options::recursive);
    fs::create_directories(work());
    fs::create_directories(tmp_.path() / "data");
    std::string out;
    auto pushed = Push(original(), &out);
    ASSERT_TRUE(pushed.has_value()) << pushed.error().Text();
  }
  fs::path original() const { return tmp_.path() / "original"; }
  fs::path work() const { return tmp_.path() / "work"; }
  // SetUp leaves this folder unmade, so the pull has to create it, and its absence afterwards
  // shows that a pull wrote nothing.
  fs::path fresh() const { return work() / "vorn"; }
  // The store sits in a data folder of its own, which is the folder the lock test holds.
  std::string db() const { return (tmp_.path() / "data/.pd").string(); }
  // CaptureOutput returns the printed text, so the status comes out through the captured variable.
  // Earlier text in out is replaced, not added to.
  base::Status Push(const fs::path& folder, std::string* out) {
    base::Status s;
    *out = CaptureOutput([&] { s = PushRepository(folder.string(), "line1", db()); });
    return s;
  }
  // The pull takes two folders: work(), where a project file may be found and updated, and the
  // folder that receives the stored files.
  base::Status PullInto(const fs::path& folder, std::string* out) {
    base::Status s;
    *out = CaptureOutput([&] { s = PullRepository(work().string(), folder.string(), "line1", db()); });
    return s;
  }

  TempDir tmp_;
};

TEST_F(PullProcedure, PulledProjectPushesWithoutChange) {
  std::string out;
  auto pulled = PullInto(fresh(), &out);
  ASSERT_TRUE(pulled.has_value()) << pulled.error().Text();
  // work() holds no project file here, so the output closes with the not-found line followed by
  // the pull line.
  EXPECT_TRUE(out.ends_with("[NOT FOUND]" + fresh().string() + "\n[PULL] " + fresh().string() + "\n")) << out;

  // Whole files come back byte for byte, the marker with the history of the first push.
  for (const char* file : {"app/boot.js", "app/.rule", "app/lib.js", "app/data.logger", "app/cam.cctv", "app/p.pub",
                           "app/gem/.gem", "app/gem/.sv", "app/seq.sml", "sub/deep/x.vsml", "sub/deep/y.vscl",
                           "line1.vorn.md"}) {
    EXPECT_EQ(ReadFile(fresh() / file), ReadFile(original() / file)) << file;
  }
  // Line and enum files in the column layout, keys in byte order, blank lines gone.
  EXPECT_EQ(ReadFile(fresh() / "grp/a.msg"),
            "S1F1" + Blanks(26) + " W" + Blanks(19) + " L,0" + Blanks(27) + "\n" +                   //
                "S1F2" + Blanks(26) + " L,2" + Blanks(17) + " <A>" + Blanks(27) + "<B>" + Blanks(27) + "\n" +  //
                "S1F3" + Blanks(26) + "\n" +                                                         //
                "S2F41" + Blanks(25) + " W" + Blanks(19) + " L,2" + Blanks(27) + "<A" + Blanks(28) +
                "\"START\">" + Blanks(22) + "<A" + Blanks(28) + "\"C:\\\\tmp\\\\x\">" + Blanks(17) + "\n" +
                "S6F11" + Blanks(25) + " W" + Blanks(19) + " a_definition_word_of_thirty_ch L,3" + Blanks(27) + "\n" +
                "S6F12" + Blanks(25) + " a_first_word_longer_than_20 B" + Blanks(29) + "\n");
  // Columns are 50 wide: "name" takes 4 and 46 blanks follow. The third word of that line fills
  // its 50 exactly, so a single blank keeps it apart from "x".
  EXPECT_EQ(ReadFile(fresh() / "model/equip.model"),
            "name" + Blanks(46) + " A" + Blanks(49) + " a_word_of_fifty_characters_exactly_in_a_model_file x" +
                Blanks(49) + "\n" +                                                                   //
                "size" + Blanks(46) + " U2" + Blanks(48) + " \n" +                                   //
                "temp" + Blanks(46) + " F4" + Blanks(48) + " 0.0" + Blanks(47) + "property:unit=C" + Blanks(35) + "\n");
  // The key is padded to 50, and the values to 30 each: "Manual:0" is 8 characters and 22 blanks.
  EXPECT_EQ(ReadFile(fresh() / "app/states.enum"),
            "MODE" + Blanks(46) + "  Manual:0" + Blanks(22) + " Auto:1" + Blanks(24) + " Remote:2" + Blanks(22) + "\n" +
                "SPACED" + Blanks(44) + "  A:1" + Blanks(27) + " B:2" + Blanks(27) + "\n");
  EXPECT_FALSE(fs::exists(fresh() / "app/enum"));

  // The pulled line files differ from the originals in spacing and key order, so this second push
  // shows that such differences do not count as a change.
  ASSERT_TRUE(Push(fresh(), &out).has_value());
  EXPECT_NE(out.find("[NO CHANGE] \n"), std::string::npos) << out;
}

TEST_F(PullProcedure, FailuresOfGemFilesAreLoggedAndThePullGoesOn) {
  // A folder that is not empty stands where the file must go, so the final rename onto that name
  // fails.
  fs::create_directories(fresh() / "app/gem/.gem/inside");
  std::string out;
  ASSERT_TRUE(PullInto(fresh(), &out).has_value());
  EXPECT_NE(out.find("rename " + (fresh() / "app/gem/.gem").string()), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(fresh() / "grp/a.msg"));
  EXPECT_TRUE(fs::exists(fresh() / "line1.vorn.md"));
  EXPECT_NE(out.find("[PULL] "), std::string::npos);
}

TEST_F(PullProcedure, OtherFailuresEndThePull) {
  // The same obstacle as in the gem test, but under a ".js" name, whose failure is returned
  // instead of logged.
  fs::create_directories(fresh() / "app/boot.js/inside");
  std::string out;
  auto s = PullInto(fresh(), &out);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Text().starts_with("rename " + (fresh() / "app/boot.js").string())) << s.error().Text();
  // The message files come after the whole files, so a pull ended at boot.js has not reached them.
  EXPECT_FALSE(fs::exists(fresh() / "grp/a.msg"));
  EXPECT_EQ(out.find("[PULL]"), std::string::npos);
}

TEST_F(PullProcedure, AStoredNameThatLeavesTheFolderStopsThePullBeforeItWrites) {
  // Among the endings whose failures are only logged.
  auto store = kv::Open(db(), 0644);
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store
                  ->Update([](kv::Tx& tx) -> base::Status {
                    // Bucket and key carry the same name because only such an entry counts as a
                    // stored whole file; with another key the pull would pass over it.
                    auto b = tx.CreateBucket("\\..\\..\\x.gem");
                    if (!b) return base::Fail(b.error());
                    return b->Put("\\..\\..\\x.gem", "escaped");
                  })
                  .has_value());
  ASSERT_TRUE(store->Close().has_value());
  std::string out;
  auto s = PullInto(fresh(), &out);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "\\..\\..\\x.gem: a stored name that leaves the project folder is refused");
  EXPECT_FALSE(fs::exists(fresh()));
  // Two steps up from work/vorn is the temporary folder itself, so this is where the file would
  // have landed.
  EXPECT_FALSE(fs::exists(tmp_.path() / "x.gem"));
  EXPECT_EQ(out, "");
}

TEST_F(PullProcedure, ProjectFileOfTheWorkingFolderIsUpdated) {
  WriteBytes(work() / "app.csproj", "<Project>\n  <ItemGroup>\n  </ItemGroup>\n</Project>\n");
  std::string out;
  ASSERT_TRUE(PullInto(fresh(), &out).has_value());
  EXPECT_TRUE(fs::exists(fresh() / "messages.cs"));
  const std::string project = ReadFile(work() / "app.csproj");
  // Paths in the project file are relative to work() and use backslashes, hence the "vorn" prefix,
  // the name of the fresh() folder.
  EXPECT_NE(project.find("    <Content Include=\"vorn\\grp\\a.msg\" />\n"), std::string::npos) << project;
  EXPECT_NE(project.find("    <Compile Include=\"vorn\\messages.cs\" />\n"), std::string::npos) << project;
  EXPECT_NE(out.find("[ADDED][CSPROJ] Files added to app.csproj\n[PULL] "), std::string::npos) << out;
}

// A push in another process holds the repository's data folder while it builds and swaps the store;
// a pull waits for it, so it reads the store that push left, not parts of two stores.
TEST_F(PullProcedure, WaitsForAPushOfTheSameRepository) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see the pull waiting";
  const fs::path data = tmp_.path() / "data";
  platform::UniqueFd pushing(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(pushing.Valid());
  // An flock belongs to the open file description, so the pull's own open of the folder conflicts
  // with this one even inside one process, and a thread can stand in for the second process.
  ASSERT_EQ(::flock(pushing.Get(), LOCK_EX), 0);

  // Only this flag is read while the thread runs; pulled and out are plain variables and may be
  // read only after the join.
  std::atomic<bool> done{false};
  base::Status pulled;
  std::string out;
  std::thread pull([&] {
    pulled = PullInto(fresh(), &out);
    done = true;
  });
  while (!done && !LockWaitedFor(data)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken before the lock is released, since done turns true later in either case. If the pull had
  // already finished, it did not wait.
  const bool waited = !done;

  // What the push stores before it lets go.
  // No ASSERT before the join: the pull thread must be joined on every way out.
  if (waited) {
    auto store = kv::Open(db(), 0644);
    EXPECT_TRUE(store.has_value());
    // The first push already stored this bucket, so it is opened rather than made anew. The check
    // on store keeps a failed open from being dereferenced.
    EXPECT_TRUE(store && store->Update([](kv::Tx& tx) -> base::Status {
                       auto b = tx.CreateBucketIfNotExists("\\app\\boot.js");
                       if (!b) return base::Fail(b.error());
                       return b->Put("\\app\\boot.js", "stored by the push\n");
                     })
                    .has_value());
    EXPECT_TRUE(store && store->Close().has_value());
  }
  // Closing the descriptor releases the lock. It must come before the join, or the pull would wait
  // for the lock while this thread waits for the pull.
  pushing.Reset();
  pull.join();
  EXPECT_TRUE(waited) << "the pull ran while the push held the repository";
  ASSERT_TRUE(pulled.has_value()) << pulled.error().Text();
  if (waited) {
    // The new text was stored while the pull was waiting, so finding it proves that the store was
    // read only after the lock was released.
    EXPECT_EQ(ReadFile(fresh() / "app/boot.js"), "stored by the push\n");
  }
}

}  // namespace
}  // namespace vorn::packagemanager
