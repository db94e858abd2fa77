// vorn-secs json: item JSON of a SECS-II body, and the body of item JSON.

#include <cstdio>
#include <string>

#include "command.hpp"
#include "helper/hsms/secsdata/convert.hpp"
#include "helper/hsms/secsdata/item_json.hpp"
#include "hex_input.hpp"

namespace vorn::tools::secs {

namespace {

int RunJson(std::span<const std::string_view> args) {
  // Recognised only as the first word. The words after it are joined with single blanks, so JSON
  // that is not quoted as one word loses longer runs of blanks inside its strings; with no words
  // after it, standard input is read.
  if (!args.empty() && args[0] == "--read") {
    auto item = secsdata::ConvertFromJSONString(JoinedInput(args.subspan(1)));
    if (!item) return Fail(item.error(), 1);
    // Parsing and encoding can each fail, and both end with 1; code 2 belongs to hexadecimal
    // input, which this direction does not read.
    auto bytes = secsdata::ConvertToSECS2(*item);
    if (!bytes) return Fail(bytes.error(), 1);
    std::printf("%s\n", HexLine(*bytes).c_str());
    return 0;
  }
  int exitCode = 0;
  const auto item = DecodeHexBody(JoinedInput(args), exitCode);
  // DecodeHexBody has already printed the error and chosen between 1 and 2, so printing here would
  // report it twice.
  if (!item) return exitCode;
  auto json = secsdata::ConvertToJSONString(*item);
  if (!json) return Fail(json.error(), 1);
  std::printf("%s\n", json->c_str());
  return 0;
}

const std::string_view kUsage =
    "vorn-secs json HEX...            (or - , reading standard input)\n"
    "vorn-secs json --read JSON       (or - , reading standard input)\n"
    "  Prints the item JSON of a SECS-II body given as hexadecimal bytes, compact, one object\n"
    "  {\"Type\":...,\"Value\":...} per item. With --read it goes the other way: the item that the\n"
    "  JSON text stands for, encoded as SECS-II bytes (two upper-case hexadecimal digits per byte,\n"
    "  one blank between bytes; J items are encoded as A). Exit code 0; 1 when the body does not\n"
    "  decode, a float has no JSON form, the JSON does not parse or the item cannot be encoded (the\n"
    "  error on standard error); 2 for input that is not hexadecimal.\n\n";

const Command kJson{"json", "item JSON of a SECS-II body, or the body of item JSON", kUsage, RunJson};
// Defined after kJson because it stores that object's address under its name.
const Registration kRegistered(kJson);

}  // namespace

}  // namespace vorn::tools::secs
