// vorn-diff [--untimed]: reads pairs of texts from standard input, each as a line "<bytes of the old
// text> <bytes of the new text>" followed by those bytes, and prints for each pair one line with its
// runs as "<op>:<hex of the run's UTF-8 bytes>" separated by spaces, op being -1 (deleted), 0 (equal)
// or 1 (inserted). The runs are those the folder watcher reports (DiffTexts), or with --untimed
// those of the same diff without a time limit.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "helper/fileservice/text_diff.hpp"

namespace {

using namespace vorn::fileservice;

std::vector<TextRun> Untimed(std::string_view before, std::string_view after) {
  std::vector<TextRun> runs;
  for (const Diff& d : DiffMain(DecodeText(before), DecodeText(after), true, DiffSettings{std::chrono::milliseconds(0)})) {
    runs.push_back(TextRun{d.op, EncodeText(d.text)});
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  const bool untimed = argc == 2 && std::string_view(argv[1]) == "--untimed";
  if (argc > 2 || (argc == 2 && !untimed)) {
    std::fprintf(stderr, "usage: vorn-diff [--untimed] < pairs\n");
    return 2;
  }
  std::ios::sync_with_stdio(false);
  std::size_t oldSize = 0, newSize = 0;
  while (std::cin >> oldSize >> newSize) {
    std::cin.get();  // the line feed after the sizes
    std::string before(oldSize, '\0'), after(newSize, '\0');
    if (!std::cin.read(before.data(), static_cast<std::streamsize>(oldSize)) ||
        !std::cin.read(after.data(), static_cast<std::streamsize>(newSize))) {
      std::fprintf(stderr, "vorn-diff: input cut short\n");
      return 2;
    }
    std::string line;
    for (const TextRun& run : untimed ? Untimed(before, after) : DiffTexts(before, after)) {
      if (!line.empty()) line += ' ';
      line += std::to_string(static_cast<int>(run.op)) + ':';
      static constexpr char kHex[] = "0123456789abcdef";
      for (const unsigned char c : run.text) {
        line += kHex[c >> 4];
        line += kHex[c & 15];
      }
    }
    std::cout << line << '\n';
  }
  return 0;
}
