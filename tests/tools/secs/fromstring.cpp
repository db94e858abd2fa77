// vorn-secs fromstring: the item a bare text stands for.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "command.hpp"
#include "helper/hsms/secsdata/from_string.hpp"
#include "helper/hsms/secsdata/sml.hpp"

namespace vorn::tools::secs {

namespace {

// Takes exactly one word, and a lone "-" means standard input, so the text "-" itself can only be
// given by piping it in. Any other number of words ends with 2 before a conversion is tried.
int RunFromString(std::span<const std::string_view> args) {
  std::string input;
  if (args.size() == 1 && args[0] == "-") {
    input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    // Removes one line feed, such as echo adds, and no more: "5\n\n" is converted as "5\n", and a
    // carriage return before the line feed stays in the text.
    if (!input.empty() && input.back() == '\n') input.pop_back();
  } else if (args.size() == 1) {
    input = args[0];
  } else {
    std::fprintf(stderr, "vorn-secs fromstring takes one TEXT (see --help)\n");
    return 2;
  }
  const std::string sml = secsdata::ConvertToSMLStringCompact(secsdata::ConvertFromString(input));
  // Written by length rather than with %s, so a NUL byte in the SML would not cut the output
  // short.
  std::fwrite(sml.data(), 1, sml.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

const std::string_view kUsage =
    "vorn-secs fromstring TEXT        (or - , reading standard input without its last line feed)\n"
    "  Prints the compact SML of the item that TEXT stands for: an empty text the empty A item,\n"
    "  1/t/true and 0/f/false (also T, TRUE, True, F, FALSE, False) a BOOLEAN, a number the first of\n"
    "  I1, U1, I2, U2, I4, U4, I8, U8, F4, F8 that holds it, then a text in [ ] or { } that is JSON\n"
    "  as item JSON, otherwise an A item of the text without surrounding white space. Pass TEXT as\n"
    "  one word (quote it): blanks around it count. Exit code 0; 2 for a missing TEXT.\n\n";

const Command kFromString{"fromstring", "the item a bare text stands for", kUsage, RunFromString};
// Must stay below kFromString: objects of one file are initialised in order, and the registration
// reads the name and keeps the address.
const Registration kRegistered(kFromString);

}  // namespace

}  // namespace vorn::tools::secs
