// vorn-secs sml: SML text of a SECS-II body, or of item JSON.

#include <cstdio>
#include <string>

#include "command.hpp"
#include "helper/hsms/secsdata/sml.hpp"
#include "hex_input.hpp"

namespace vorn::tools::secs {

namespace {

int RunSml(std::span<const std::string_view> args) {
  bool compact = false;
  bool json = false;
  // Options may come in either order or be repeated, but the first other word ends them: in "0A
  // --compact" the option stays in the input.
  while (!args.empty() && (args[0] == "--compact" || args[0] == "--json")) {
    (args[0] == "--compact" ? compact : json) = true;
    args = args.subspan(1);
  }
  // Runs after the options are removed, so "sml --json" with nothing behind it reads standard
  // input.
  const std::string input = JoinedInput(args);
  std::string text;
  if (json) {
    // JSON goes straight to SML without passing through SECS-II bytes, so hexadecimal errors and
    // exit code 2 cannot occur in this branch.
    auto sml = compact ? secsdata::ConvertJSONToSMLStringCompact(input) : secsdata::ConvertJSONToSMLString(input);
    if (!sml) return Fail(sml.error(), 1);
    text = std::move(*sml);
  } else {
    int exitCode = 0;
    const auto item = DecodeHexBody(input, exitCode);
    // The message is already on standard error; only the code is passed on.
    if (!item) return exitCode;
    text = compact ? secsdata::ConvertToSMLStringCompact(*item) : secsdata::ConvertToSMLString(*item);
  }
  // Output starts only after the whole conversion succeeded, so a failure leaves standard output
  // empty. Writing by length also keeps NUL bytes.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

const std::string_view kUsage =
    "vorn-secs sml [--compact] HEX...          (or - , reading standard input)\n"
    "vorn-secs sml --json [--compact] JSON     (or - , reading standard input)\n"
    "  Prints the SML text of a SECS-II body given as hexadecimal bytes (blanks, commas or colons\n"
    "  between bytes allowed), or with --json of item JSON text ({\"Type\":\"U4\",\"Value\":5}, or any\n"
    "  JSON value typed by its shape; empty or null prints <>). The indented form puts a list's\n"
    "  children on lines of their own; --compact writes one line. A line feed follows the text.\n"
    "  Exit code 0; 1 when the body does not decode or the JSON does not parse (the error on\n"
    "  standard error); 2 for input that is not hexadecimal.\n\n";

const Command kSml{"sml", "SML text of a SECS-II body or of item JSON", kUsage, RunSml};
// Needs kSml to be initialised first, as it files the command under its name.
const Registration kRegistered(kSml);

}  // namespace

}  // namespace vorn::tools::secs
