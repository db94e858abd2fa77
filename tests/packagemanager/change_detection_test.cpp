/*
 * Checks which changes are reported when a project folder is compared with its store, and how
 * lines are evened out before they are compared. A test that needs a starting state writes files,
 * stores them with PushAll, changes the folder and then calls Detect, so the list holds only what
 * differs from the push. The tests without a push show how a missing, empty or unusable store is
 * treated. Lists are compared whole, so the order of the records counts too.
 */
#include "packagemanager/change_detection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "packagemanager/push.hpp"
#include "packagemanager/push_procedure.hpp"
#include "push_test_support.hpp"

namespace vorn::packagemanager {

// gtest finds this by argument-dependent lookup, so it stands outside the unnamed namespace.
// Failed list comparisons then print the fields of each record.
void PrintTo(const FileChange& c, std::ostream* os) {
  *os << "{" << c.Path << ", " << c.Type << ", \"" << c.OldContent << "\", \"" << c.NewContent << "\"}";
}

namespace {

namespace fs = std::filesystem;
using testing::CaptureOutput;
using testing::TempDir;
using testing::WriteBytes;

// A project and its store as the push leaves it.
class Detection : public ::testing::Test {
 protected:
  fs::path project() const { return tmp_.path() / "proj"; }
  // The store lies beside the project folder, not in it, so it is no part of the tree being
  // compared.
  std::string db() const { return (tmp_.path() / "store.pd").string(); }
  void Write(const std::string& rel, std::string_view bytes) { WriteBytes(project() / rel, bytes); }
  void PushAll() {
    // The loop stops before the last ending, because .msg files go through a push of their own
    // below. Writing i + 1 < size() instead of i < size() - 1 keeps an empty list from wrapping
    // round.
    const auto& endings = PushEndings();
    for (std::size_t i = 0; i + 1 < endings.size(); ++i) ASSERT_TRUE(Push(project().string(), db(), endings[i]));
    CaptureOutput([&] { ASSERT_TRUE(PushSpaceSplitFile(project().string(), db(), ".msg")); });
  }
  // A failed comparison gives an empty list, but the EXPECT has marked the test as failed by then,
  // so it cannot pass for "no changes". The error is read only when that check fails.
  std::vector<FileChange> Detect(std::string* log = nullptr) {
    base::Result<std::vector<FileChange>> r;
    std::string out = CaptureOutput([&] { r = DetectChanges(project().string(), db(), PushEndings()); });
    if (log) *log = out;
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r ? *r : std::vector<FileChange>{};
  }

  TempDir tmp_;
};

TEST_F(Detection, EmptyFolderAndMissingStoreGiveNothingAndMakeNoStore) {
  fs::create_directories(project());
  EXPECT_TRUE(Detect().empty());
  EXPECT_FALSE(fs::exists(db()));
}

// A store file left empty (a first open that could not make it a store) holds no files yet.
TEST_F(Detection, EmptyStoreFileHoldsNothing) {
  Write("app/boot.js", "a = 1\n");
  WriteBytes(db(), "");
  const std::vector<FileChange> want{{"app/boot.js", ChangeTypeAdded, "", "a = 1\n"}};
  EXPECT_EQ(Detect(), want);
}

TEST_F(Detection, NewFilesAreAddedWhole) {
  Write("app/boot.js", "a = 1\n");
  Write("grp/a.msg", "S1F1 W L,0\nS1F2 L,0\n");
  Write("model/x.model", "k v\n");  // not compared
  // A .msg file the store does not know is one record with its whole text, not one record for each
  // key.
  const std::vector<FileChange> want{{"app/boot.js", ChangeTypeAdded, "", "a = 1\n"},
                                     {"grp/a.msg", ChangeTypeAdded, "", "S1F1 W L,0\nS1F2 L,0\n"}};
  EXPECT_EQ(Detect(), want);
}

TEST_F(Detection, WholeFilesIgnoreBlankLinesIndentationAndRunsOfBlanks) {
  Write("app/boot.js", "function f() {\n  return a + b;\n}\n");
  Write("app/x.rule", "r when a > 1 property: unit C\n");
  PushAll();
  // Differs from the pushed text in blank lines, a tab as indentation, runs of spaces and the
  // missing last line break, none of which count.
  Write("app/boot.js", "\nfunction  f() {\n\treturn a +   b;\n\n}");
  Write("app/x.rule", "r  when   a > 1 property: unit C\n");
  EXPECT_TRUE(Detect().empty());

  Write("app/x.rule", "r when a > 1 property: unit  C\n");
  // Blanks after "property:" do count, so one more space there is a change. The record carries the
  // texts with their final line break, not the normalised forms.
  const std::vector<FileChange> want{{"app/x.rule", ChangeTypeModified, "r when a > 1 property: unit C\n",
                                      "r when a > 1 property: unit  C\n"}};
  EXPECT_EQ(Detect(), want);
}

TEST_F(Detection, MsgKeysModifiedAddedDeleted) {
  Write("grp/a.msg", "S1F1 W L,0\nS1F2 L,0\nS1F3 W\n");
  PushAll();
  Write("grp/a.msg", "S1F1   W L,2\nS1F3 W\nS1F4 X\n");
  std::string log;
  // S1F3 is the same on both sides and gives no record. The three blanks after S1F1 are reduced to
  // one in the reported line, and the deleted key comes last.
  const std::vector<FileChange> want{
      {"grp/a.msg", ChangeTypeModified, "S1F1 W L,0", "S1F1 W L,2"},
      {"grp/a.msg", ChangeTypeAdded, "", "S1F4 X"},
      {"grp/a.msg", ChangeTypeDeleted, "S1F2 L,0", ""},
  };
  EXPECT_EQ(Detect(&log), want);
  // The log splits a line at its key: "S1F4 X" is printed as key:S1F4 and value:X.
  EXPECT_EQ(log,
            "[MODIFIED] file:grp/a.msg key:S1F1 old:W L,0 new:W L,2\n"
            "[ADDED] file:grp/a.msg key:S1F4 value:X\n"
            "[DELETED] file:grp/a.msg key:S1F2 value:L,0\n");
}

TEST_F(Detection, DeletedFiles) {
  Write("app/boot.js", "a\n");
  Write("app/gone.js", "gone\n");
  Write("grp/a.msg", "S1F1 W\n");
  PushAll();
  fs::remove(project() / "app/gone.js");
  fs::remove(project() / "grp/a.msg");
  // A .msg file that is gone as a whole gives one record with both texts empty, while another
  // deleted file carries its old text.
  const std::vector<FileChange> want{{"app/gone.js", ChangeTypeDeleted, "gone\n", ""},
                                     {"grp/a.msg", ChangeTypeDeleted, "", ""}};
  EXPECT_EQ(Detect(), want);
}

TEST_F(Detection, ByteOrderMarkAndUpperCaseEndingsShowOnEveryPush) {
  Write("grp/a.msg", "\xEF\xBB\xBFS1F1 W\n");
  Write("app/X.JS", "x\n");
  PushAll();
  // Nothing was changed after the push. The stored key has no byte order mark but the line read
  // from the folder keeps it, so the same line counts as one key added and another deleted.
  const std::vector<FileChange> want{
      {"app/X.JS", ChangeTypeAdded, "", "x\n"},
      {"grp/a.msg", ChangeTypeAdded, "", "\xEF\xBB\xBFS1F1 W"},
      {"grp/a.msg", ChangeTypeDeleted, "S1F1 W", ""},
  };
  EXPECT_EQ(Detect(), want);
}

TEST_F(Detection, UnreadableFileIsLeftOutWithAWarning) {
  Write("app/a.js", "a\n");
  PushAll();
  fs::remove(project() / "app/a.js");
  fs::create_symlink("a.js", project() / "app/a.js");  // a loop
  std::string log;
  // The unreadable file is missing from the folder's side, so its stored text is reported as
  // deleted.
  const std::vector<FileChange> want{{"app/a.js", ChangeTypeDeleted, "a\n", ""}};
  EXPECT_EQ(Detect(&log), want);
  EXPECT_NE(log.find("open " + (project() / "app/a.js").string() + ": Too many levels of symbolic links"),
            std::string::npos)
      << log;
}

TEST_F(Detection, StoreThatIsNoStoreIsAnError) {
  Write("app/a.js", "a\n");
  WriteBytes(db(), "not a store, just text that is long enough to be looked at by the store layer");
  // Called directly, because Detect would fail the test on an error.
  auto r = DetectChanges(project().string(), db(), PushEndings());
  EXPECT_FALSE(r.has_value());
}

TEST(Normalise, Lines) {
  EXPECT_EQ(normalizeKeyValueLine("a   b\tc"), "a b c");
  // Runs of blanks are reduced only before "property:"; after it they stay, and just the end of
  // the line is trimmed.
  EXPECT_EQ(normalizeKeyValueLine("k  v property:  x   y  "), "k v property:  x   y");
  // The space before "property:" is written even when nothing precedes it.
  EXPECT_EQ(normalizeKeyValueLine("property: a  b"), " property: a  b");
  // Lines are trimmed, empty ones dropped, and the rest joined without a final line break.
  EXPECT_EQ(normalizeContent("\n  a  b \n\n\t c\r\n"), "a b\nc");
  EXPECT_EQ(normalizeContent(""), "");
}

TEST(CompareMaps, EqualMapsGiveNothing) {
  const KeyValueMap m{{"a", "1"}, {"b", "2"}};
  // The inner check wants no records, the outer one no log output.
  EXPECT_TRUE(CaptureOutput([&] { EXPECT_TRUE(compareKeyValueMaps("x.msg", m, m).empty()); }).empty());
}

}  // namespace
}  // namespace vorn::packagemanager
