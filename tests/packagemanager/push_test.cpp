/*
 * Checks how pushes turn the files of a project folder into buckets of a store, and what the store
 * holds after a push fails. The fixture-based tests run Push, PushSpaceSplitFile or PushEnum on a
 * copied project tree, then compare the map read back by ReadStore, or the error text, with what
 * they expect. Printed output is captured where it matters. The last two tests need no store: they
 * call the name conversion and the line reader directly.
 */
#include "packagemanager/push.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "packagemanager/line_reader.hpp"
#include "packagemanager/project_files.hpp"
#include "push_test_support.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;
using testing::CaptureOutput;
using testing::CopyFixture;
using testing::ReadStore;
using testing::TempDir;
using testing::WriteBytes;

// gtest builds a new fixture object for each test, so each starts with its own temporary folder,
// an unchanged project copy and no store file. The store lies beside the project folder, not
// inside it, so a push does not walk over its own output.
class PushStore : public ::testing::Test {
 protected:
  void SetUp() override { CopyFixture("project", project()); }
  fs::path project() const { return tmp_.path() / "proj"; }
  std::string root() const { return project().string(); }
  std::string db() const { return (tmp_.path() / "store.pd").string(); }

  TempDir tmp_;
};

TEST_F(PushStore, WholeFilesKeepTheirBytesAndOnlyTheExactEndingIsStored) {
  ASSERT_TRUE(Push(root(), db(), ".js").has_value());
  ASSERT_TRUE(Push(root(), db(), ".gem").has_value());
  ASSERT_TRUE(Push(root(), db(), ".vsml").has_value());
  auto content = ReadStore(db());
  ASSERT_TRUE(content.has_value());
  // Pushes into one store add up: each ending leaves the buckets of the others in place. A whole
  // file becomes one bucket with one key, both under the file's stored name. The first literal is
  // split after \xBF because a hex escape takes in every hex digit that follows, and the f of
  // "function" is one.
  const testing::StoreContent want{
      {"\\app\\boot.js", {{"\\app\\boot.js", "\xEF\xBB\xBF" "function boot() {\r\n\treturn 1;\r\n}\r\n"}}},
      {"\\app\\gem\\.gem", {{"\\app\\gem\\.gem", "Mode=passive\nListen=0.0.0.0:5000\n"}}},
      {"\\sub\\deep\\x.vsml", {{"\\sub\\deep\\x.vsml", "send S1F1\n"}}},
  };
  EXPECT_EQ(*content, want);  // app/x.JS is found for ".js" but not stored
}

TEST_F(PushStore, NoFilesOfTheEndingLeaveAnEmptyStore) {
  ASSERT_TRUE(Push(root(), db(), ".cctv").has_value());
  auto content = ReadStore(db());
  ASSERT_TRUE(content.has_value());
  EXPECT_TRUE(content->empty());
}

TEST_F(PushStore, LineFilesByFirstWord) {
  std::string out = CaptureOutput([&] {
    ASSERT_TRUE(PushSpaceSplitFile(root(), db(), ".msg").has_value());
    ASSERT_TRUE(PushSpaceSplitFile(root(), db(), ".model").has_value());
  });
  auto content = ReadStore(db());
  ASSERT_TRUE(content.has_value());
  // Each bucket is a file and each key the first word of a line, with the rest of the line as its
  // value. Unlike Push, which leaves out x.JS for ".js", this push stores b.MSG for ".msg". The
  // bytes \xff\xfe are not valid UTF-8 and must come back unchanged.
  const testing::StoreContent want{
      {"\\grp\\a.msg",
       {{"S1F1", "W L,0"}, {"S1F2", "L,2 <A>"}, {"S1F3", "W"}, {"S1F4", "W L,1"}, {"S2F1", "W \xff\xfe bytes"}}},
      {"\\grp\\b.MSG", {{"S6F11", "W L,3"}}},
      {"\\model\\equip.model", {{"size", "U2"}, {"temp", "F4 0.0 property:unit=C"}}},
  };
  EXPECT_EQ(*content, want);
  // The blank line of a.msg is logged once.
  EXPECT_EQ(out, std::string(48, ' ').insert(0, "[]") + " too short.\n");
}

TEST_F(PushStore, RepeatedKeyFailsAndStoresNothingOfTheEnding) {
  WriteBytes(project() / "grp/dup.msg", testing::ReadFile(testing::FixturesDir() / "push/duplicate.msg"));
  base::Status s;
  std::string out = CaptureOutput([&] { s = PushSpaceSplitFile(root(), db(), ".msg"); });
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(ErrNotAllowDuplicated));
  EXPECT_EQ(s.error().Text(), (project() / "grp/dup.msg").string() + ": [LINE:3] NOT ALLOW DUPLICATED : S1F1");
  EXPECT_NE(out.find("[LINE:3] NOT ALLOW DUPLICATED : S1F1\n"), std::string::npos) << out;
  // a.msg and b.MSG hold good lines, yet nothing of them may be stored: one repeated key undoes
  // the push for the whole ending.
  auto content = ReadStore(db());
  ASSERT_TRUE(content.has_value());
  EXPECT_TRUE(content->empty());
}

TEST_F(PushStore, KeyWithAnEmptyValueIsReplacedSilently) {
  fs::remove_all(project() / "grp");
  WriteBytes(project() / "grp/one.msg", "S1F1\nS1F1 W\nS1F2 X\nS1F2\n");
  base::Status s;
  CaptureOutput([&] { s = PushSpaceSplitFile(root(), db(), ".msg"); });
  ASSERT_FALSE(s.has_value());  // S1F2 held "X" when its one-word line came
  EXPECT_EQ(s.error().Text(), (project() / "grp/one.msg").string() + ": [LINE:4] NOT ALLOW DUPLICATED : S1F2");
  WriteBytes(project() / "grp/one.msg", "S1F1\nS1F1 W\n");
  ASSERT_TRUE(PushSpaceSplitFile(root(), db(), ".msg").has_value());
  EXPECT_EQ((*ReadStore(db()))["\\grp\\one.msg"]["S1F1"], "W");
}

TEST_F(PushStore, LineOf64KiBFailsNamingFileAndLine) {
  WriteBytes(project() / "grp/long.msg", "S1F1 W\nS1F9 " + std::string(kMaxLine - 6, 'x') + "\n" +
                                             "S1F2 " + std::string(kMaxLine, 'y') + "\nS1F3 W\n");
  auto s = PushSpaceSplitFile(root(), db(), ".msg");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(ErrLineTooLong));
  EXPECT_EQ(s.error().Text(), (project() / "grp/long.msg").string() + ": [LINE:3] line of 65536 bytes or more");

  fs::remove(project() / "grp/long.msg");
  // Exactly kMaxLine bytes before the newline is already too long.
  WriteBytes(project() / "app/long.enum", std::string(kMaxLine, 'z') + "\n");
  s = PushEnum(root(), db());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), (project() / "app/long.enum").string() + ": [LINE:1] line of 65536 bytes or more");
}

// A word too long to be a key of the store stops the operation instead of leaving its line out.
TEST_F(PushStore, KeyTooLargeForTheStoreFailsNamingFileAndLine) {
  // 40000 bytes stay below kMaxLine, so the line reader accepts the line and it is the store that
  // refuses the key.
  const std::string huge(40000, 'K');
  struct Case {
    const char* file;
    std::function<base::Status()> push;
  };
  const Case cases[] = {
      {"grp/huge.msg", [&] { return PushSpaceSplitFile(root(), db(), ".msg"); }},
      {"app/huge.enum", [&] { return PushEnum(root(), db()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case starts without a store, so the empty content checked at the end comes from this
    // push alone.
    fs::remove(db());
    // The same text is valid both as first word and rest and as an enum line, so one body serves
    // both cases. FIRST is good and comes before the failing line, yet must not stay in the store.
    WriteBytes(project() / c.file, "FIRST A:1 B:2\n" + huge + " A:1 B:2\nLAST A:1 B:2\n");
    base::Status s;
    CaptureOutput([&] { s = c.push(); });
    fs::remove(project() / c.file);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().Is(kv::ErrKeyTooLarge)) << s.error().Text();
    EXPECT_EQ(s.error().Text(), (project() / c.file).string() + " [LINE:2]: key too large");
    auto content = ReadStore(db());
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(content->empty());
  }
}

TEST_F(PushStore, EnumsWithTheBuiltinBucket) {
  ASSERT_TRUE(PushEnum(root(), db()).has_value());
  auto content = ReadStore(db());
  ASSERT_TRUE(content.has_value());
  // The bucket \app\enum belongs to no file of that name: PushEnum adds it itself, and the next
  // test shows that it does so only when an enum file exists. A byte order mark is not dropped
  // here but stays part of the first key.
  const testing::StoreContent want{
      {"\\app\\.enum", {}},
      {"\\app\\enum", {{"rovadize", "Idle:0 Run:1 Running:2 Completed:3"}}},
      {"\\app\\states.enum",
       {{"\xEF\xBB\xBFSTATE", "Idle:0 Run:1"}, {"MODE", "Manual:0 Auto:1 Remote:2"}, {"SPACED", "A:1 B:2"}}},
  };
  EXPECT_EQ(*content, want);
}

TEST_F(PushStore, NoEnumFileNoBuiltinBucket) {
  fs::remove(project() / "app/.enum");
  fs::remove(project() / "app/states.enum");
  ASSERT_TRUE(PushEnum(root(), db()).has_value());
  EXPECT_TRUE(ReadStore(db())->empty());
}

TEST_F(PushStore, UnreadableFilesFailWithTheirName) {
  // The link points to itself, so opening it fails with ELOOP.
  fs::create_symlink("loop.js", project() / "app/loop.js");
  auto s = Push(root(), db(), ".js");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "open " + (project() / "app/loop.js").string() + ": Too many levels of symbolic links");
  EXPECT_TRUE(ReadStore(db())->empty());

  fs::remove(project() / "app/loop.js");
  fs::create_directories(project() / "app/folder.js.d");
  // A link to a folder passes the open and fails at the first read, which gives the "read" prefix
  // instead of "open". The folder itself ends in .d, so just the link matches ".js".
  fs::create_symlink("folder.js.d", project() / "app/folder.js");
  s = Push(root(), db(), ".js");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "read " + (project() / "app/folder.js").string() + ": Is a directory");
}

TEST_F(PushStore, UnreadableFolderFailsTheWalk) {
  const testing::ScopedModesBind modesBind;
  if (!modesBind.Binding()) GTEST_SKIP() << "folder permissions cannot be made to bind here";
  fs::create_directories(project() / "locked");
  fs::permissions(project() / "locked", fs::perms::none);
  auto s = Push(root(), db(), ".js");
  // Access is given back before the assertions, since a failing ASSERT leaves the test at once and
  // the temporary folder could then not be cleaned up.
  fs::permissions(project() / "locked", fs::perms::owner_all);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "open " + (project() / "locked").string() + ": Permission denied");
}

TEST_F(PushStore, MissingProjectFolder) {
  auto s = Push((tmp_.path() / "none").string(), db(), ".js");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "stat " + (tmp_.path() / "none").string() + ": No such file or directory");
}

TEST_F(PushStore, NameWithABackslashIsRefused) {
  // A backslash is an ordinary character in a Linux file name but the separator in stored names:
  // this file would get the same name as b.js in a folder app/a.
  WriteBytes(project() / "app/a\\b.js", "x");
  auto s = Push(root(), db(), ".js");
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().Text().find("a\\b.js"), std::string::npos) << s.error().Text();
}

TEST_F(PushStore, RemoveDeletesOnlyWhatIsThere) {
  EXPECT_TRUE(Remove(db()).has_value());
  ASSERT_TRUE(Push(root(), db(), ".js").has_value());
  EXPECT_TRUE(fs::exists(db()));
  EXPECT_TRUE(Remove(db()).has_value());
  EXPECT_FALSE(fs::exists(db()));
}

TEST(StoredNames, BackslashFormBelowTheRoot) {
  EXPECT_EQ(*StoredName("/w/vorn", "/w/vorn/app/boot.js"), "\\app\\boot.js");
  EXPECT_EQ(*StoredName("/w/vorn/", "/w/vorn/line1.vorn.md"), "\\line1.vorn.md");
  // With "/" as root, the root takes the only leading slash with it, so the stored name has no
  // backslash in front.
  EXPECT_EQ(*StoredName("/", "/app/boot.js"), "app\\boot.js");
  EXPECT_EQ(*StoredName(".", "./app/x.js"), "\\app\\x.js");
  EXPECT_EQ(ChangePath("\\app\\boot.js"), "app/boot.js");
  EXPECT_EQ(ChangePath("app\\x"), "app/x");
}

TEST(LineReading, EndsBomsAndLimits) {
  // One \r is dropped at the end of each line, so "b\r\r\n" gives "b\r", and the last line loses
  // its \r even without a newline. Next returns nothing both at the end and on a line too long;
  // TooLong tells the two apart.
  LineReader r("a\r\n\nb\r\r\nc\r");
  std::vector<std::string> lines;
  while (auto l = r.Next()) lines.emplace_back(*l);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b\r", "c"}));
  EXPECT_FALSE(r.TooLong());
  EXPECT_EQ(DropByteOrderMark("\xEF\xBB\xBFx"), "x");
  EXPECT_EQ(DropByteOrderMark("\xEF\xBB\xBF"), "");
  // Two of the three bytes are not a mark and stay.
  EXPECT_EQ(DropByteOrderMark("\xEF\xBB"), "\xEF\xBB");

  // The \r does not count towards the limit: kMaxLine - 1 letters plus \r still fit.
  const std::string fits = std::string(kMaxLine - 1, 'a') + "\r\n";
  LineReader ok(fits);
  EXPECT_EQ(ok.Next()->size(), kMaxLine - 1);
  const std::string tooLong(kMaxLine, 'a');
  LineReader last(tooLong);
  EXPECT_FALSE(last.Next().has_value());
  EXPECT_TRUE(last.TooLong());
  EXPECT_EQ(last.Number(), 1u);
}

}  // namespace
}  // namespace vorn::packagemanager
