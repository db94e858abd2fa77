// Fuzz target of the character diff that the folder watcher runs on the old and new texts of a file.
// The first input byte holds the options (bit 0: the line pre-pass, bit 1: a time limit), the second
// how the rest splits into the old text and the new one. For any bytes:
// - the equal and deleted runs of DiffMain join into the old text, the equal and inserted runs into
//   the new one; no run is empty and no two neighbouring runs are of the same kind;
// - each clean-up step (merge, semantic, lossless) keeps both joins, and merging keeps the runs
//   free of empty and repeated kinds;
// - the runs of DiffTexts, in UTF-8, join into the texts as decoded and encoded again.
// Nothing else may happen (no crash, leak or undefined behaviour).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "helper/fileservice/text_diff.hpp"
#include "require.hpp"

namespace {

using namespace vorn::fileservice;

template <class Runs, class Text>
void CheckJoins(const Runs& runs, const Text& before, const Text& after, const char* what) {
  Text old, now;
  for (const auto& r : runs) {
    if (r.op != DiffOp::kInsert) old += r.text;
    if (r.op != DiffOp::kDelete) now += r.text;
  }
  Require(old == before && now == after, what);
}

void CheckShape(const Diffs& diffs) {
  for (std::size_t i = 0; i < diffs.size(); ++i) {
    Require(!diffs[i].text.empty(), "no run is empty");
    if (i > 0) Require(diffs[i].op != diffs[i - 1].op, "neighbouring runs differ in kind");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool checklines = (data[0] & 1) != 0;
  DiffSettings settings;
  settings.timeout = (data[0] & 2) != 0 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t cut = rest.size() * data[1] / 255;
  const std::string_view before = rest.substr(0, cut), after = rest.substr(cut);

  const std::u32string text1 = DecodeText(before), text2 = DecodeText(after);
  Diffs diffs = DiffMain(text1, text2, checklines, settings);
  CheckJoins(diffs, text1, text2, "the runs join into both texts");
  CheckShape(diffs);

  detail::DiffCleanupMerge(diffs);
  CheckJoins(diffs, text1, text2, "merging keeps both texts");
  CheckShape(diffs);
  Diffs semantic = diffs;
  detail::DiffCleanupSemantic(semantic);
  CheckJoins(semantic, text1, text2, "the semantic clean-up keeps both texts");
  detail::DiffCleanupSemanticLossless(diffs);
  CheckJoins(diffs, text1, text2, "the lossless clean-up keeps both texts");

  if ((data[0] & 4) != 0) {
    const auto runs = DiffTexts(before, after);
    CheckJoins(runs, EncodeText(text1), EncodeText(text2), "the text runs join into both texts");
  }
  return 0;
}
