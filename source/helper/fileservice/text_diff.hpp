#pragma once
// Character-level text diff in the diff-match-patch form: common prefix and suffix first, then
// containment, the half-match split (only with a time limit), an optional line-level pre-pass for
// texts longer than 100 characters, and Myers' bisection, each result normalised by merging
// neighbouring edits and sliding single edits across equalities. The result is a list of runs, each
// deleted, inserted or equal; joining the equal and deleted runs gives the old text, the equal and
// inserted runs the new one. No run is empty, and no run follows one of its own kind.
//
// Texts are diffed as sequences of code points. A byte text is decoded from UTF-8 first; every byte
// that starts no valid sequence counts as one character U+FFFD, so the runs of a text that is not
// valid UTF-8 carry U+FFFD in its place.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fileservice {

enum class DiffOp : int { kDelete = -1, kEqual = 0, kInsert = 1 };

struct Diff {
  DiffOp op = DiffOp::kEqual;
  std::u32string text;
  bool operator==(const Diff&) const = default;
};
using Diffs = std::vector<Diff>;

struct DiffSettings {
  // The time limit of one diff; zero or less: no limit (and no half-match split, which may give a
  // result that is not the shortest).
  std::chrono::milliseconds timeout{1000};
};

// The diff from text1 to text2. With `checklines`, texts longer than 100 characters are first
// diffed line by line and the changed blocks then character by character.
Diffs DiffMain(std::u32string_view text1, std::u32string_view text2, bool checklines, const DiffSettings& settings = {});

// One run of a byte text diff, its text in UTF-8.
struct TextRun {
  DiffOp op = DiffOp::kEqual;
  std::string text;
  bool operator==(const TextRun&) const = default;
};
// The runs from `before` to `after` with the default settings and the line pre-pass.
std::vector<TextRun> DiffTexts(std::string_view before, std::string_view after);

std::u32string DecodeText(std::string_view text);
std::string EncodeText(std::u32string_view text);

// The steps of DiffMain, open for their own tests.
namespace detail {

using Clock = std::chrono::steady_clock;

struct HalfMatch {
  std::u32string text1A, text1B, text2A, text2B, common;
  bool operator==(const HalfMatch&) const = default;
};
// Two texts that share a run at least half as long as the longer one: the parts before and after
// it in each text, and the run. Only when the diff has a time limit (`timed`).
std::optional<HalfMatch> DiffHalfMatch(std::u32string_view text1, std::u32string_view text2, bool timed);
// The middle snake of Myers' algorithm, recursing on both halves; at the deadline the whole texts
// are given as one deletion and one insertion.
Diffs DiffBisect(std::u32string_view text1, std::u32string_view text2, Clock::time_point deadline);
// Drops runs without text, merges neighbouring runs of the same kind, factors common prefixes and
// suffixes out of neighbouring deletions and insertions, and slides single edits across equalities.
void DiffCleanupMerge(Diffs& diffs);
// Removes small equalities between edits and extracts overlaps of deletions and insertions.
void DiffCleanupSemantic(Diffs& diffs);
// Slides single edits to word and line boundaries.
void DiffCleanupSemanticLossless(Diffs& diffs);
// Length of the longest suffix of text1 that is a prefix of text2.
std::size_t DiffCommonOverlap(std::u32string_view text1, std::u32string_view text2);

}  // namespace detail
}  // namespace vorn::fileservice
