// vorn-secs decode: the item tree of a SECS-II body given as hexadecimal bytes.

#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "helper/hsms/secsdata/item.hpp"
#include "hex_input.hpp"

namespace vorn::tools::secs {

namespace {

using secsdata::ListData;
using secsdata::SecsItem;

// One line per item, two blanks of indentation per level: lists as their String ("L[2]"), other items
// as the kind name, a blank and the String.
void Dump(const SecsItem& root) {
  // The walk keeps its own stack instead of calling itself, so deep nesting takes heap memory
  // rather than call stack. The entries point into the tree under root, which must stay unchanged
  // until the walk ends.
  struct Pending {
    const SecsItem* item;
    std::size_t depth;
  };
  std::vector<Pending> stack = {{&root, 0}};
  while (!stack.empty()) {
    // Copies the entry, since pop_back destroys it and a later push_back may move the stack's
    // storage.
    auto [item, depth] = stack.back();
    stack.pop_back();
    std::string line(depth * 2, ' ');
    if (const ListData* list = secsdata::As<ListData>(*item)) {
      line += list->String();
      // Pushed last to first, so that the first child is popped next. For a list of X and Y the
      // stack gets Y, then X; X and everything below it are printed before Y.
      for (auto it = list->Value.rbegin(); it != list->Value.rend(); ++it) stack.push_back({&*it, depth + 1});
    } else {
      line += secsdata::String((*item)->GetType());
      line += ' ';
      line += (*item)->String();
    }
    std::printf("%s\n", line.c_str());
  }
}

// --string counts only as the first word; it is cut off so that the rest is pure input.
int RunDecode(std::span<const std::string_view> args) {
  bool stringOnly = false;
  if (!args.empty() && args[0] == "--string") {
    stringOnly = true;
    args = args.subspan(1);
  }
  // Handed to DecodeHexBody and returned when no item comes back, which keeps bad hexadecimal (2)
  // apart from a body that does not decode (1).
  int exitCode = 0;
  const auto item = DecodeHexBody(JoinedInput(args), exitCode);
  if (!item) return exitCode;
  if (stringOnly) {
    std::printf("%s\n", (*item)->String().c_str());
  } else {
    Dump(*item);
  }
  return 0;
}

const std::string_view kUsage =
    "vorn-secs decode [--string] HEX...      (or: vorn-secs decode [--string] - , reading standard input)\n"
    "  Decodes the SECS-II body given as hexadecimal bytes (blanks, commas or colons between bytes\n"
    "  allowed) and prints its tree, one item per line, two blanks of indentation per level: a list as\n"
    "  \"L[n]\", any other item as its kind name, a blank and its text (e.g. \"U1 7\", \"B 0x0A 0xFF\").\n"
    "  --string prints only the text of the top item. Bytes after the first item are ignored; an empty\n"
    "  body is the empty A item. Exit code 0; 1 when the body does not decode (the error on standard\n"
    "  error); 2 for input that is not hexadecimal.\n\n";

const Command kDecode{"decode", "the item tree of a SECS-II body", kUsage, RunDecode};
const Registration kRegistered(kDecode);

}  // namespace

}  // namespace vorn::tools::secs
