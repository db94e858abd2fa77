/*
 * Checks the Markdown entry made from a list of changes, the line diff inside it, and how entries
 * are put into a marker file. The tests of the entry pass a fixed time, so the text can be
 * compared exactly, and Summary builds the block that closes it. The marker test works on a real
 * file whose entries carry a time it does not choose, so it checks only how the text begins and
 * ends. Each of its writes builds on the text left by the one before, so their order matters.
 */
#include "packagemanager/change_history.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "push_test_support.hpp"

namespace vorn::packagemanager {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The factor turns seconds into nanoseconds, and LL keeps the product in 64 bits. UTC makes the
// printed time the same on every machine.
const base::Time kWhen = base::FromUnixNano(1741107909LL * 1000000000LL, 0, "UTC");  // 2025-03-04 17:05:09

// The total is the sum of the three counts, so Summary(3, 2, 3) expects 8.
std::string Summary(int added, int modified, int deleted) {
  return "## Change Summary\n\n- Added: " + std::to_string(added) + " files\n- Modified: " + std::to_string(modified) +
         " files\n- Deleted: " + std::to_string(deleted) + " files\n- Total changes: " +
         std::to_string(added + modified + deleted) + " files\n\n";
}

TEST(History, ModifiedWholeFileWithItsDiff) {
  const std::vector<FileChange> changes{{"app/x.js", ChangeTypeModified, "a = 1\n", "a = 2\n"}};
  EXPECT_EQ(ChangeHistoryEntry(changes, kWhen),
            "# Change History - 2025-03-04 17:05:09\n\n"
            "## Modified (count:1)\n\n"
            "- `app/x.js`\n"
            "  ```diff\n"
            "  - a = 1\n"
            "  + a = 2\n"
            "  ```\n"
            "\n" +
                Summary(0, 1, 0));
}

TEST(History, AllSectionsFileRecordsBeforeKeyGroups) {
  // The records are mixed on purpose: single keys, whole files, a .msg file added whole and one
  // deleted with no text, in an order that differs from the one expected in the output.
  const std::vector<FileChange> changes{
      {"grp/a.msg", ChangeTypeModified, "S1F1 W L,0", "S1F1 W L,2"},
      {"app/moved.js", ChangeTypeModified, "a\nb\n", "b\na\n"},
      {"grp/a.msg", ChangeTypeAdded, "", "S1F9 X"},
      {"grp/b.msg", ChangeTypeAdded, "", "S2F1 W\nS2F2 L,0\n"},
      {"app/new.js", ChangeTypeAdded, "", "x"},
      {"grp/a.msg", ChangeTypeDeleted, "S1F2 L,0", ""},
      {"grp/gone.msg", ChangeTypeDeleted, "", ""},
      {"app/gone.js", ChangeTypeDeleted, "old", ""},
  };
  // Files without a key come first in each section, then the .msg groups. The text of grp/b.msg is
  // split at its first blank, so S2F1 becomes the key and all the rest its value. grp/gone.msg has
  // no text to take a key from and is listed as a plain file. app/moved.js has the same lines in
  // another order, so its diff is empty and no diff block is written.
  EXPECT_EQ(ChangeHistoryEntry(changes, kWhen),
            "# Change History - 2025-03-04 17:05:09\n\n"
            "## Added (count:3)\n\n"
            "- `app/new.js`\n"
            "- `grp/a.msg`\n"
            "  - S1F9: `X`\n"
            "- `grp/b.msg`\n"
            "  - S2F1: `W\nS2F2 L,0\n`\n"
            "\n"
            "## Modified (count:2)\n\n"
            "- `app/moved.js`\n"
            "- `grp/a.msg`\n"
            "  - S1F1: `W L,0` \u2192 `W L,2`\n"
            "\n"
            "## Deleted (count:3)\n\n"
            "- `grp/gone.msg`\n"
            "- `app/gone.js`\n"
            "- `grp/a.msg`\n"
            "  - S1F2: `L,0`\n"
            "\n" +
                Summary(3, 2, 3));
}

TEST(History, TooLargeAndTooMany) {
  // An old text of 2000 bytes is too large even though the new one has a single byte. Two texts of
  // 1999 bytes are still shown, so the limit is not on their sum.
  const std::string big(2000, 'x');
  const std::string almost(1999, 'y');
  // Same length as the other text but with another last byte, so there is a difference to show.
  const std::string almostToo = std::string(1998, 'y') + "z";
  std::vector<FileChange> changes{{"a.js", ChangeTypeModified, big, "b"},
                                  {"b.js", ChangeTypeModified, almost, almostToo}};
  const std::string entry = ChangeHistoryEntry(changes, kWhen);
  EXPECT_NE(entry.find("- `a.js`\n  - File too large to show diff (Previous: 2000 bytes, Current: 1 bytes)\n"),
            std::string::npos);
  EXPECT_NE(entry.find("- `b.js`\n  ```diff\n  - " + almost + "\n  + " + almostToo + "\n  ```\n\n## Change Summary"),
            std::string::npos);

  // The two sides of the limit: 99 records are listed, 100 are replaced by a notice.
  for (std::size_t count : {99u, 100u}) {
    std::vector<FileChange> many;
    for (std::size_t i = 0; i < count; ++i) many.push_back({"f" + std::to_string(i) + ".js", ChangeTypeAdded, "", "x"});
    const std::string text = ChangeHistoryEntry(many, kWhen);
    const std::string heading = "## Added (count:" + std::to_string(count) + ")\n\n";
    if (count == 100) {
      EXPECT_NE(text.find(heading + "Too many changes to display (100 items). Only showing count.\n\n## Change Summary"),
                std::string::npos);
    } else {
      EXPECT_NE(text.find(heading + "- `f0.js`\n"), std::string::npos);
      // Numbering starts at 0, so f98 is the last of 99. The summary follows it directly, which
      // shows that no notice was added.
      EXPECT_NE(text.find("- `f98.js`\n\n## Change Summary"), std::string::npos);
    }
  }
}

TEST(History, SimpleDiffComparesLineSets) {
  using V = std::vector<std::string_view>;
  // "b" is on both sides and drops out, blank lines are skipped, and "a" is shown twice because it
  // stands twice in the old text. Removed lines come before added ones.
  EXPECT_EQ(generateSimpleDiff(V{"a", "b", "  ", "a"}, V{"b", "c", ""}), (std::vector<std::string>{"- a", "- a", "+ c"}));
  EXPECT_TRUE(generateSimpleDiff(V{"a", "b"}, V{"b", "a"}).empty());
  // Lines are compared byte for byte, so a carriage return alone makes a difference.
  EXPECT_EQ(generateSimpleDiff(V{"x\r"}, V{"x"}), (std::vector<std::string>{"- x\r", "+ x"}));
  // Up to 20 lines are shown whole; past that, the first 20 and a line that says so.
  std::vector<std::string> names;
  // The list is filled before views are taken of it, since growing it could move the strings and
  // leave the views dangling.
  for (int i = 0; i < 25; ++i) names.push_back("l" + std::to_string(i));
  for (std::size_t lines : {20u, 21u, 25u}) {
    SCOPED_TRACE(lines);
    const V old(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(lines));
    const auto diff = generateSimpleDiff(old, V{});
    // With 21 or 25 lines the result is 20 lines and the notice, so 21 in both cases.
    ASSERT_EQ(diff.size(), lines > 20 ? 21u : lines);
    EXPECT_EQ(diff[19], "- l19");
    if (lines > 20) {
      EXPECT_EQ(diff[20], "... (truncated)");
    }
  }
}

TEST(History, MarkerGetsEntriesInFront) {
  TempDir tmp;
  const fs::path marker = tmp / "line1.vorn.md";
  WriteFile(marker, "", 0644);
  const std::vector<FileChange> one{{"app/a.js", ChangeTypeAdded, "", "x"}};
  ASSERT_TRUE(WriteChangesToVornMd(tmp.str(), "line1.vorn.md", one).has_value());
  const std::string first = ReadFile(marker);
  EXPECT_TRUE(first.starts_with("# Change History - "));
  // The marker was empty, so there is no older entry to set apart and no separator.
  EXPECT_EQ(first.find("---"), std::string::npos);
  EXPECT_TRUE(first.ends_with(Summary(1, 0, 0)));

  ASSERT_TRUE(WriteChangesToVornMd(tmp.str(), "line1.vorn.md", one).has_value());
  const std::string second = ReadFile(marker);
  // The newest entry stands first, and the older text follows the separator unchanged.
  EXPECT_TRUE(second.ends_with(Summary(1, 0, 0) + "---\n\n" + first)) << second;
  // Rewriting the marker must not let other users write to it.
  EXPECT_EQ(fs::status(marker).permissions() & fs::perms::others_write, fs::perms::none);

  // A marker the user keeps private stays private.
  fs::permissions(marker, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(WriteChangesToVornMd(tmp.str(), "line1.vorn.md", one).has_value());
  EXPECT_EQ(fs::status(marker).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const std::string third = ReadFile(marker);
  EXPECT_TRUE(third.ends_with("---\n\n" + second)) << third;

  // An empty list leaves the file alone; a name that is a path is refused.
  ASSERT_TRUE(WriteChangesToVornMd(tmp.str(), "line1.vorn.md", {}).has_value());
  EXPECT_EQ(ReadFile(marker), third);
  EXPECT_FALSE(WriteChangesToVornMd(tmp.str(), "../x.vorn.md", one).has_value());
  // The marker is the only entry in the folder, so the writes left no further file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vorn::packagemanager
