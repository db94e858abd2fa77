#include "packagemanager/pull.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "helper/logger/logger.hpp"
#include "helper/logger/vorn_logger.hpp"
#include "push_test_support.hpp"
#include "../helper/logger/log_test_support.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;
using testing::CaptureOutput;
using testing::ReadFile;
using testing::StoreContent;
using testing::TempDir;
using testing::WriteStore;
using testing::WriteBytes;

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// Every file below the folder with its bytes, by its path relative to the folder.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
  }
  return files;
}

TEST(PullLayout, LineFileLines) {
  struct Case {
    std::string ext, key, value, want;
  };
  const Case cases[] = {
      // The ".msg" layout: 30, 20, then 30 per further word.
      {".msg", "S1F1", "W L,0", "S1F1" + Blanks(26) + " W" + Blanks(19) + " L,0" + Blanks(27) + "\n"},
      {".MSG", "S1F1", "W L,0", "S1F1" + Blanks(26) + " W" + Blanks(19) + " L,0" + Blanks(27) + "\n"},
      {".msg", "S1F2", "L,2 <A> <B>",
       "S1F2" + Blanks(26) + " L,2" + Blanks(17) + " <A>" + Blanks(27) + "<B>" + Blanks(27) + "\n"},
      // The value's words are split again at any white space.
      {".msg", "K", "  a\tb  ", "K" + Blanks(29) + " a" + Blanks(19) + " b" + Blanks(29) + "\n"},
      // Every other line file: 50 columns.
      {".model", "temp", "F4 0.0 property:unit=C",
       "temp" + Blanks(46) + " F4" + Blanks(48) + " 0.0" + Blanks(47) + "property:unit=C" + Blanks(35) + "\n"},
      // A key without words: the key in its column.
      {".msg", "S1F3", "", "S1F3" + Blanks(26) + "\n"},
      {".model", "size", "", "size" + Blanks(46) + "\n"},
      // Padding counts code points; longer texts are never cut.
      {".msg", "\xC3\xA9t\xC3\xA9", "W", "\xC3\xA9t\xC3\xA9" + Blanks(27) + " W" + Blanks(19) + " \n"},
      {".msg", std::string(31, 'k'), std::string(21, 'w'), std::string(31, 'k') + " " + std::string(21, 'w') + " \n"},
      // A further word that fills its column is kept apart from the next one by a blank.
      {".msg", "K", "W " + std::string(30, 'x') + " y",
       "K" + Blanks(29) + " W" + Blanks(19) + " " + std::string(30, 'x') + " y" + Blanks(29) + "\n"},
      {".msg", "K", "W " + std::string(29, 'x') + " y",
       "K" + Blanks(29) + " W" + Blanks(19) + " " + std::string(29, 'x') + " y" + Blanks(29) + "\n"},
      {".msg", "K", "W " + std::string(30, 'x'), "K" + Blanks(29) + " W" + Blanks(19) + " " + std::string(30, 'x') + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(LineFileLine(c.ext, c.key, c.value), c.want) << c.key << " " << c.value;
}

TEST(PullLayout, EnumLines) {
  EXPECT_EQ(EnumLine("STATE", "Idle:0 Run:1"), "STATE" + Blanks(45) + " " + " Idle:0" + Blanks(24) + " Run:1" + Blanks(25) + "\n");
  EXPECT_EQ(EnumLine("K", std::string(31, 'a')), "K" + Blanks(49) + "  " + std::string(31, 'a') + "\n");
  EXPECT_EQ(EnumLine("EMPTY", ""), "");
  EXPECT_EQ(EnumLine("EMPTY", " \t "), "");
}

TEST(PullNames, Extensions) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\app\\.enum", ".enum"},   {"\\app\\enum", ""},     {"\\grp\\a.b.msg", ".msg"},
      {"\\grp.x\\file", ""},       {"a/b.c/d", ""},         {"\\x.MSG", ".MSG"},
      {"noext", ""},               {"\\a.", "."},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(StoredExtension(name), want) << name;
}

TEST(PullNames, TargetsStayInsideTheFolder) {
  const std::pair<std::string, std::string> inside[] = {
      {"\\app\\boot.js", "/p/app/boot.js"},
      {"app\\boot.js", "/p/app/boot.js"},
      {"\\a\\.\\b.js", "/p/a/b.js"},
      {"\\a\\\\b.js", "/p/a/b.js"},
      {"\\a..b\\c..js", "/p/a..b/c..js"},
      {"\\line1.vorn.md", "/p/line1.vorn.md"},
  };
  for (const auto& [name, want] : inside) {
    auto t = PullTarget("/p", name);
    ASSERT_TRUE(t.has_value()) << name << ": " << t.error().Text();
    EXPECT_EQ(*t, want);
  }
  const std::string refused[] = {
      "\\..\\x.js",   "..\\x.js",     "\\app\\..\\..\\x.js", "\\app/../../x.js", "/etc/x.js",   "\\/etc/x.js",
      "\\\\server\\share\\x.js",      "C:\\x.js",            "\\C:\\x.js",       "\\",          "\\.",
      "\\app\\..",    std::string("\\a\0b.js", 7),
  };
  for (const std::string& name : refused) {
    auto t = PullTarget("/p", name);
    ASSERT_FALSE(t.has_value()) << name;
    EXPECT_EQ(t.error().Text(), name + ": a stored name that leaves the project folder is refused");
  }
}

class PullStore : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(project()); }
  fs::path project() const { return tmp_.path() / "proj"; }
  std::string db() const { return (tmp_.path() / ".pd").string(); }
  std::string Out(const std::function<base::Status()>& fn, base::Status* result = nullptr) {
    base::Status s;
    std::string out = CaptureOutput([&] { s = fn(); });
    if (result) *result = s;
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    return out;
  }

  TempDir tmp_;
};

TEST_F(PullStore, WholeFilesOnlyFromTheKeyEqualToTheirBucket) {
  WriteStore(db(), {
                      {"\\app\\boot.js", {{"\\app\\boot.js", "\xEF\xBB\xBF" "a\r\nb\r\n"}}},
                      // A key of another name is no stored file, whatever its ending.
                      {"\\app\\other.js", {{"\\app\\elsewhere.js", "x"}, {"k", "y"}}},
                      {"collection", {{"\\sneaky.js", "z"}}},
                      {"\\app\\x.JS", {{"\\app\\x.JS", "upper"}}},
                      {"\\sub\\deep\\empty.js", {{"\\sub\\deep\\empty.js", ""}}},
                  });
  const std::string out = Out([&] { return Pull(db(), project().string(), ".js"); });
  const std::map<std::string, std::string> want{{"app/boot.js", "\xEF\xBB\xBF" "a\r\nb\r\n"}, {"sub/deep/empty.js", ""}};
  EXPECT_EQ(Files(project()), want);
  EXPECT_EQ(out, "[CREATED] " + (project() / "app/boot.js").string() + "\n[CREATED] " +
                     (project() / "sub/deep/empty.js").string() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat((project() / "app/boot.js").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~testing::CurrentUmask());
}

// The project folder, the folders below it and the files a pull makes are never open to every
// user, whatever the umask.
TEST_F(PullStore, NewFoldersAndFilesAreMadeForTheOwnerToWriteUnderAnyUmask) {
  WriteStore(db(), {{"\\sub\\deep\\a.js", {{"\\sub\\deep\\a.js", "a"}}}});
  const fs::path fresh = project() / "fresh";
  const mode_t old = ::umask(0);
  base::Status s;
  (void)CaptureOutput([&] { s = Pull(db(), fresh.string(), ".js"); });
  ::umask(old);
  ASSERT_TRUE(s) << s.error().Text();
  for (const fs::path& folder : {fresh, fresh / "sub", fresh / "sub" / "deep"}) {
    EXPECT_EQ(testing::ModeOf(folder), 0755u) << folder;
  }
  EXPECT_EQ(ReadFile(fresh / "sub" / "deep" / "a.js"), "a");
  EXPECT_EQ(testing::ModeOf(fresh / "sub" / "deep" / "a.js"), 0644u);
}

TEST_F(PullStore, LineFilesInKeyOrder) {
  WriteStore(db(), {
                      {"\\grp\\a.msg", {{"S2F1", "W L,0"}, {"S1F1", "W"}, {"S1F3", ""}}},
                      {"\\grp\\y.MSG", {{"S1F1", "W"}}},
                      {"\\grp\\pkg.in.msg", {{"S1F1", "W"}}},
                      {"\\model\\equip.model", {{"temp", "F4 0.0"}}},
                      {"\\model\\x.in.model", {{"temp", "F4 0.0"}}},
                  });
  Out([&] { return PullSpaceSplitFile(db(), project().string(), ".msg"); });
  Out([&] { return PullSpaceSplitFile(db(), project().string(), ".model"); });
  const std::map<std::string, std::string> want{
      {"grp/a.msg", LineFileLine(".msg", "S1F1", "W") + LineFileLine(".msg", "S1F3", "") +
                        LineFileLine(".msg", "S2F1", "W L,0")},
      {"model/equip.model", LineFileLine(".model", "temp", "F4 0.0")},
  };
  EXPECT_EQ(Files(project()), want);
}

TEST_F(PullStore, EnumFilesLeaveOutEmptyEntriesAndTheBuiltInBucket) {
  WriteStore(db(), {
                      {"\\app\\enum", {{"rovadize", "Idle:0 Run:1 Running:2 Completed:3"}}},
                      {"\\app\\.enum", {}},
                      {"\\app\\states.enum", {{"MODE", "Manual:0 Auto:1"}, {"LONELY", ""}}},
                  });
  Out([&] { return PullEnum(db(), project().string()); });
  const std::map<std::string, std::string> want{
      {"app/.enum", ""},
      {"app/states.enum", EnumLine("MODE", "Manual:0 Auto:1")},
  };
  EXPECT_EQ(Files(project()), want);
}

TEST_F(PullStore, ExistingFilesAndLinksAreReplacedNotFollowed) {
  WriteStore(db(), {{"\\app\\boot.js", {{"\\app\\boot.js", "new"}}}, {"\\app\\a.msg", {{"S1F1", "W"}}}});
  WriteBytes(project() / "app/boot.js", "old and longer");
  WriteBytes(tmp_.path() / "outside.msg", "keep");
  fs::create_symlink(tmp_.path() / "outside.msg", project() / "app/a.msg");
  Out([&] { return Pull(db(), project().string(), ".js"); });
  Out([&] { return PullSpaceSplitFile(db(), project().string(), ".msg"); });
  EXPECT_EQ(ReadFile(project() / "app/boot.js"), "new");
  EXPECT_FALSE(fs::is_symlink(project() / "app/a.msg"));
  EXPECT_EQ(ReadFile(project() / "app/a.msg"), LineFileLine(".msg", "S1F1", "W"));
  EXPECT_EQ(ReadFile(tmp_.path() / "outside.msg"), "keep");
}

TEST_F(PullStore, ExistingFilesKeepTheirPermissions) {
  // A file the user keeps private (or shares with the group) is rewritten in place as far as its mode
  // goes; a file that is new gets the default mode, and one its owner could not read and write gets
  // it too, but never a read or write permission for the group or others that it did not have.
  WriteStore(db(), {{"\\app\\boot.js", {{"\\app\\boot.js", "new"}}},
                   {"\\app\\a.msg", {{"S1F1", "W"}}},
                   {"\\app\\states.enum", {{"MODE", "Manual:0"}}},
                   {"\\app\\fresh.js", {{"\\app\\fresh.js", "new"}}},
                   {"\\app\\locked.js", {{"\\app\\locked.js", "new"}}},
                   {"\\app\\key.js", {{"\\app\\key.js", "new"}}},
                   {"\\app\\team.js", {{"\\app\\team.js", "new"}}},
                   {"\\app\\shown.js", {{"\\app\\shown.js", "new"}}}});
  const struct {
    const char* rel;
    int before;  // -1: the file is new
    unsigned after;
  } cases[] = {
      {"app/boot.js", 0600, 0600},
      {"app/a.msg", 0640, 0640},
      {"app/states.enum", 0664, 0664},
      {"app/fresh.js", -1, 0644},
      {"app/locked.js", 0, 0600},
      {"app/key.js", 0400, 0600},
      {"app/team.js", 0440, 0640},
      {"app/shown.js", 0444, 0644},
  };
  for (const auto& c : cases) {
    if (c.before < 0) continue;
    WriteBytes(project() / c.rel, "old");
    fs::permissions(project() / c.rel, static_cast<fs::perms>(c.before));
  }
  const mode_t umask = ::umask(022);
  Out([&] { return Pull(db(), project().string(), ".js"); });
  Out([&] { return PullSpaceSplitFile(db(), project().string(), ".msg"); });
  Out([&] { return PullEnum(db(), project().string()); });
  ::umask(umask);
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat((project() / c.rel).c_str(), &st), 0) << c.rel;
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.rel;
    EXPECT_NE(ReadFile(project() / c.rel), "old") << c.rel;
  }
}

TEST_F(PullStore, FilesInAFolderThatTakesNoNewEntryAreWrittenOver) {
  // Folders copied from Windows with the read-only attribute come as mode 0555 around files their
  // user may write. Such a file is written over where it is; one the folder does not hold cannot be
  // made there, and one its user may not write stays refused.
  const testing::ScopedModesBind modesBind;
  if (!modesBind.Binding()) GTEST_SKIP() << "folder permissions cannot be made to bind here";
  WriteStore(db(), {{"\\app\\boot.js", {{"\\app\\boot.js", "new"}}},
                   {"\\app\\a.msg", {{"S1F1", "W"}}},
                   {"\\app\\states.enum", {{"MODE", "Manual:0"}}}});
  for (const char* rel : {"app/boot.js", "app/a.msg", "app/states.enum"}) WriteBytes(project() / rel, "old");
  fs::permissions(project() / "app/a.msg", static_cast<fs::perms>(0640));
  fs::permissions(project() / "app", static_cast<fs::perms>(0555));
  Out([&] { return Pull(db(), project().string(), ".js"); });
  Out([&] { return PullSpaceSplitFile(db(), project().string(), ".msg"); });
  Out([&] { return PullEnum(db(), project().string()); });
  EXPECT_EQ(Files(project()), (std::map<std::string, std::string>{
                                  {"app/boot.js", "new"},
                                  {"app/a.msg", LineFileLine(".msg", "S1F1", "W")},
                                  {"app/states.enum", EnumLine("MODE", "Manual:0")},
                              }));
  EXPECT_EQ(testing::ModeOf(project() / "app/a.msg"), 0640u);
  EXPECT_EQ(testing::ModeOf(project() / "app"), 0555u);

  base::Status s;
  fs::permissions(project() / "app/boot.js", static_cast<fs::perms>(0444));
  CaptureOutput([&] { s = Pull(db(), project().string(), ".js"); });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "open " + (project() / "app/boot.js").string() + ": Permission denied");
  fs::permissions(project() / "app", static_cast<fs::perms>(0755));
  fs::remove(project() / "app/boot.js");
  fs::permissions(project() / "app", static_cast<fs::perms>(0555));
  CaptureOutput([&] { s = Pull(db(), project().string(), ".js"); });
  fs::permissions(project() / "app", static_cast<fs::perms>(0755));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "open " + (project() / "app/boot.js").string() + ": Permission denied");
  EXPECT_FALSE(fs::exists(project() / "app/boot.js"));
}

TEST_F(PullStore, ExistingFilesKeepTheirOwner) {
  // Run by root in another user's project, a pull must not hand the user's files over to root.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  WriteStore(db(), {{"\\app\\boot.js", {{"\\app\\boot.js", "new"}}}, {"\\app\\a.msg", {{"S1F1", "W"}}}});
  const uid_t user = 65534;
  const gid_t group = 65534;
  for (const char* rel : {"app/boot.js", "app/a.msg"}) {
    WriteBytes(project() / rel, "old");
    ASSERT_EQ(::chown((project() / rel).c_str(), user, group), 0) << rel;
  }
  Out([&] { return Pull(db(), project().string(), ".js"); });
  Out([&] { return PullSpaceSplitFile(db(), project().string(), ".msg"); });
  for (const char* rel : {"app/boot.js", "app/a.msg"}) {
    struct stat st {};
    ASSERT_EQ(::stat((project() / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_uid, user) << rel;
    EXPECT_EQ(st.st_gid, group) << rel;
    EXPECT_NE(ReadFile(project() / rel), "old") << rel;
  }
}

TEST_F(PullStore, NoWritingThroughALinkedFolder) {
  WriteStore(db(), {{"\\app\\boot.js", {{"\\app\\boot.js", "x"}}}});
  fs::create_directories(tmp_.path() / "elsewhere");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", project() / "app");
  base::Status s;
  CaptureOutput([&] { s = Pull(db(), project().string(), ".js"); });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "mkdir " + (project() / "app").string() + ": Not a directory");
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
}

TEST_F(PullStore, AFolderSwappedForALinkAfterItsCheckIsNotWrittenThrough) {
  // The owner of a project that another user (root) pulls into can put a link in place of a folder
  // once it has been checked; the file still goes into the folder that was checked, never where the
  // link leads. The swap is made while the pull announces the file, between the check and the write.
  WriteStore(db(), {{"\\app\\boot.js", {{"\\app\\boot.js", "x"}}},
                   {"\\sub\\deep\\step.js", {{"\\sub\\deep\\step.js", "y"}}}});
  const struct {
    const char* announced;  // the file whose announcement triggers the swap
    const char* swapped;    // the folder replaced by a link
    const char* written;    // where the file must be found after the pull, below the project
  } cases[] = {
      {"app/boot.js", "app", "app.real/boot.js"},
      {"sub/deep/step.js", "sub", "sub.real/deep/step.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    fs::remove_all(project());
    fs::create_directories(project());
    const fs::path elsewhere = tmp_.path() / "elsewhere";
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere / "deep");
    TempDir logs;
    logger::active.Set(logger::New(std::chrono::hours(1), "pull", logs.str(), {}));
    const std::string announced = "[CREATED] " + (project() / c.announced).string();
    const fs::path swapped = project() / c.swapped;
    logger::echomsg.Set(logger::TextHook([&](std::string_view line) {
      if (!line.starts_with(announced)) return;
      fs::rename(swapped, swapped.string() + ".real");
      fs::create_directory_symlink(elsewhere, swapped);
    }));
    base::Status s;
    CaptureOutput([&] { s = Pull(db(), project().string(), ".js"); });
    logger::echomsg.Reset();
    logger::active.Reset();
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    EXPECT_EQ(Files(elsewhere), (std::map<std::string, std::string>{}));
    EXPECT_TRUE(fs::is_regular_file(project() / c.written));
  }
}

TEST_F(PullStore, FoldersTheUserMayWriteButNotListAreWrittenInto) {
  // Making a folder and writing a file in it asks for search and write permission on the folder,
  // never for the right to list it; the pull runs as a user other than root, for whom the bits bind.
  WriteStore(db(), {{"\\sub\\deep\\a.js", {{"\\sub\\deep\\a.js", "a"}}}});
  ::chmod(tmp_.str().c_str(), 0755);
  ::chmod(db().c_str(), 0644);
  for (const char* unlisted : {"", "sub", "sub/deep"}) {
    SCOPED_TRACE(unlisted);
    fs::remove_all(project());
    fs::create_directories(project() / "sub" / "deep");
    for (const fs::path& folder : {project(), project() / "sub", project() / "sub" / "deep"}) {
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      }
    }
    const fs::path folder = project() / unlisted;
    ::chmod(folder.c_str(), 0300);
    const int code = testing::RunUnprivileged(
        [&] {
          auto s = Pull(db(), project().string(), ".js");
          if (!s) std::fprintf(stderr, "%s\n", s.error().Text().c_str());
          return s ? 0 : 1;
        },
        tmp_.path() / "out", tmp_.path() / "err");
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(code, 0) << ReadFile(tmp_.path() / "err");
    EXPECT_EQ(Files(project()), (std::map<std::string, std::string>{{"sub/deep/a.js", "a"}}));
  }
}

TEST_F(PullStore, NamesThatLeaveTheFolderAreRefusedBeforeAnythingIsWritten) {
  WriteStore(db(), {
                      {"\\a.js", {{"\\a.js", "first"}}},
                      {"\\..\\evil.js", {{"\\..\\evil.js", "x"}}},
                      {"\\z.msg", {{"S1F1", "W"}}},
                      {"\\..\\..\\evil.msg", {{"S1F1", "W"}}},
                      {"\\app\\..\\..\\evil.enum", {{"A", "B:1"}}},
                  });
  const std::pair<std::function<base::Status()>, std::string> ops[] = {
      {[&] { return Pull(db(), project().string(), ".js"); }, "\\..\\evil.js"},
      {[&] { return PullSpaceSplitFile(db(), project().string(), ".msg"); }, "\\..\\..\\evil.msg"},
      {[&] { return PullEnum(db(), project().string()); }, "\\app\\..\\..\\evil.enum"},
  };
  for (const auto& [op, name] : ops) {
    base::Status s;
    const std::string out = CaptureOutput([&] { s = op(); });
    ASSERT_FALSE(s.has_value()) << name;
    EXPECT_EQ(s.error().Text(), name + ": a stored name that leaves the project folder is refused");
    EXPECT_EQ(out, "");
  }
  auto checked = CheckPullNames(db(), {{PullStep::Kind::kWhole, ".rule"}, {PullStep::Kind::kEnum, {}}});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().Text(), "\\app\\..\\..\\evil.enum: a stored name that leaves the project folder is refused");
  EXPECT_TRUE(CheckPullNames(db(), {{PullStep::Kind::kWhole, ".rule"}, {PullStep::Kind::kLines, ".model"}}).has_value());
  EXPECT_TRUE(Files(tmp_.path()).size() == 1);  // the store only
}

TEST_F(PullStore, NamesAsLongAsAFolderTakesArePulled) {
  // 255 bytes is the longest name of a folder entry; the file written before the rename must fit too.
  const std::string js = std::string(252, 'j') + ".js";
  const std::string msg = std::string(251, 'm') + ".msg";
  const std::string enm = std::string(250, 'e') + ".enum";
  WriteStore(db(), {
                      {"\\" + js, {{"\\" + js, "whole"}}},
                      {"\\app\\" + msg, {{"S1F1", "W"}}},
                      {"\\app\\" + enm, {{"MODE", "Manual:0"}}},
                  });
  const std::function<base::Status()> ops[] = {
      [&] { return Pull(db(), project().string(), ".js"); },
      [&] { return PullSpaceSplitFile(db(), project().string(), ".msg"); },
      [&] { return PullEnum(db(), project().string()); },
  };
  for (const auto& op : ops) Out(op);
  const std::map<std::string, std::string> want{
      {js, "whole"},
      {"app/" + msg, LineFileLine(".msg", "S1F1", "W")},
      {"app/" + enm, EnumLine("MODE", "Manual:0")},
  };
  EXPECT_EQ(Files(project()), want);
}

TEST_F(PullStore, MissingStoreWritesNothingButTheFolder) {
  const fs::path fresh = tmp_.path() / "fresh/proj";
  Out([&] { return Pull(db(), fresh.string(), ".js"); });
  Out([&] { return PullEnum(db(), fresh.string()); });
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_TRUE(fs::is_empty(fresh));
  EXPECT_FALSE(fs::exists(db()));

  // A store file left empty by a first open that could not make it a store holds nothing either.
  WriteBytes(db(), "");
  Out([&] { return Pull(db(), fresh.string(), ".js"); });
  Out([&] { return PullSpaceSplitFile(db(), fresh.string(), ".msg"); });
  EXPECT_TRUE(fs::is_empty(fresh));
  EXPECT_EQ(fs::file_size(db()), 0u);
}

TEST_F(PullStore, UnreadableStoreIsTheError) {
  WriteBytes(db(), "not a store file, but long enough to be looked at as one");
  base::Status s;
  CaptureOutput([&] { s = Pull(db(), project().string(), ".js"); });
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(kv::ErrNotStore)) << s.error().Text();
}

}  // namespace
}  // namespace vorn::packagemanager
