/*
 * Computes the difference of two texts as a sequence of equal, deleted and inserted runs, working
 * on code points rather than bytes. DiffTexts decodes both sides and calls DiffMain, which fixes
 * the deadline and enters MainRunes. MainRunes strips the common ends, lets Compute choose a
 * shortcut, a half-match split, a line pass or Bisect, and merges the result; the splits call
 * MainRunes again on smaller pieces. The Context is passed unchanged through this recursion, so
 * all pieces share one time budget. The semantic cleanups run inside the line pass only, so
 * shorter texts come out without them.
 */
#include "helper/fileservice/text_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "base/text.hpp"

namespace vorn::fileservice {
namespace {

using View = std::u32string_view;
using detail::Clock;

// The deadline is a point in time, not a duration, so nested calls cannot extend it. When timed is
// false, the deadline is the clock's maximum and the half-match shortcut is off, because that
// shortcut may miss the shortest difference.
struct Context {
  Clock::time_point deadline;
  bool timed = false;
};

Diff Make(DiffOp op, View text) { return Diff{op, std::u32string(text)}; }

std::size_t CommonPrefix(View a, View b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::size_t CommonSuffix(View a, View b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

Diffs MainRunes(View text1, View text2, bool checklines, const Context& ctx);

// Cuts both texts at a point (x, y) that lies on a shortest edit path, so the two halves can be
// solved independently and joined in order. Line mode stays off for the halves.
Diffs BisectSplit(View text1, View text2, std::size_t x, std::size_t y, const Context& ctx) {
  Diffs diffs = MainRunes(text1.substr(0, x), text2.substr(0, y), false, ctx);
  Diffs tail = MainRunes(text1.substr(x), text2.substr(y), false, ctx);
  diffs.insert(diffs.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  return diffs;
}

// Myers' search for the middle of a shortest edit path. A point (x, y) means x characters of text1
// and y of text2 are consumed, and diagonal k is x - y. v1 holds the furthest x reached on each
// diagonal from the front, v2 the same counted from the ends. After each round of d edits the two
// are compared; where they overlap, the problem is split in two.
Diffs Bisect(View text1, View text2, const Context& ctx) {
  const std::ptrdiff_t n1 = static_cast<std::ptrdiff_t>(text1.size());
  const std::ptrdiff_t n2 = static_cast<std::ptrdiff_t>(text2.size());
  // Half of the largest possible edit count, rounded up, since each side has to cover only half of
  // the path: lengths 3 and 4 give 4.
  const std::ptrdiff_t maxD = (n1 + n2 + 1) / 2;
  const std::ptrdiff_t vOffset = maxD;
  const std::ptrdiff_t vLength = 2 * maxD;
  // Diagonals can be negative, so they are stored shifted by vOffset; -1 marks a diagonal not
  // reached yet.
  std::vector<std::ptrdiff_t> v1(static_cast<std::size_t>(vLength), -1);
  std::vector<std::ptrdiff_t> v2(static_cast<std::size_t>(vLength), -1);
  // Seeds round 0, where k is 0 and equal to -d, so x is read from diagonal 1 and starts at 0. The
  // slot exists only if maxD is at least 2, that is, with three or more characters in total;
  // Compute comes here with at least two on each side.
  v1[static_cast<std::size_t>(vOffset + 1)] = 0;
  v2[static_cast<std::size_t>(vOffset + 1)] = 0;
  const std::ptrdiff_t delta = n1 - n2;
  // With an odd total the front path meets the reverse path.
  const bool front = delta % 2 != 0;
  // These margins narrow the loops below by diagonals that have already left the graph, so later
  // rounds do not walk them again.
  std::ptrdiff_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
  auto at = [](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t i) -> std::ptrdiff_t& {
    return v[static_cast<std::size_t>(i)];
  };

  for (std::ptrdiff_t d = 0; d < maxD; ++d) {
    // Checked once per round. Running out of time still gives a correct result, only a coarse one:
    // the whole of text1 deleted and the whole of text2 inserted.
    if (Clock::now() > ctx.deadline) break;

    // After d edits a path can only be on a diagonal with the same parity as d, hence the step of
    // 2. The neighbouring entries read below are therefore those of the previous round.
    for (std::ptrdiff_t k1 = -d + k1start; k1 < d + 1 - k1end; k1 += 2) {
      const std::ptrdiff_t k1Offset = vOffset + k1;
      std::ptrdiff_t x1;
      // Continues from whichever neighbour got further. Coming from k1 + 1 keeps x and raises y,
      // an insertion; coming from k1 - 1 raises x, a deletion. At the outermost diagonals only one
      // neighbour is available.
      if (k1 == -d || (k1 != d && at(v1, k1Offset - 1) < at(v1, k1Offset + 1))) {
        x1 = at(v1, k1Offset + 1);
      } else {
        x1 = at(v1, k1Offset - 1) + 1;
      }
      std::ptrdiff_t y1 = x1 - k1;
      // Equal characters cost no edit, so the path runs along the diagonal as far as they go.
      while (x1 < n1 && y1 < n2 && text1[static_cast<std::size_t>(x1)] == text2[static_cast<std::size_t>(y1)]) {
        ++x1;
        ++y1;
      }
      at(v1, k1Offset) = x1;
      if (x1 > n1) {
        k1end += 2;  // ran off the right of the graph
      } else if (y1 > n2) {
        k1start += 2;  // ran off the bottom
      } else if (front) {
        // The same diagonal seen from the other end: with x2 = n1 - x and y2 = n2 - y, the reverse
        // number is delta - k1.
        const std::ptrdiff_t k2Offset = vOffset + delta - k1;
        if (k2Offset >= 0 && k2Offset < vLength && at(v2, k2Offset) != -1) {
          // v2 counts from the end of text1, so it is turned into a front position before the
          // comparison.
          const std::ptrdiff_t x2 = n1 - at(v2, k2Offset);
          if (x1 >= x2) {
            return BisectSplit(text1, text2, static_cast<std::size_t>(x1), static_cast<std::size_t>(y1), ctx);
          }
        }
      }
    }

    // The mirror image of the loop above: x2 and y2 count characters consumed from the ends of the
    // texts, so index n1 - x2 - 1 is the next one to compare.
    for (std::ptrdiff_t k2 = -d + k2start; k2 < d + 1 - k2end; k2 += 2) {
      const std::ptrdiff_t k2Offset = vOffset + k2;
      std::ptrdiff_t x2;
      if (k2 == -d || (k2 != d && at(v2, k2Offset - 1) < at(v2, k2Offset + 1))) {
        x2 = at(v2, k2Offset + 1);
      } else {
        x2 = at(v2, k2Offset - 1) + 1;
      }
      std::ptrdiff_t y2 = x2 - k2;
      while (x2 < n1 && y2 < n2 &&
             text1[static_cast<std::size_t>(n1 - x2 - 1)] == text2[static_cast<std::size_t>(n2 - y2 - 1)]) {
        ++x2;
        ++y2;
      }
      at(v2, k2Offset) = x2;
      if (x2 > n1) {
        k2end += 2;  // ran off the left
      } else if (y2 > n2) {
        k2start += 2;  // ran off the top
      } else if (!front) {
        const std::ptrdiff_t k1Offset = vOffset + delta - k2;
        if (k1Offset >= 0 && k1Offset < vLength && at(v1, k1Offset) != -1) {
          const std::ptrdiff_t x1 = at(v1, k1Offset);
          // Recovers y from x and the diagonal, as k1 is k1Offset - vOffset. For "cat" and "map"
          // the paths meet in round 2 at x1 = 2, y1 = 2, since the reverse path has come back to x
          // = 1; the split gives "ca" with "ma" and "t" with "p".
          const std::ptrdiff_t y1 = vOffset + x1 - k1Offset;
          if (x1 >= n1 - x2) {
            return BisectSplit(text1, text2, static_cast<std::size_t>(x1), static_cast<std::size_t>(y1), ctx);
          }
        }
      }
    }
  }
  // Out of time, or nothing in common.
  return Diffs{Make(DiffOp::kDelete, text1), Make(DiffOp::kInsert, text2)};
}

// The half-match seeded by the quarter of `longText` that starts at i.
std::optional<detail::HalfMatch> HalfMatchAt(View longText, View shortText, std::size_t i) {
  // Every occurrence of the seed in the shorter text is extended both ways. For "1234567890" and
  // "a345678z" with i = 3 the seed is "45"; it grows by "678" to the right and "3" to the left
  // into "345678", leaving "12" and "90" of the long text, "a" and "z" of the short one.
  const View seed = longText.substr(i, longText.size() / 4);
  std::size_t bestLength = 0;
  detail::HalfMatch best;
  for (std::size_t j = shortText.find(seed); j != View::npos; j = shortText.find(seed, j + 1)) {
    const std::size_t prefixLength = CommonPrefix(longText.substr(i), shortText.substr(j));
    const std::size_t suffixLength = CommonSuffix(longText.substr(0, i), shortText.substr(0, j));
    // Strictly longer only, so the first of several equally long matches is kept.
    if (bestLength < suffixLength + prefixLength) {
      bestLength = suffixLength + prefixLength;
      best.common = std::u32string(shortText.substr(j - suffixLength, bestLength));
      best.text1A = std::u32string(longText.substr(0, i - suffixLength));
      best.text1B = std::u32string(longText.substr(i + prefixLength));
      best.text2A = std::u32string(shortText.substr(0, j - suffixLength));
      best.text2B = std::u32string(shortText.substr(j + prefixLength));
    }
  }
  // Accepted only if the match covers at least half of the longer text; in the example 6 * 2 >= 10
  // holds.
  if (bestLength * 2 >= longText.size()) return best;
  return std::nullopt;
}

Diffs LineMode(View text1, View text2, const Context& ctx);

// Expects two different texts whose common prefix and suffix are already gone, as MainRunes
// prepares them. The cheap cases come first, and the later ones rely on them: past the
// single-character test both texts have at least two characters, which Bisect needs.
Diffs Compute(View text1, View text2, bool checklines, const Context& ctx) {
  if (text1.empty()) return Diffs{Make(DiffOp::kInsert, text2)};
  if (text2.empty()) return Diffs{Make(DiffOp::kDelete, text1)};

  const bool firstLonger = text1.size() > text2.size();
  const View longText = firstLonger ? text1 : text2;
  const View shortText = firstLonger ? text2 : text1;
  if (const std::size_t i = longText.find(shortText); i != View::npos) {
    // The shorter text lies inside the longer one.
    const DiffOp op = firstLonger ? DiffOp::kDelete : DiffOp::kInsert;
    // For "xaby" and "ab" this gives a deletion of "x", the equality "ab" and a deletion of "y".
    // The guards avoid runs without text when the match touches an end.
    Diffs diffs;
    if (i > 0) diffs.push_back(Make(op, longText.substr(0, i)));
    diffs.push_back(Make(DiffOp::kEqual, shortText));
    if (i + shortText.size() < longText.size()) diffs.push_back(Make(op, longText.substr(i + shortText.size())));
    return diffs;
  }
  if (shortText.size() == 1) {
    // A single character that is not in the other text.
    return Diffs{Make(DiffOp::kDelete, text1), Make(DiffOp::kInsert, text2)};
  }
  // The shared middle is taken as equal, and only what lies before and after it is compared. The
  // line-mode choice is handed on, since these remainders can still be long.
  if (auto hm = detail::DiffHalfMatch(text1, text2, ctx.timed)) {
    Diffs diffs = MainRunes(hm->text1A, hm->text2A, checklines, ctx);
    Diffs tail = MainRunes(hm->text1B, hm->text2B, checklines, ctx);
    diffs.push_back(Diff{DiffOp::kEqual, std::move(hm->common)});
    diffs.insert(diffs.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return diffs;
  }
  // The line pass is used only when both texts exceed 100 characters; at 100 or below, Bisect
  // works on the characters directly.
  if (checklines && text1.size() > 100 && text2.size() > 100) return LineMode(text1, text2, ctx);
  return Bisect(text1, text2, ctx);
}

// Entry point of each recursion step. The views are narrowed without copying, so the caller's text
// must outlive the call; the returned runs own their characters.
Diffs MainRunes(View text1, View text2, bool checklines, const Context& ctx) {
  if (text1 == text2) {
    Diffs diffs;
    if (!text1.empty()) diffs.push_back(Make(DiffOp::kEqual, text1));
    return diffs;
  }
  const std::size_t prefixLength = CommonPrefix(text1, text2);
  const View prefix = text1.substr(0, prefixLength);
  text1.remove_prefix(prefixLength);
  text2.remove_prefix(prefixLength);
  // Measured after the prefix is removed, so the two cannot claim the same characters: "aa" and
  // "aaa" share the prefix "aa", and the suffix is then looked for in "" and "a".
  const std::size_t suffixLength = CommonSuffix(text1, text2);
  const View suffix = text1.substr(text1.size() - suffixLength);
  text1.remove_suffix(suffixLength);
  text2.remove_suffix(suffixLength);

  Diffs diffs = Compute(text1, text2, checklines, ctx);
  if (!prefix.empty()) diffs.insert(diffs.begin(), Make(DiffOp::kEqual, prefix));
  if (!suffix.empty()) diffs.push_back(Make(DiffOp::kEqual, suffix));
  // Needed because the pieces were joined without regard to their neighbours: the prefix may now
  // stand beside another equality, and edits from two halves may touch.
  detail::DiffCleanupMerge(diffs);
  return diffs;
}

// Each distinct line (its line feed included) becomes one character: its index in `lines`, where
// index 0 stays unused.
std::u32string LinesToChars(View text, std::vector<std::u32string>& lines,
                            std::unordered_map<std::u32string, char32_t>& index) {
  // "a\nb\na\n" becomes the characters 1, 2, 1 when the table starts out empty. Both texts must go
  // through the same table, or equal lines would not get equal characters.
  std::u32string chars;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(U'\n', start);
    // A last line without a line feed keeps its bare form, so "a" and "a\n" count as different
    // lines.
    end = end == View::npos ? text.size() : end + 1;
    std::u32string line(text.substr(start, end - start));
    // The next free index is the current size of the table, so a new line must be appended at once
    // to keep the map and the table in step.
    auto [it, added] = index.try_emplace(std::move(line), static_cast<char32_t>(lines.size()));
    if (added) lines.push_back(it->first);
    chars.push_back(it->second);
    start = end;
  }
  return chars;
}

// Undoes LinesToChars. The characters are table indices here, so this has to run before any step
// that judges the real text.
void CharsToLines(Diffs& diffs, const std::vector<std::u32string>& lines) {
  for (Diff& d : diffs) {
    std::u32string text;
    for (const char32_t c : d.text) text += lines[c];
    d.text = std::move(text);
  }
}

// Compares whole lines first, then refines only the blocks where lines were replaced. This is much
// less work than a character search over everything, at the price that the result need not be the
// shortest.
Diffs LineMode(View text1, View text2, const Context& ctx) {
  // The empty string fills index 0, so the first real line gets 1.
  std::vector<std::u32string> lines{std::u32string()};
  std::unordered_map<std::u32string, char32_t> index;
  const std::u32string chars1 = LinesToChars(text1, lines, index);
  const std::u32string chars2 = LinesToChars(text2, lines, index);
  // Line mode is off here because the characters already stand for lines.
  Diffs diffs = MainRunes(chars1, chars2, false, ctx);
  CharsToLines(diffs, lines);
  // Dissolves short equalities between larger edits, so that a chance match such as a lone blank
  // line does not cut a replacement block into pieces that are refined separately.
  detail::DiffCleanupSemantic(diffs);

  // Diff every replacement block again, character by character.
  diffs.push_back(Diff{DiffOp::kEqual, {}});
  // The empty equality just appended closes a replacement block that reaches the end of the list;
  // without it that block would never be refined.
  std::size_t pointer = 0;
  std::size_t countDelete = 0, countInsert = 0;
  std::u32string textDelete, textInsert;
  while (pointer < diffs.size()) {
    switch (diffs[pointer].op) {
      case DiffOp::kInsert:
        ++countInsert;
        textInsert += diffs[pointer].text;
        break;
      case DiffOp::kDelete:
        ++countDelete;
        textDelete += diffs[pointer].text;
        break;
      case DiffOp::kEqual:
        // A block with only deletions or only insertions has no counterpart to compare with and
        // stays as it is.
        if (countDelete >= 1 && countInsert >= 1) {
          const std::size_t first = pointer - countDelete - countInsert;
          Diffs sub = MainRunes(textDelete, textInsert, false, ctx);
          diffs.erase(diffs.begin() + static_cast<std::ptrdiff_t>(first), diffs.begin() + static_cast<std::ptrdiff_t>(pointer));
          diffs.insert(diffs.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(sub.begin()),
                       std::make_move_iterator(sub.end()));
          // Points at the equality that closed the block, whose index moved with the replacement;
          // the increment below then steps past it.
          pointer = first + sub.size();
        }
        countInsert = 0;
        countDelete = 0;
        textDelete.clear();
        textInsert.clear();
        break;
    }
    ++pointer;
  }
  diffs.pop_back();
  return diffs;
}

// Letters outside ASCII are not included, so SemanticScore treats a boundary beside one like
// punctuation and gives it at least 1.
bool IsAsciiAlnum(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

bool EndsWithBlankLine(View s) {
  // "\n\r?\n" at the end
  if (s.size() >= 2 && s[s.size() - 1] == U'\n' && s[s.size() - 2] == U'\n') return true;
  return s.size() >= 3 && s[s.size() - 1] == U'\n' && s[s.size() - 2] == U'\r' && s[s.size() - 3] == U'\n';
}

bool StartsWithBlankLine(View s) {
  // "^\r?\n\r?\n"
  std::size_t i = 0;
  if (i < s.size() && s[i] == U'\r') ++i;
  if (i >= s.size() || s[i] != U'\n') return false;
  ++i;
  if (i < s.size() && s[i] == U'\r') ++i;
  return i < s.size() && s[i] == U'\n';
}

// How well a boundary between `one` and `two` falls: 6 at an edge of the text, 5 at a blank line,
// 4 at a line break, 3 after a sentence, 2 at white space, 1 at other punctuation, else 0.
int SemanticScore(View one, View two) {
  if (one.empty() || two.empty()) return 6;
  const char32_t c1 = one.back();
  const char32_t c2 = two.front();
  const bool nonAlnum1 = !IsAsciiAlnum(c1);
  const bool nonAlnum2 = !IsAsciiAlnum(c2);
  const bool space1 = nonAlnum1 && base::IsSpace(c1);
  const bool space2 = nonAlnum2 && base::IsSpace(c2);
  const bool break1 = space1 && (c1 == U'\r' || c1 == U'\n');
  const bool break2 = space2 && (c2 == U'\r' || c2 == U'\n');
  const bool blank1 = break1 && EndsWithBlankLine(one);
  const bool blank2 = break2 && StartsWithBlankLine(two);
  // Tested from strongest to weakest, as a blank line is also a line break and a break is also
  // white space. Between "end." and " Next" the dot followed by a space gives 3, not the 2 of
  // plain white space.
  if (blank1 || blank2) return 5;
  if (break1 || break2) return 4;
  if (nonAlnum1 && !space1 && space2) return 3;
  if (space1 || space2) return 2;
  if (nonAlnum1 || nonAlnum2) return 1;
  return 0;
}

}  // namespace

namespace detail {

// Looks for a common piece at least half as long as the longer text. The parts come back in the
// order of the arguments, whichever text is longer. Without a time limit it finds nothing on
// purpose, since splitting there can miss the shortest difference.
std::optional<HalfMatch> DiffHalfMatch(View text1, View text2, bool timed) {
  if (!timed) return std::nullopt;
  const bool firstLonger = text1.size() > text2.size();
  const View longText = firstLonger ? text1 : text2;
  const View shortText = firstLonger ? text2 : text1;
  // A text shorter than half of the other cannot contain such a piece: with lengths 10 and 4, 4 *
  // 2 is below 10.
  if (longText.size() < 4 || shortText.size() * 2 < longText.size()) return std::nullopt;

  // Seeds at the second and at the third quarter.
  auto hm1 = HalfMatchAt(longText, shortText, (longText.size() + 3) / 4);
  // A common piece of half the length must cover one of these two quarters completely, so two
  // seeds are enough. For length 10 they start at 3 and 5.
  auto hm2 = HalfMatchAt(longText, shortText, (longText.size() + 1) / 2);
  std::optional<HalfMatch> hm;
  if (!hm1 && !hm2) return std::nullopt;
  if (!hm2) {
    hm = std::move(hm1);
  } else if (!hm1) {
    hm = std::move(hm2);
  } else {
    // With equal lengths the match from the later seed is taken.
    hm = hm1->common.size() > hm2->common.size() ? std::move(hm1) : std::move(hm2);
  }
  // The parts were found as (long a, long b, short a, short b).
  if (firstLonger) return hm;
  return HalfMatch{std::move(hm->text2A), std::move(hm->text2B), std::move(hm->text1A), std::move(hm->text1B),
                   std::move(hm->common)};
}

// Bisect on its own, without the trimming and shortcuts of Compute. The texts need at least three
// characters together, the minimum for Bisect's tables.
Diffs DiffBisect(View text1, View text2, Clock::time_point deadline) {
  return Bisect(text1, text2, Context{deadline, true});
}

// Normalises a list of runs in place. Each group of neighbouring edits becomes at most one
// deletion followed by one insertion, with text common to both moved into the equalities around
// it. A second pass slides single edits. Deletions "a" and "dc" around an insertion "abc" become
// equal "a", deletion "d", insertion "b", equal "c".
void DiffCleanupMerge(Diffs& diffs) {
  diffs.push_back(Diff{DiffOp::kEqual, {}});  // a dummy entry at the end
  std::size_t pointer = 0;
  std::size_t countDelete = 0, countInsert = 0;
  std::u32string textDelete, textInsert;
  while (pointer < diffs.size()) {
    // A run without text (an overlap taken whole out of an edit leaves one) goes, so the runs around
    // it merge; the dummy at the end stays.
    if (diffs[pointer].text.empty() && pointer + 1 < diffs.size()) {
      diffs.erase(diffs.begin() + static_cast<std::ptrdiff_t>(pointer));
      continue;
    }
    switch (diffs[pointer].op) {
      case DiffOp::kInsert:
        ++countInsert;
        textInsert += diffs[pointer].text;
        ++pointer;
        break;
      case DiffOp::kDelete:
        ++countDelete;
        textDelete += diffs[pointer].text;
        ++pointer;
        break;
      case DiffOp::kEqual:
        // A single edit needs no regrouping; two or more are rewritten when the equality after
        // them is reached.
        if (countDelete + countInsert > 1) {
          if (countDelete != 0 && countInsert != 0) {
            // Factor out a common prefix.
            std::size_t common = CommonPrefix(textInsert, textDelete);
            if (common != 0) {
              // The entry just before the group, or -1 when the group opens the list. In that case
              // a new equality is put in front, and pointer moves along with the shifted entries.
              const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(pointer - countDelete - countInsert) - 1;
              if (x >= 0 && diffs[static_cast<std::size_t>(x)].op == DiffOp::kEqual) {
                diffs[static_cast<std::size_t>(x)].text += textInsert.substr(0, common);
              } else {
                diffs.insert(diffs.begin(), Diff{DiffOp::kEqual, textInsert.substr(0, common)});
                ++pointer;
              }
              textInsert.erase(0, common);
              textDelete.erase(0, common);
            }
            // Factor out a common suffix.
            common = CommonSuffix(textInsert, textDelete);
            if (common != 0) {
              // The equality that ended the group takes the suffix. At the end of the list that is
              // the dummy, which thereby becomes a real entry.
              diffs[pointer].text = textInsert.substr(textInsert.size() - common) + diffs[pointer].text;
              textInsert.resize(textInsert.size() - common);
              textDelete.resize(textDelete.size() - common);
            }
          }
          // Replace the run of edits by at most one deletion and one insertion.
          Diffs merged;
          if (!textDelete.empty()) merged.push_back(Diff{DiffOp::kDelete, textDelete});
          if (!textInsert.empty()) merged.push_back(Diff{DiffOp::kInsert, textInsert});
          // The counts are numbers of entries, not characters, so this is the group's first index,
          // including any shift made above.
          const std::size_t first = pointer - countDelete - countInsert;
          diffs.erase(diffs.begin() + static_cast<std::ptrdiff_t>(first), diffs.begin() + static_cast<std::ptrdiff_t>(pointer));
          diffs.insert(diffs.begin() + static_cast<std::ptrdiff_t>(first), merged.begin(), merged.end());
          pointer = first + merged.size() + 1;
        } else if (pointer != 0 && diffs[pointer - 1].op == DiffOp::kEqual) {
          // Merge this equality into the previous one.
          diffs[pointer - 1].text += diffs[pointer].text;
          // The pointer stays, because the next entry has moved into this place.
          diffs.erase(diffs.begin() + static_cast<std::ptrdiff_t>(pointer));
        } else {
          ++pointer;
        }
        countInsert = 0;
        countDelete = 0;
        textDelete.clear();
        textInsert.clear();
        break;
    }
  }
  // The dummy goes unless a common suffix has given it text.
  if (diffs.back().text.empty()) diffs.pop_back();

  // Slide single edits between equalities sideways where that removes an equality:
  // A<ins>BA</ins>C becomes <ins>AB</ins>AC.
  bool changes = false;
  pointer = 1;
  while (diffs.size() >= 2 && pointer < diffs.size() - 1) {
    // These references point into the vector and must not be used after one of the erasures below.
    Diff& prev = diffs[pointer - 1];
    Diff& cur = diffs[pointer];
    Diff& next = diffs[pointer + 1];
    if (prev.op == DiffOp::kEqual && next.op == DiffOp::kEqual) {
      if (View(cur.text).ends_with(prev.text)) {
        if (!prev.text.empty()) {
          cur.text = prev.text + cur.text.substr(0, cur.text.size() - prev.text.size());
          next.text = prev.text + next.text;
        }
        diffs.erase(diffs.begin() + static_cast<std::ptrdiff_t>(pointer - 1));
        changes = true;
      } else if (View(cur.text).starts_with(next.text)) {
        // The slide to the right: equal "a", insertion "bc", equal "b" becomes equal "ab",
        // insertion "cb". Both forms spell "abcb".
        prev.text += next.text;
        cur.text = cur.text.substr(next.text.size()) + next.text;
        diffs.erase(diffs.begin() + static_cast<std::ptrdiff_t>(pointer + 1));
        changes = true;
      }
    }
    ++pointer;
  }
  // A removed equality may have brought edits or equalities together, so the list is merged again
  // until no slide applies.
  if (changes) DiffCleanupMerge(diffs);
}

// Makes the result easier to read at the cost of more edits. It dissolves short equalities, moves
// edits to natural boundaries, then lifts out large overlaps. Deletion "a", equal "b", deletion
// "c" becomes deletion "abc", insertion "b", because "b" is no longer than the edit on either
// side.
void DiffCleanupSemantic(Diffs& diffs) {
  bool changes = false;
  std::vector<std::size_t> equalities;  // indices of equalities
  std::u32string lastEquality;
  bool haveLastEquality = false;
  std::ptrdiff_t pointer = 0;
  std::size_t insertions1 = 0, deletions1 = 0;  // changed before the equality
  std::size_t insertions2 = 0, deletions2 = 0;  // changed after it
  while (pointer < static_cast<std::ptrdiff_t>(diffs.size())) {
    const Diff& d = diffs[static_cast<std::size_t>(pointer)];
    if (d.op == DiffOp::kEqual) {
      equalities.push_back(static_cast<std::size_t>(pointer));
      // What was counted after the previous equality now lies before this one.
      insertions1 = insertions2;
      deletions1 = deletions2;
      insertions2 = 0;
      deletions2 = 0;
      lastEquality = d.text;
      haveLastEquality = true;
    } else {
      if (d.op == DiffOp::kInsert) {
        insertions2 += d.text.size();
      } else {
        deletions2 += d.text.size();
      }
      // An equality no longer than the edits on both sides of it goes.
      if (haveLastEquality && !lastEquality.empty() && lastEquality.size() <= std::max(insertions1, deletions1) &&
          lastEquality.size() <= std::max(insertions2, deletions2)) {
        const std::size_t at = equalities.back();
        // The equality is replaced by a deletion and an insertion of the same text, which leaves
        // both texts unchanged; DiffCleanupMerge later joins them with their neighbours.
        diffs.insert(diffs.begin() + static_cast<std::ptrdiff_t>(at), Diff{DiffOp::kDelete, lastEquality});
        diffs[at + 1].op = DiffOp::kInsert;
        equalities.pop_back();
        // The equality before this one now has a larger edit behind it and may qualify too. It is
        // dropped from the stack, and the scan resumes after the one before that, or from the
        // start.
        if (!equalities.empty()) equalities.pop_back();
        pointer = equalities.empty() ? -1 : static_cast<std::ptrdiff_t>(equalities.back());
        insertions1 = deletions1 = insertions2 = deletions2 = 0;
        lastEquality.clear();
        haveLastEquality = false;
        changes = true;
      }
    }
    ++pointer;
  }

  if (changes) DiffCleanupMerge(diffs);
  DiffCleanupSemanticLossless(diffs);

  // Overlaps of a deletion and the insertion after it:
  //   <del>abcxxx</del><ins>xxxdef</ins>  ->  <del>abc</del>xxx<ins>def</ins>
  //   <del>xxxabc</del><ins>defxxx</ins>  ->  <ins>def</ins>xxx<del>abc</del>
  // extracted only when the overlap is at least half of either edit.
  std::size_t p = 1;
  while (p < diffs.size()) {
    if (diffs[p - 1].op == DiffOp::kDelete && diffs[p].op == DiffOp::kInsert) {
      const std::u32string deletion = diffs[p - 1].text;
      const std::u32string insertion = diffs[p].text;
      // The first overlap is the end of the deletion met by the start of the insertion, the second
      // the reverse. The larger wins, and on a tie the order deletion, insertion is kept.
      const std::size_t overlap1 = DiffCommonOverlap(deletion, insertion);
      const std::size_t overlap2 = DiffCommonOverlap(insertion, deletion);
      if (overlap1 >= overlap2) {
        if (overlap1 * 2 >= deletion.size() || overlap1 * 2 >= insertion.size()) {
          diffs.insert(diffs.begin() + static_cast<std::ptrdiff_t>(p), Diff{DiffOp::kEqual, insertion.substr(0, overlap1)});
          // An overlap that covers an edit completely, as with "xxx" and "xxxdef", leaves an entry
          // without text here; after the line pass, the merge in MainRunes drops it.
          diffs[p - 1] = Diff{DiffOp::kDelete, deletion.substr(0, deletion.size() - overlap1)};
          diffs[p + 1] = Diff{DiffOp::kInsert, insertion.substr(overlap1)};
          ++p;
        }
      } else if (overlap2 * 2 >= deletion.size() || overlap2 * 2 >= insertion.size()) {
        diffs.insert(diffs.begin() + static_cast<std::ptrdiff_t>(p), Diff{DiffOp::kEqual, deletion.substr(0, overlap2)});
        // The start of the deletion matches the end of the insertion, so the insertion has to come
        // first for the shared text to stand between them.
        diffs[p - 1] = Diff{DiffOp::kInsert, insertion.substr(0, insertion.size() - overlap2)};
        diffs[p + 1] = Diff{DiffOp::kDelete, deletion.substr(overlap2)};
        ++p;
      }
      ++p;
    }
    ++p;
  }
}

// Slides each edit that lies between two equalities to the position whose two boundaries score
// highest, without changing either text. Equal "The c", insertion "at c", equal "ame." becomes
// "The ", "cat ", "came.", since both boundaries then fall beside a space.
void DiffCleanupSemanticLossless(Diffs& diffs) {
  std::size_t pointer = 1;
  // The first and the last entry need no check.
  while (diffs.size() >= 2 && pointer < diffs.size() - 1) {
    if (diffs[pointer - 1].op == DiffOp::kEqual && diffs[pointer + 1].op == DiffOp::kEqual) {
      std::u32string equality1 = diffs[pointer - 1].text;
      std::u32string edit = diffs[pointer].text;
      std::u32string equality2 = diffs[pointer + 1].text;

      // Shift the edit as far left as possible.
      if (const std::size_t common = CommonSuffix(equality1, edit); common != 0) {
        const std::u32string shared = edit.substr(edit.size() - common);
        equality1.resize(equality1.size() - common);
        edit = shared + edit.substr(0, edit.size() - common);
        equality2 = shared + equality2;
      }

      // Step right one character at a time, keeping the best boundary.
      std::u32string bestEquality1 = equality1;
      std::u32string bestEdit = edit;
      std::u32string bestEquality2 = equality2;
      int bestScore = SemanticScore(equality1, edit) + SemanticScore(edit, equality2);
      // A step right is possible only while the edit's first character equals the one after the
      // edit; that character leaves the front and joins the end.
      while (!edit.empty() && !equality2.empty() && edit.front() == equality2.front()) {
        equality1 += edit.front();
        edit = edit.substr(1) + equality2.front();
        equality2.erase(0, 1);
        const int score = SemanticScore(equality1, edit) + SemanticScore(edit, equality2);
        // ">=" prefers trailing over leading white space in edits.
        if (score >= bestScore) {
          bestScore = score;
          bestEquality1 = equality1;
          bestEdit = edit;
          bestEquality2 = equality2;
        }
      }

      if (diffs[pointer - 1].text != bestEquality1) {
        if (!bestEquality1.empty()) {
          diffs[pointer - 1].text = bestEquality1;
        } else {
          // The edit has slid to the very start of the equality, which is now empty. The index
          // follows the edit to its new place.
          diffs.erase(diffs.begin() + static_cast<std::ptrdiff_t>(pointer - 1));
          --pointer;
        }
        diffs[pointer].text = bestEdit;
        if (!bestEquality2.empty()) {
          diffs[pointer + 1].text = bestEquality2;
        } else {
          diffs.erase(diffs.begin() + static_cast<std::ptrdiff_t>(pointer + 1));
          // Cancels the increment below, so the edit is examined again with the neighbour it has
          // now.
          --pointer;
        }
      }
    }
    ++pointer;
  }
}

// Length of the longest end of text1 that is also a start of text2, used to find text shared by a
// deletion and an insertion.
std::size_t DiffCommonOverlap(View text1, View text2) {
  if (text1.empty() || text2.empty()) return 0;
  if (text1.size() > text2.size()) {
    // An overlap cannot exceed the shorter text, so only the facing ends of equal length are kept.
    text1 = text1.substr(text1.size() - text2.size());
  } else if (text1.size() < text2.size()) {
    text2 = text2.substr(0, text1.size());
  }
  const std::size_t length = std::min(text1.size(), text2.size());
  if (text1 == text2) return length;
  // Look for a single character, then grow the match while it keeps being found.
  std::size_t best = 0;
  std::size_t n = 1;
  for (;;) {
    if (n > length) return best;
    const View pattern = text1.substr(length - n);
    const std::size_t found = text2.find(pattern);
    if (found == View::npos) return best;
    // If the last n characters first occur at position found, no overlap shorter than n + found
    // can fit, so those lengths are skipped. For "xab" and "abx" the pattern "b" is found at 1, n
    // becomes 2, and "ab" matches; "xab" is then not found and 2 is returned.
    n += found;
    if (found == 0 || (n <= length && text1.substr(length - n) == text2.substr(0, n))) {
      best = n;
      ++n;
    }
  }
}

}  // namespace detail

// A timeout of zero or less means no limit: the deadline can then never pass, and the half-match
// shortcut is off.
Diffs DiffMain(View text1, View text2, bool checklines, const DiffSettings& settings) {
  Context ctx;
  if (settings.timeout.count() > 0) {
    ctx.deadline = Clock::now() + settings.timeout;
    ctx.timed = true;
  } else {
    ctx.deadline = Clock::time_point::max();
    ctx.timed = false;
  }
  return MainRunes(text1, text2, checklines, ctx);
}

std::u32string DecodeText(std::string_view text) {
  std::u32string out;
  // The byte count is an upper bound for the number of characters. The loop depends on each
  // decoded character taking at least one byte.
  out.reserve(text.size());
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    out.push_back(r.rune);
    text.remove_prefix(r.size);
  }
  return out;
}

std::string EncodeText(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) base::AppendUtf8(out, c);
  return out;
}

std::vector<TextRun> DiffTexts(std::string_view before, std::string_view after) {
  // The decoded texts are temporaries that live until this statement ends, which is long enough
  // because each Diff holds its own copy. Line mode is requested and the default settings apply.
  const Diffs diffs = DiffMain(DecodeText(before), DecodeText(after), true);
  std::vector<TextRun> runs;
  runs.reserve(diffs.size());
  // In order, the equal and deleted runs spell the decoded text before, the equal and inserted
  // ones the text after.
  for (const Diff& d : diffs) runs.push_back(TextRun{d.op, EncodeText(d.text)});
  return runs;
}

}  // namespace vorn::fileservice
