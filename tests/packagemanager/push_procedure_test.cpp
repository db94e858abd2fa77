#include "packagemanager/push_procedure.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/core.h>

#include "packagemanager/push.hpp"
#include "push_test_support.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;
using testing::CaptureOutput;
using testing::ReadFile;
using testing::ReadStore;
using testing::TempDir;
using testing::WriteBytes;

class Procedure : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CopyFixture("project", project());
    fs::create_directories(tmp_.path() / "data");
  }
  void TearDown() override { SetCollectorCompiler({}); }
  fs::path project() const { return tmp_.path() / "proj"; }
  std::string db() const { return (tmp_.path() / "data/.pd").string(); }
  base::Status Run(std::string* out = nullptr) {
    base::Status s;
    std::string text = CaptureOutput([&] { s = PushRepository(project().string(), "line1", db()); });
    if (out) *out = text;
    return s;
  }

  TempDir tmp_;
};

TEST_F(Procedure, StoresEveryKindOfFile) {
  std::string out;
  ASSERT_TRUE(Run(&out).has_value());
  EXPECT_TRUE(out.ends_with("[PUSH] " + db() + "\n")) << out;
  auto content = ReadStore(db());
  ASSERT_TRUE(content.has_value());
  std::vector<std::string> names;
  for (const auto& [name, keys] : *content) names.push_back(name);
  const std::vector<std::string> want{"\\app\\.enum",     "\\app\\.rule",          "\\app\\boot.js",
                                      "\\app\\enum",      "\\app\\gem\\.gem",      "\\app\\states.enum",
                                      "\\grp\\a.msg",     "\\grp\\b.MSG",          "\\line1.vorn.md",
                                      "\\model\\equip.model", "\\sub\\deep\\x.vsml"};
  EXPECT_EQ(names, want);
  // The marker is stored with the history of this push in it.
  EXPECT_EQ((*content)["\\line1.vorn.md"]["\\line1.vorn.md"], ReadFile(project() / "line1.vorn.md"));
  EXPECT_NE(ReadFile(project() / "line1.vorn.md").find("## Added (count:"), std::string::npos);
  EXPECT_FALSE(fs::exists(db() + ".new"));
}

TEST_F(Procedure, UnchangedPushSaysSoAndWritesNoHistory) {
  ASSERT_TRUE(Run().has_value());
  const std::string marker = ReadFile(project() / "line1.vorn.md");
  fs::remove(project() / "app/x.JS");   // these two are reported as added on every push
  fs::remove(project() / "grp/b.MSG");
  WriteBytes(project() / "grp/a.msg", "S1F1 W L,0\nS1F2 L,2 <A>\nS1F3 W\nS1F4 W L,1\nS2F1 W \xff\xfe bytes\n");
  std::string out;
  ASSERT_TRUE(Run(&out).has_value());
  EXPECT_NE(out.find("[NO CHANGE] \n"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(project() / "line1.vorn.md"), marker);
}

TEST_F(Procedure, RepeatedKeyKeepsThePreviousStoreAndMarker) {
  ASSERT_TRUE(Run().has_value());
  const std::string before = ReadFile(db());
  const std::string marker = ReadFile(project() / "line1.vorn.md");
  WriteBytes(project() / "app/boot.js", "changed\n");
  WriteBytes(project() / "grp/dup.msg", ReadFile(testing::FixturesDir() / "push/duplicate.msg"));
  std::string out;
  auto s = Run(&out);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(ErrNotAllowDuplicated));
  EXPECT_EQ(s.error().Text(), "push stopped, the repository store is unchanged: " +
                                  (project() / "grp/dup.msg").string() + ": [LINE:3] NOT ALLOW DUPLICATED : S1F1");
  EXPECT_NE(out.find("[LINE:3] NOT ALLOW DUPLICATED : S1F1\n"), std::string::npos);
  EXPECT_EQ(out.find("[PUSH]"), std::string::npos);
  EXPECT_EQ(ReadFile(db()), before);
  EXPECT_EQ(ReadFile(project() / "line1.vorn.md"), marker);
  EXPECT_FALSE(fs::exists(db() + ".new"));
  auto content = ReadStore(db());
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ((*content)["\\app\\boot.js"]["\\app\\boot.js"], ReadFile(testing::FixturesDir() / "push/project/app/boot.js"));
}

TEST_F(Procedure, CollectorCompilerRunsOnTheNewStore) {
  std::string seen;
  SetCollectorCompiler([&](const std::string& path) -> base::Status {
    seen = path;
    auto store = kv::Open(path, 0644);
    if (!store) return base::Fail(store.error());
    auto s = store->Update([](kv::Tx& tx) -> base::Status {
      auto b = tx.CreateBucketIfNotExists("collector");
      if (!b) return base::Fail(b.error());
      return b->Put("k", "v");
    });
    (void)store->Close();
    return s;
  });
  ASSERT_TRUE(Run().has_value());
  EXPECT_EQ(seen, db() + ".new");
  EXPECT_EQ((*ReadStore(db()))["collector"]["k"], "v");

  const std::string before = ReadFile(db());
  SetCollectorCompiler([](const std::string&) -> base::Status { return base::Fail("no collector"); });
  WriteBytes(project() / "app/boot.js", "changed\n");
  auto s = Run();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "push stopped, the repository store is unchanged: no collector");
  EXPECT_EQ(ReadFile(db()), before);
}

// The history entry is written before the marker is stored; a failure after that takes it back, so
// the next push does not record the same changes a second time.
TEST_F(Procedure, FailureAfterTheHistoryPutsTheMarkerBack) {
  ASSERT_TRUE(Run().has_value());
  const std::string store = ReadFile(db());
  const std::string marker = ReadFile(project() / "line1.vorn.md");
  WriteBytes(project() / "app/boot.js", "changed\n");
  SetCollectorCompiler([](const std::string&) -> base::Status { return base::Fail("no collector"); });
  std::string out;
  ASSERT_FALSE(Run(&out).has_value());
  EXPECT_NE(out.find("[CHANGELOG] "), std::string::npos) << out;
  EXPECT_EQ(ReadFile(db()), store);
  EXPECT_EQ(ReadFile(project() / "line1.vorn.md"), marker);

  SetCollectorCompiler({});
  ASSERT_TRUE(Run().has_value());
  const std::string history = ReadFile(project() / "line1.vorn.md");
  ASSERT_TRUE(history.ends_with("---\n\n" + marker)) << history;
  const std::string entry = history.substr(0, history.size() - marker.size() - 5);
  EXPECT_EQ(entry.find("# Change History", 1), std::string::npos) << entry;  // one entry for this push
}

// Runs a push in a child process whose collector step first does `before` and then kills the child
// with SIGKILL, as a push killed at that point. True when the child ended by that signal.
bool PushKilledAtTheCollector(const std::function<base::Status()>& push, const std::function<void(const std::string&)>& before) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    SetCollectorCompiler([&](const std::string& path) -> base::Status {
      before(path);
      ::raise(SIGKILL);
      return base::Ok();
    });
    (void)push();
    ::_exit(0);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::size_t Entries(const std::string& history) {
  std::size_t n = 0;
  for (std::size_t at = history.find("# Change History"); at != std::string::npos;
       at = history.find("# Change History", at + 1)) {
    ++n;
  }
  return n;
}

// A push killed after its history entry went into the marker: the next push puts the marker back as
// it was while the killed push's new store never took the old one's place, and keeps the entry when
// it did. Either way each change is recorded once.
TEST_F(Procedure, PushKilledAfterTheHistoryLeavesOneEntryPerChange) {
  struct Case {
    const char* name;
    bool swapped;  // the killed push's new store was put in place before the kill
  };
  for (const Case& c : {Case{"before the new store is in place", false}, Case{"after the new store is in place", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_.path());
    SetUp();
    fs::remove(project() / "app/x.JS");  // these two are reported as added on every push
    fs::remove(project() / "grp/b.MSG");
    WriteBytes(project() / "grp/a.msg", "S1F1 W L,0\n");
    ASSERT_TRUE(Run().has_value());
    const std::string marker = ReadFile(project() / "line1.vorn.md");
    const std::string store = db();
    WriteBytes(project() / "app/boot.js", "changed\n");
    ASSERT_TRUE(PushKilledAtTheCollector([&] { return Run(); },
                                         [&](const std::string& next) {
                                           if (c.swapped) (void)std::rename(next.c_str(), store.c_str());
                                         }));
    const std::string killed = ReadFile(project() / "line1.vorn.md");
    ASSERT_EQ(Entries(killed), Entries(marker) + 1);

    std::string out;
    ASSERT_TRUE(Run(&out).has_value()) << out;
    const std::string history = ReadFile(project() / "line1.vorn.md");
    EXPECT_EQ(Entries(history), Entries(marker) + 1) << out;
    EXPECT_TRUE(history.ends_with("---\n\n" + marker));
    EXPECT_EQ(out.find("[NO CHANGE]") != std::string::npos, c.swapped) << out;
    if (c.swapped) {
      EXPECT_EQ(history, killed);
    }
    EXPECT_EQ((*ReadStore(db()))["\\line1.vorn.md"]["\\line1.vorn.md"], history);
    EXPECT_FALSE(fs::exists(db() + ".new"));
    EXPECT_FALSE(fs::exists(db() + ".marker"));
  }
}

// A killed push's marker that the next push cannot write back (no room: a full disk, stood in for by a
// file size limit) stops that push with the reason, keeping what the push after it needs to put the
// marker back; dropping it left the killed push's entry in place for good, so its changes were
// recorded again once a push went through.
TEST_F(Procedure, PushKilledThenNoRoomToPutTheMarkerBackTriesAgainLater) {
  ASSERT_TRUE(Run().has_value());
  const std::string marker = ReadFile(project() / "line1.vorn.md");
  const std::string store = ReadFile(db());
  WriteBytes(project() / "app/boot.js", "changed\n");
  ASSERT_TRUE(PushKilledAtTheCollector([&] { return Run(); }, [](const std::string&) {}));
  const std::string killed = ReadFile(project() / "line1.vorn.md");
  ASSERT_EQ(Entries(killed), Entries(marker) + 1);

  base::Status full;
  {
    testing::ScopedFileSizeLimit room(marker.size() - 1);
    full = Run();
  }
  ASSERT_FALSE(full.has_value());
  EXPECT_NE(full.error().Text().find("line1.vorn.md"), std::string::npos) << full.error().Text();
  EXPECT_EQ(ReadFile(db()), store);
  EXPECT_TRUE(fs::exists(db() + ".marker"));
  EXPECT_TRUE(fs::exists(db() + ".new"));

  std::string out;
  ASSERT_TRUE(Run(&out).has_value()) << out;
  const std::string history = ReadFile(project() / "line1.vorn.md");
  EXPECT_EQ(Entries(history), Entries(marker) + 1) << history;
  EXPECT_TRUE(history.ends_with("---\n\n" + marker)) << history;
  EXPECT_FALSE(fs::exists(db() + ".marker"));
  EXPECT_FALSE(fs::exists(db() + ".new"));
}

// The marker of a killed push that the user has changed since is theirs: it is not put back over, and
// the next push records its changes in front of it. That holds also for an edit that keeps the killed
// push's entry at the top.
TEST_F(Procedure, PushKilledThenMarkerEditedKeepsTheEdit) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> edit;  // the marker the killed push left -> the user's
  };
  const Case cases[] = {
      {"replaced by other text", [](const std::string&) { return std::string("notes by hand\n"); }},
      {"notes added below the entries", [](const std::string& killed) { return killed + "notes by hand\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_.path());
    SetUp();
    ASSERT_TRUE(Run().has_value());
    WriteBytes(project() / "app/boot.js", "changed\n");
    ASSERT_TRUE(PushKilledAtTheCollector([&] { return Run(); }, [](const std::string&) {}));
    ASSERT_TRUE(fs::exists(db() + ".marker"));
    const std::string edited = c.edit(ReadFile(project() / "line1.vorn.md"));
    WriteBytes(project() / "line1.vorn.md", edited);

    std::string out;
    ASSERT_TRUE(Run(&out).has_value()) << out;
    const std::string history = ReadFile(project() / "line1.vorn.md");
    EXPECT_TRUE(history.ends_with("---\n\n" + edited)) << history;
    EXPECT_EQ(Entries(history), Entries(edited) + 1) << history;
    EXPECT_NE(out.find("changed since an unfinished push"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(db() + ".marker"));
  }
}

// A push into a project without a marker makes one for its history; when the push does not end, the
// marker it made goes again, whether the push failed or was killed (then the next push takes it
// away), so the next push's history is the only entry.
TEST_F(Procedure, AMarkerMadeByAPushThatDidNotEndGoesAgain) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "failed");
    fs::remove_all(tmp_.path());
    SetUp();
    const fs::path marker = project() / "line1.vorn.md";
    fs::remove(marker);
    if (killed) {
      ASSERT_TRUE(PushKilledAtTheCollector([&] { return Run(); }, [](const std::string&) {}));
      ASSERT_EQ(Entries(ReadFile(marker)), 1u);
    } else {
      SetCollectorCompiler([](const std::string&) -> base::Status { return base::Fail("no collector"); });
      std::string out;
      ASSERT_FALSE(Run(&out).has_value());
      EXPECT_NE(out.find("[CHANGELOG] "), std::string::npos) << out;
      EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
      EXPECT_FALSE(fs::exists(db()));
      EXPECT_FALSE(fs::exists(db() + ".marker"));
      SetCollectorCompiler({});
    }
    std::string out;
    ASSERT_TRUE(Run(&out).has_value()) << out;
    const std::string history = ReadFile(marker);
    EXPECT_EQ(Entries(history), 1u) << history;
    EXPECT_EQ((*ReadStore(db()))["\\line1.vorn.md"]["\\line1.vorn.md"], history);
    EXPECT_FALSE(fs::exists(db() + ".new"));
    EXPECT_FALSE(fs::exists(db() + ".marker"));
  }
}

// The marker of a killed push is not put back when it has gone since (here with its folder): that is
// reported, nothing is made again, and the next push of the repository goes on.
TEST_F(Procedure, PushKilledInAFolderSinceRemovedLeavesTheNextPushFree) {
  ASSERT_TRUE(Run().has_value());
  WriteBytes(project() / "app/boot.js", "changed\n");
  ASSERT_TRUE(PushKilledAtTheCollector([&] { return Run(); }, [](const std::string&) {}));
  ASSERT_TRUE(fs::exists(db() + ".marker"));
  fs::remove_all(project());
  const fs::path other = tmp_.path() / "other";
  testing::CopyFixture("project", other);
  base::Status s;
  const std::string out = CaptureOutput([&] { s = PushRepository(other.string(), "line1", db()); });
  ASSERT_TRUE(s.has_value()) << out;
  EXPECT_NE(out.find((project() / "line1.vorn.md").string() + ": changed since an unfinished push"), std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(db() + ".marker"));
  EXPECT_FALSE(fs::exists(project()));
}

// A push of a project folder named relative to the working folder (as "push <folder> --debug" takes
// it) killed after its history entry, then pushed again from another working folder: the marker is
// still put back, so each change is recorded once.
TEST_F(Procedure, PushKilledWithARelativeFolderIsTakenBackFromAnotherWorkingFolder) {
  ASSERT_TRUE(Run().has_value());
  const std::string marker = ReadFile(project() / "line1.vorn.md");
  WriteBytes(project() / "app/boot.js", "changed\n");
  const fs::path work = fs::current_path();
  fs::current_path(tmp_.path());
  const bool killed = PushKilledAtTheCollector([&] { return PushRepository("proj", "line1", db()); },
                                               [](const std::string&) {});
  fs::current_path(project() / "app");
  base::Status s;
  const std::string out = CaptureOutput([&] { s = PushRepository(project().string(), "line1", db()); });
  fs::current_path(work);
  ASSERT_TRUE(killed);
  ASSERT_TRUE(s.has_value()) << out;
  EXPECT_EQ(out.find("changed since an unfinished push"), std::string::npos) << out;
  const std::string history = ReadFile(project() / "line1.vorn.md");
  EXPECT_EQ(Entries(history), Entries(marker) + 1) << history;
  EXPECT_TRUE(history.ends_with("---\n\n" + marker));
  EXPECT_FALSE(fs::exists(db() + ".marker"));
}

TEST_F(Procedure, LeftoverNewStoreIsReplaced) {
  WriteBytes(db() + ".new", "left from a push that died");
  ASSERT_TRUE(Run().has_value());
  EXPECT_FALSE(fs::exists(db() + ".new"));
  EXPECT_TRUE(ReadStore(db()).has_value());
}

TEST_F(Procedure, DetectionErrorIsLoggedAndThePushGoesOn) {
  WriteBytes(db(), "this file is no store at all, and it is long enough to be read as one");
  std::string out;
  ASSERT_TRUE(Run(&out).has_value());
  EXPECT_NE(out.find("Failed to detect changes: "), std::string::npos) << out;
  EXPECT_EQ(out.find("[NO CHANGE]"), std::string::npos);
  EXPECT_TRUE(ReadStore(db()).has_value());
}

// A link in the project is followed only when it is the pushing user's own or leads to a file of its
// owner. One that another user put into a shared project folder (or into a folder of their own in
// it), to a file only the pusher may read, must not have that file's bytes stored (the store is
// readable by others) nor copied into the change history: a linked project file stops the push,
// naming the link, with the store as it was; a linked marker is one that cannot be read, so the
// history starts anew in a marker of its own.
TEST_F(Procedure, LinkOfAnotherUserIsNotFollowed) {
  if (!testing::IsRoot()) GTEST_SKIP() << "links of another user can only be made by root";
  constexpr uid_t kOther = 65534;
  constexpr uid_t kSelf = static_cast<uid_t>(-1);  // left as made: the tester's own
  enum class Outcome { kRefused, kNotRead, kFollowed };
  struct Case {
    std::string_view link;  // below the project
    uid_t linkOwner;
    uid_t folderOwner;  // of the folder holding the link
    uid_t fileOwner;    // of the file it leads to
    Outcome outcome;
  };
  const Case cases[] = {
      {"app/boot.js", kOther, kSelf, kSelf, Outcome::kRefused},
      {"app/boot.js", kOther, kOther, kSelf, Outcome::kRefused},
      {"line1.vorn.md", kOther, kSelf, kSelf, Outcome::kNotRead},
      {"app/boot.js", kOther, kSelf, kOther, Outcome::kFollowed},
      {"app/boot.js", kSelf, kSelf, kSelf, Outcome::kFollowed},
  };
  for (const Case& c : cases) {
    const auto who = [&](uid_t uid) { return uid == kSelf ? std::string("the tester") : "user " + std::to_string(uid); };
    SCOPED_TRACE(std::string(c.link) + " of " + who(c.linkOwner) + " in a folder of " + who(c.folderOwner) +
                 " to a file of " + who(c.fileOwner));
    fs::remove_all(project());
    fs::remove(db());
    testing::CopyFixture("project", project());
    ASSERT_TRUE(Run().has_value());
    const std::string storeBefore = ReadFile(db());
    const std::string secret = (tmp_.path() / "secret").string();
    testing::WriteFile(secret, "private words\n", 0600);
    WriteBytes(project() / "app/states.enum", "changed so there is history to write\n");
    const fs::path link = project() / c.link;
    fs::remove(link);
    fs::create_symlink(secret, link);
    for (const auto& [path, owner] : {std::pair{link, c.linkOwner}, {link.parent_path(), c.folderOwner},
                                      {fs::path(secret), c.fileOwner}}) {
      if (owner != kSelf) {
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
      }
    }

    std::string out;
    const base::Status s = Run(&out);
    switch (c.outcome) {
      case Outcome::kFollowed:
        ASSERT_TRUE(s.has_value()) << out;
        EXPECT_EQ((*ReadStore(db()))["\\app\\boot.js"]["\\app\\boot.js"], "private words\n");
        continue;
      case Outcome::kRefused:
        ASSERT_FALSE(s.has_value()) << out;
        EXPECT_NE(s.error().Text().find(fmt::format("read {}: a link of user 65534 to a file of user {} is not followed",
                                                    link.string(), ::geteuid())),
                  std::string::npos)
            << s.error().Text();
        EXPECT_EQ(ReadFile(db()), storeBefore);
        EXPECT_TRUE(fs::is_symlink(link));
        break;
      case Outcome::kNotRead:
        ASSERT_TRUE(s.has_value()) << out;
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(Entries(ReadFile(link)), 1u);
        break;
    }
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
      if (e.is_symlink() || !e.is_regular_file() || e.path() == secret) continue;
      EXPECT_EQ(ReadFile(e.path()).find("private words"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
}  // namespace vorn::packagemanager
