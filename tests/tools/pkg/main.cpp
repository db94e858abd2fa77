/*
 * Unpacks one archive into a folder through ExtractAndOverwrite and exits with 0, 1 when that
 * fails, or 2 for wrong arguments.
 */
#include <cstdio>
#include <string_view>

#include "packagemanager/archive.hpp"

int main(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != "extract") {
    std::fprintf(stderr, "usage: vorn-pkg extract <archive> <folder>\n");
    return 2;
  }
  auto done = vorn::packagemanager::ExtractAndOverwrite(argv[2], argv[3]);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().Text().c_str());
    return 1;
  }
  return 0;
}
