/*
 * Tests the text diff from its single steps up to DiffTexts, which takes two byte strings and
 * gives runs of deleted, inserted and equal text. Texts are decoded to code points first, and the
 * steps work on those: common parts are split off, the rest is bisected, and cleanups merge or
 * move the edits. Long texts may first be compared line by line. Most tests are tables of inputs
 * and exact results; where several diffs would be right, the test rebuilds both texts from the
 * diff and compares those instead.
 */
#include "helper/fileservice/text_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorn::fileservice {
namespace {

using detail::Clock;

constexpr DiffOp D = DiffOp::kDelete;
constexpr DiffOp E = DiffOp::kEqual;
constexpr DiffOp I = DiffOp::kInsert;

std::u32string U(std::string_view s) { return DecodeText(s); }

Diffs Make(std::initializer_list<std::pair<DiffOp, std::string_view>> list) {
  Diffs d;
  for (const auto& [op, text] : list) d.push_back(Diff{op, U(text)});
  return d;
}

// Writes a diff on one line, so that a failed comparison is readable: deleting a and inserting b
// gives -[a]+[b]. Run boundaries stay visible, so unmerged runs do not compare equal to merged
// ones.
std::string Show(const Diffs& diffs) {
  std::string out;
  for (const Diff& d : diffs) {
    out += d.op == D ? "-[" : d.op == I ? "+[" : "=[";
    out += EncodeText(d.text);
    out += "]";
  }
  return out;
}

// Rebuilds both texts from a diff.
std::pair<std::u32string, std::u32string> Texts(const Diffs& diffs) {
  std::u32string a, b;
  for (const Diff& d : diffs) {
    if (d.op != I) a += d.text;
    if (d.op != D) b += d.text;
  }
  return {a, b};
}

// Thirteen lines of 11 characters make 143, enough to pass the 100 characters above which lines
// are compared first.
std::u32string Repeat(std::string_view s, int n) {
  std::u32string out;
  for (int i = 0; i < n; ++i) out += U(s);
  return out;
}

// Zero means no time limit, not a limit that has already passed. The exact results of
// MainWithoutTimeLimit depend on it, because a limited diff may take the half-match split and give
// a longer edit list.
const DiffSettings kUntimed{std::chrono::milliseconds(0)};

TEST(TextDiff, MainWithoutTimeLimit) {
  struct Case {
    std::string a, b;
    Diffs want;
  };
  // Common ends come off first: a123bc and abc share a and bc, which leaves only the deletion of
  // 123. The bytes \xda\x80 are one code point, U+0680, and must never be split between two runs.
  const std::vector<Case> cases = {
      {"", "", Make({})},
      {"abc", "abc", Make({{E, "abc"}})},
      {"abc", "ab123c", Make({{E, "ab"}, {I, "123"}, {E, "c"}})},
      {"a123bc", "abc", Make({{E, "a"}, {D, "123"}, {E, "bc"}})},
      {"abc", "a123b456c", Make({{E, "a"}, {I, "123"}, {E, "b"}, {I, "456"}, {E, "c"}})},
      {"a123b456c", "abc", Make({{E, "a"}, {D, "123"}, {E, "b"}, {D, "456"}, {E, "c"}})},
      {"a", "b", Make({{D, "a"}, {I, "b"}})},
      {"Apples are a fruit.", "Bananas are also fruit.",
       Make({{D, "Apple"}, {I, "Banana"}, {E, "s are a"}, {I, "lso"}, {E, " fruit."}})},
      {"ax\t", "\xda\x80x", Make({{D, "a"}, {I, "\xda\x80"}, {E, "x"}, {D, "\t"}})},
      {"1ayb2", "abxab", Make({{D, "1"}, {E, "a"}, {D, "y"}, {E, "b"}, {D, "2"}, {I, "xab"}})},
      {"abcy", "xaxcxabc", Make({{I, "xaxcx"}, {E, "abc"}, {D, "y"}})},
      {"ABCDa=bcd=efghijklmnopqrsEFGHIJKLMNOefg", "a-bcd-efghijklmnopqrs",
       Make({{D, "ABCD"}, {E, "a"}, {D, "="}, {I, "-"}, {E, "bcd"}, {D, "="}, {I, "-"}, {E, "efghijklmnopqrs"},
             {D, "EFGHIJKLMNOefg"}})},
      {"a [[Pennsylvania]] and [[New", " and [[Pennsylvania]]",
       Make({{I, " "}, {E, "a"}, {I, "nd"}, {E, " [[Pennsylvania]]"}, {D, " and [[New"}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(DiffMain(U(c.a), U(c.b), false, kUntimed)), Show(c.want)) << c.a << " -> " << c.b;
  }
}

// A half match is a shared piece at least half as long as the longer text, given as the start and
// end of the first text, those of the second, then the piece. 56789 is 5 of 10 characters and is
// just enough; 23 is 2 of 5 and is not. Swapping the texts swaps the two pairs.
TEST(TextDiff, HalfMatch) {
  using detail::DiffHalfMatch;
  using detail::HalfMatch;
  auto hm = [](std::string_view a, std::string_view b, std::string_view c, std::string_view d, std::string_view m) {
    return HalfMatch{U(a), U(b), U(c), U(d), U(m)};
  };
  EXPECT_FALSE(DiffHalfMatch(U("1234567890"), U("abcdef"), true));
  EXPECT_FALSE(DiffHalfMatch(U("12345"), U("23"), true));
  EXPECT_EQ(DiffHalfMatch(U("1234567890"), U("a345678z"), true), hm("12", "90", "a", "z", "345678"));
  EXPECT_EQ(DiffHalfMatch(U("a345678z"), U("1234567890"), true), hm("a", "z", "12", "90", "345678"));
  EXPECT_EQ(DiffHalfMatch(U("abc56789z"), U("1234567890"), true), hm("abc", "z", "1234", "0", "56789"));
  EXPECT_EQ(DiffHalfMatch(U("a23456xyz"), U("1234567890"), true), hm("a", "xyz", "1", "7890", "23456"));
  EXPECT_EQ(DiffHalfMatch(U("121231234123451234123121"), U("a1234123451234z"), true),
            hm("12123", "123121", "a", "z", "1234123451234"));
  EXPECT_EQ(DiffHalfMatch(U("x-=-=-=-=-=-=-=-=-=-=-=-="), U("xx-=-=-=-=-=-=-="), true),
            hm("", "-=-=-=-=-=", "x", "", "x-=-=-=-=-=-=-="));
  EXPECT_EQ(DiffHalfMatch(U("-=-=-=-=-=-=-=-=-=-=-=-=y"), U("-=-=-=-=-=-=-=yy"), true),
            hm("-=-=-=-=-=", "", "", "y", "-=-=-=-=-=-=-=y"));
  // Not the shortest diff: without a time limit there is no split.
  EXPECT_EQ(DiffHalfMatch(U("qHilloHelloHew"), U("xHelloHeHulloy"), true), hm("qHillo", "w", "x", "Hulloy", "HelloHe"));
  EXPECT_FALSE(DiffHalfMatch(U("qHilloHelloHew"), U("xHelloHeHulloy"), false));
}

// The deadline is a point in time, not a duration: the maximum lets the search finish, the minimum
// has already passed when it starts.
TEST(TextDiff, Bisect) {
  EXPECT_EQ(Show(detail::DiffBisect(U("cat"), U("map"), Clock::time_point::max())),
            Show(Make({{D, "c"}, {I, "m"}, {E, "a"}, {D, "t"}, {I, "p"}})));
  // At the deadline the texts are given whole.
  EXPECT_EQ(Show(detail::DiffBisect(U("cat"), U("map"), Clock::time_point::min())), Show(Make({{D, "cat"}, {I, "map"}})));
}

TEST(TextDiff, CleanupMerge) {
  struct Case {
    Diffs in, want;
  };
  // Neighbouring edits are joined by kind, then common ends are taken out: deleting a and dc makes
  // adc, which against the inserted abc leaves a, minus d, plus b, c. An edit between two equal
  // runs is slid sideways if that removes one of them. With a, -b, c, -ac, x the second deletion
  // slides over c to become ca and joins b as bca, which then slides over a to become abc,
  // followed by acx.
  const std::vector<Case> cases = {
      {Make({}), Make({})},
      {Make({{E, "a"}, {D, "b"}, {I, "c"}}), Make({{E, "a"}, {D, "b"}, {I, "c"}})},
      {Make({{E, "a"}, {E, "b"}, {E, "c"}}), Make({{E, "abc"}})},
      {Make({{D, "a"}, {D, "b"}, {D, "c"}}), Make({{D, "abc"}})},
      {Make({{I, "a"}, {I, "b"}, {I, "c"}}), Make({{I, "abc"}})},
      {Make({{D, "a"}, {I, "b"}, {D, "c"}, {I, "d"}, {E, "e"}, {E, "f"}}), Make({{D, "ac"}, {I, "bd"}, {E, "ef"}})},
      {Make({{D, "a"}, {I, "abc"}, {D, "dc"}}), Make({{E, "a"}, {D, "d"}, {I, "b"}, {E, "c"}})},
      {Make({{E, "x"}, {D, "a"}, {I, "abc"}, {D, "dc"}, {E, "y"}}), Make({{E, "xa"}, {D, "d"}, {I, "b"}, {E, "cy"}})},
      {Make({{E, "a"}, {I, "ba"}, {E, "c"}}), Make({{I, "ab"}, {E, "ac"}})},
      {Make({{E, "c"}, {I, "ab"}, {E, "a"}}), Make({{E, "ca"}, {I, "ba"}})},
      {Make({{E, "a"}, {D, "b"}, {E, "c"}, {D, "ac"}, {E, "x"}}), Make({{D, "abc"}, {E, "acx"}})},
      {Make({{E, "x"}, {D, "ca"}, {E, "c"}, {D, "b"}, {E, "a"}}), Make({{E, "xca"}, {D, "cba"}})},
      {Make({{D, "b"}, {I, "ab"}, {E, "c"}}), Make({{I, "a"}, {E, "bc"}})},
      {Make({{E, ""}, {I, "a"}, {E, "b"}}), Make({{I, "a"}, {E, "b"}})},
      // Edits without text are dropped, and the runs around them merge.
      {Make({{E, "a"}, {D, ""}, {E, "b"}}), Make({{E, "ab"}})},
      {Make({{D, "a"}, {I, ""}, {E, "b"}}), Make({{D, "a"}, {E, "b"}})},
      {Make({{E, "a"}, {I, ""}}), Make({{E, "a"}})},
      {Make({{D, ""}, {I, "a"}, {E, "b"}, {D, ""}, {E, "c"}}), Make({{I, "a"}, {E, "bc"}})},
  };
  for (const Case& c : cases) {
    // The cleanup works in place, so it gets a copy and the failure message can still show the
    // input.
    Diffs d = c.in;
    detail::DiffCleanupMerge(d);
    EXPECT_EQ(Show(d), Show(c.want)) << Show(c.in);
  }
}

TEST(TextDiff, CleanupSemantic) {
  struct Case {
    Diffs in, want;
  };
  // An equal run goes when it is no longer than the longer edit on each side. One removal can
  // allow another: in -ab, cd, -e, f, +g the run f goes first, since e and g are as long as it is;
  // the edits after cd are then 2 long, so cd goes too. Next, a deletion and insertion that
  // overlap by at least half of one of them give up the overlap as an equal run: xx in abcxx and
  // xxdef is 2 of 5 and stays, xxx in abcxxx and xxxdef is 3 of 6 and comes out.
  const std::vector<Case> cases = {
      {Make({}), Make({})},
      {Make({{D, "ab"}, {I, "cd"}, {E, "12"}, {D, "e"}}), Make({{D, "ab"}, {I, "cd"}, {E, "12"}, {D, "e"}})},
      {Make({{D, "abc"}, {I, "ABC"}, {E, "1234"}, {D, "wxyz"}}), Make({{D, "abc"}, {I, "ABC"}, {E, "1234"}, {D, "wxyz"}})},
      {Make({{D, "a"}, {E, "b"}, {D, "c"}}), Make({{D, "abc"}, {I, "b"}})},
      {Make({{D, "ab"}, {E, "cd"}, {D, "e"}, {E, "f"}, {I, "g"}}), Make({{D, "abcdef"}, {I, "cdfg"}})},
      {Make({{I, "1"}, {E, "A"}, {D, "B"}, {I, "2"}, {E, "_"}, {I, "1"}, {E, "A"}, {D, "B"}, {I, "2"}}),
       Make({{D, "AB_AB"}, {I, "1A2_1A2"}})},
      {Make({{E, "The c"}, {D, "ow and the c"}, {E, "at."}}), Make({{E, "The "}, {D, "cow and the "}, {E, "cat."}})},
      {Make({{D, "abcxx"}, {I, "xxdef"}}), Make({{D, "abcxx"}, {I, "xxdef"}})},
      {Make({{D, "abcxxx"}, {I, "xxxdef"}}), Make({{D, "abc"}, {E, "xxx"}, {I, "def"}})},
      {Make({{D, "xxxabc"}, {I, "defxxx"}}), Make({{I, "def"}, {E, "xxx"}, {D, "abc"}})},
      {Make({{D, "abcd1212"}, {I, "1212efghi"}, {E, "----"}, {D, "A3"}, {I, "3BC"}}),
       Make({{D, "abcd"}, {E, "1212"}, {I, "efghi"}, {E, "----"}, {D, "A"}, {E, "3"}, {I, "BC"}})},
      // An overlap of exactly half of one edit is extracted, whichever edit and either way round.
      {Make({{D, "abcxx"}, {I, "xxde"}}), Make({{D, "abc"}, {E, "xx"}, {I, "de"}})},
      {Make({{D, "xxab"}, {I, "defgxx"}}), Make({{I, "defg"}, {E, "xx"}, {D, "ab"}})},
      {Make({{D, "xxabc"}, {I, "dexx"}}), Make({{I, "de"}, {E, "xx"}, {D, "abc"}})},
      // Overlaps as long both ways: the deletion's end is taken.
      {Make({{D, "xa"}, {I, "axx"}}), Make({{D, "x"}, {E, "a"}, {I, "xx"}})},
  };
  for (const Case& c : cases) {
    Diffs d = c.in;
    detail::DiffCleanupSemantic(d);
    EXPECT_EQ(Show(d), Show(c.want)) << Show(c.in);
  }
}

TEST(TextDiff, CleanupSemanticLossless) {
  struct Case {
    Diffs in, want;
  };
  // An edit between equal runs can slide without changing either text, as long as the character it
  // leaves on one side equals the one it takes on the other. It stops where the cut reads best:
  // after a blank line, a line break, a sentence, a space or a hyphen, or at the edge of the text.
  // In the last case the cut after the full stop wins over the one after the space.
  const std::vector<Case> cases = {
      {Make({{E, "AAA\r\n\r\nBBB"}, {I, "\r\nDDD\r\n\r\nBBB"}, {E, "\r\nEEE"}}),
       Make({{E, "AAA\r\n\r\n"}, {I, "BBB\r\nDDD\r\n\r\n"}, {E, "BBB\r\nEEE"}})},
      {Make({{E, "AAA\r\nBBB"}, {I, " DDD\r\nBBB"}, {E, " EEE"}}),
       Make({{E, "AAA\r\n"}, {I, "BBB DDD\r\n"}, {E, "BBB EEE"}})},
      {Make({{E, "The c"}, {I, "ow and the c"}, {E, "at."}}), Make({{E, "The "}, {I, "cow and the "}, {E, "cat."}})},
      {Make({{E, "The-c"}, {I, "ow-and-the-c"}, {E, "at."}}), Make({{E, "The-"}, {I, "cow-and-the-"}, {E, "cat."}})},
      {Make({{E, "a"}, {D, "a"}, {E, "ax"}}), Make({{D, "a"}, {E, "aax"}})},
      {Make({{E, "xa"}, {D, "a"}, {E, "a"}}), Make({{E, "xaa"}, {D, "a"}})},
      {Make({{E, "The xxx. The "}, {I, "zzz. The "}, {E, "yyy."}}),
       Make({{E, "The xxx."}, {I, " The zzz."}, {E, " The yyy."}})},
  };
  for (const Case& c : cases) {
    Diffs d = c.in;
    detail::DiffCleanupSemanticLossless(d);
    EXPECT_EQ(Show(d), Show(c.want)) << Show(c.in);
  }
}

// Counts the longest end of the first text that is also a start of the second; the order of the
// arguments matters.
TEST(TextDiff, CommonOverlap) {
  EXPECT_EQ(detail::DiffCommonOverlap(U(""), U("abcd")), 0u);
  EXPECT_EQ(detail::DiffCommonOverlap(U("abc"), U("abcd")), 3u);
  EXPECT_EQ(detail::DiffCommonOverlap(U("123456"), U("abcd")), 0u);
  EXPECT_EQ(detail::DiffCommonOverlap(U("123456xxx"), U("xxxabcd")), 3u);
  // The second text starts with the single code point U+FB01, a ligature, which must not count as
  // the letters f and i.
  EXPECT_EQ(detail::DiffCommonOverlap(U("fi"), U("\xef\xac\x81i")), 0u);
}

TEST(TextDiff, LineModeGivesTheSameTexts) {
  // Many lines: the line pass must give the same diff as the character pass here.
  std::u32string a = Repeat("1234567890\n", 13);
  std::u32string b = Repeat("abcdefghij\n", 13);
  EXPECT_EQ(Show(DiffMain(a, b, true)), Show(DiffMain(a, b, false)));
  // One long line: no line pass at all.
  a = Repeat("1234567890", 13);
  b = Repeat("abcdefghij", 13);
  EXPECT_EQ(Show(DiffMain(a, b, true)), Show(DiffMain(a, b, false)));
  // Overlapping lines: the texts come back whole.
  a = Repeat("1234567890\n", 13);
  b = U("abcdefghij\n1234567890\n1234567890\n1234567890\nabcdefghij\n1234567890\n1234567890\n1234567890\nabcdefghij\n"
        "1234567890\n1234567890\n1234567890\nabcdefghij\n");
  // The two passes may cut these repeated lines differently, so only the rebuilt texts are
  // compared. The next check ties them to the inputs, as both passes could be wrong in the same
  // way.
  EXPECT_EQ(Texts(DiffMain(a, b, true)), Texts(DiffMain(a, b, false)));
  EXPECT_EQ(Texts(DiffMain(a, b, true)), std::make_pair(a, b));
}

TEST(TextDiff, TextRunsOfEdits) {
  struct Case {
    std::string name, before, after;
    std::vector<TextRun> want;
  };
  std::string longFile;
  for (int i = 0; i < 20; ++i) longFile += "S1F" + std::to_string(i) + " W L,0\n";
  // In the last case each invalid byte is decoded to U+FFFD and comes back as its three bytes EF
  // BF BD. The runs therefore do not give back the original bytes of such a text.
  const std::vector<Case> cases = {
      {"append a line", "S1F1 W L,0\n", "S1F1 W L,0\nS2F1 W L,0\n",
       {{E, "S1F1 W L,0\n"}, {I, "S2F1 W L,0\n"}}},
      {"append to a long file", longFile, longFile + "S2F1 W L,0\n", {{E, longFile}, {I, "S2F1 W L,0\n"}}},
      {"one character", "S1F1 W L,0\n", "S1F1 WB L,0\n", {{E, "S1F1 W"}, {I, "B"}, {E, " L,0\n"}}},
      {"unchanged", "abc\n", "abc\n", {{E, "abc\n"}}},
      {"first content", "", "temp num BACKUP\n", {{I, "temp num BACKUP\n"}}},
      {"line deleted", "a 1\nb 2\nc 3\n", "a 1\nc 3\n", {{E, "a 1\n"}, {D, "b 2\n"}, {E, "c 3\n"}}},
      {"invalid bytes", "a\xff", "a\xff\xfe", {{E, "a\xef\xbf\xbd"}, {I, "\xef\xbf\xbd"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiffTexts(c.before, c.after), c.want) << c.name;
  }
}

// Each run the watcher reports holds text, and no run follows one of its own kind.
TEST(TextDiff, TextRunsAreNeverEmpty) {
  const std::string tenLines =
      "line three\nline four\nline five\nline six\nline seven\nline eight\nline nine\nline ten\n";
  struct Case {
    std::string name, before, after;
  };
  const std::vector<Case> cases = {
      // The line pass pairs the unfinished last line with the finished one; their overlap is the
      // whole unfinished line.
      {"last line finished",
       "line one\nline two\nline three\nline four\nline five\nline six\nline Seven\nline eight\nline nine\n"
       "line ten\nline ",
       "one\nline 2\n" + tenLines + "line eleven\n"},
      {"lines changed", "a\n" + tenLines + "b\n", "c\n" + tenLines + "d\n"},
  };
  for (const Case& c : cases) {
    const auto runs = DiffTexts(c.before, c.after);
    std::string before, after;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_FALSE(runs[i].text.empty()) << c.name << ": run " << i;
      if (i > 0) {
        EXPECT_NE(runs[i].op, runs[i - 1].op) << c.name << ": run " << i;
      }
      // Joining the runs again shows that no text was lost when empty runs were dropped. This
      // holds byte for byte only because these inputs are valid UTF-8.
      if (runs[i].op != I) before += runs[i].text;
      if (runs[i].op != D) after += runs[i].text;
    }
    EXPECT_EQ(before, c.before) << c.name;
    EXPECT_EQ(after, c.after) << c.name;
  }
}

TEST(TextDiff, LineModeOnChangedLinesOfLongFile) {
  struct Case {
    std::string name;
    std::vector<int> changed;  // the lines given the new text
    std::string line;          // the new text of such a line
    std::vector<TextRun> edits;
  };
  const std::vector<Case> cases = {
      {"one line", {7}, " num BACKUP", {{I, " BACKUP"}}},
      // Each block of changed lines is diffed again by characters, every one of them, so no
      // changed line comes as a whole deletion and insertion.
      {"four lines changed in two places",
       {2, 7, 12, 17},
       " W num BACKUP",
       {{I, "W "}, {I, " BACKUP"}, {I, "W "}, {I, " BACKUP"}, {I, "W "}, {I, " BACKUP"}, {I, "W "}, {I, " BACKUP"}}},
  };
  for (const Case& c : cases) {
    std::string before, after;
    for (int i = 0; i < 20; ++i) {
      const bool changed = std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
      before += "key" + std::to_string(i) + " num\n";
      after += "key" + std::to_string(i) + (changed ? c.line : " num") + "\n";
    }
    const auto runs = DiffTexts(before, after);
    std::vector<TextRun> edits;
    for (const TextRun& r : runs) {
      if (r.op != E) edits.push_back(r);
    }
    EXPECT_EQ(edits, c.edits) << c.name;
  }
}

// Lines inserted between edits spread over a file come as whole lines, each with its line feed,
// once the changed part of both texts is longer than 100 characters; up to 100 the characters alone
// are diffed.
TEST(TextDiff, LinePassPastOneHundredCharacters) {
  // The first line and the last are edited; a line is inserted after every second line between.
  auto texts = [](std::string_view last) {
    const std::vector<std::string> names = {"S1F2",    "S2F1 W", "S2F2",    "S5F1 W", "S5F2",
                                            "S6F11 W", "S6F12",  "S10F1 W", std::string(last)};
    std::string before = "S1F1 W\nL,0\n", after = "S1F3 W\nL,0\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
      before += names[i] + "\nL,0\n";
      after += names[i] + "\n";
      // Indexes 0, 2, 4, 6 and 8 get a new line. The last name gets no L,0 after it, so at the end
      // S9F8 stands in place of L,0 and the two become a deletion and an insertion.
      if (i % 2 == 0) after += "S9F" + std::to_string(i) + "\n";
      if (i + 1 < names.size()) after += "L,0\n";
    }
    return std::make_pair(before, after);
  };

  // Without "S1F" before the edits and the line feed after them, 101 and 122 characters.
  const auto [before, after] = texts("S10F12");
  ASSERT_EQ(before.size(), 105u);
  EXPECT_EQ(DiffTexts(before, after),
            (std::vector<TextRun>{{E, "S1F"},
                                  {D, "1"},
                                  {I, "3"},
                                  {E, " W\nL,0\nS1F2\n"},
                                  {I, "S9F0\n"},
                                  {E, "L,0\nS2F1 W\nL,0\nS2F2\n"},
                                  {I, "S9F2\n"},
                                  {E, "L,0\nS5F1 W\nL,0\nS5F2\n"},
                                  {I, "S9F4\n"},
                                  {E, "L,0\nS6F11 W\nL,0\nS6F12\n"},
                                  {I, "S9F6\n"},
                                  {E, "L,0\nS10F1 W\nL,0\nS10F12\n"},
                                  {D, "L,0"},
                                  {I, "S9F8"},
                                  {E, "\n"}}));

  // 100 characters: the runs of the character diff.
  const auto [shorter, shorterAfter] = texts("S10F2");
  // One character less leaves 100 in the changed part. The other text still has 121 there, so the
  // line pass needs both texts to be over the limit.
  ASSERT_EQ(shorter.size(), 104u);
  std::vector<TextRun> byCharacters;
  for (const Diff& d : DiffMain(DecodeText(shorter), DecodeText(shorterAfter), false)) {
    byCharacters.push_back(TextRun{d.op, EncodeText(d.text)});
  }
  EXPECT_EQ(DiffTexts(shorter, shorterAfter), byCharacters);
}

TEST(TextDiff, BinaryTextsComeBackWhole) {
  std::string a, b;
  // Both factors are odd, so each text runs through all 256 byte values, nul and line feed among
  // them, before it repeats.
  for (int i = 0; i < 1500; ++i) {
    a.push_back(static_cast<char>((i * 7919) % 256));
    b.push_back(static_cast<char>((i * 104729 + 13) % 256));
  }
  const Diffs diffs = DiffMain(DecodeText(a), DecodeText(b), true);
  // The comparison is with the decoded texts, since invalid bytes have already become U+FFFD
  // there.
  EXPECT_EQ(Texts(diffs), std::make_pair(DecodeText(a), DecodeText(b)));
}

}  // namespace
}  // namespace vorn::fileservice
