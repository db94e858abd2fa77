// vorn-secs encode: SECS-II bytes of values written in the compact notation.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "command.hpp"
#include "helper/hsms/message/encoder.hpp"
#include "value_notation.hpp"

namespace vorn::tools::secs {

namespace {

int RunEncode(std::span<const std::string_view> args) {
  std::vector<std::string> inputs;
  // Standard input is read to its end as a single VALUE, line feeds included, so several lines do
  // not make several values.
  if (args.empty() || (args.size() == 1 && args[0] == "-")) {
    inputs.emplace_back(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    for (auto a : args) inputs.emplace_back(a);
  }
  // Each value is parsed, encoded and printed before the next is looked at. If the third is bad,
  // the lines of the first two are already out and the exit code still reports the failure.
  for (const std::string& input : inputs) {
    auto value = ParseValueNotation(input);
    if (!value) return Fail(value.error(), 2);
    auto bytes = message::SerializeToSECS2(*value);
    if (!bytes) return Fail(bytes.error(), 1);
    std::printf("%s\n", HexLine(*bytes).c_str());
  }
  return 0;
}

// Command holds its usage as a string_view, so this string owns the text and has to be defined
// before kEncode and live as long as it does.
const std::string kUsage = std::string(
    "vorn-secs encode VALUE...      (or: vorn-secs encode - , reading one VALUE from standard input)\n"
    "  Prints the SECS-II item bytes of each VALUE on a line of its own: two upper-case hexadecimal\n"
    "  digits per byte, one blank between bytes; a value that gives no bytes prints an empty line.\n"
    "  Exit code 0; 1 when the encoder refuses a value (its error text on standard error); 2 for a\n"
    "  notation error.\n\n") + std::string(kNotationHelp);

const Command kEncode{"encode", "SECS-II bytes of values in the compact notation", kUsage, RunEncode};
const Registration kRegistered(kEncode);

}  // namespace

}  // namespace vorn::tools::secs
