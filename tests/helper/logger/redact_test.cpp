/*
 * Checks two text filters with tables of input and expected output: one cuts passwords out of
 * command lines, the other makes text fit for a log by escaping control characters, replacing
 * broken UTF-8 and limiting the length. Both return a new text, and a failing row prints its
 * input.
 */
#include "helper/logger/redact.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorn::logger {
namespace {

struct RedactCase {
  std::string line;
  std::string logged;
};

// A user option right after add keeps the name, but one that comes later is cut together with it:
// "add --enum a --user bob secret" becomes "add --enum a".
TEST(RedactCommandLine, CutsPasswordWordsAfterTheUserName) {
  const RedactCase cases[] = {
      {"set password bob old new", "set password bob"},
      {"set password bob old", "set password bob"},
      {"set  password\tbob  old new", "set  password\tbob"},
      {"SET Password bob old new", "SET Password bob"},
      {"set password", "set password"},
      {"login bob secret", "login bob"},
      {"login bob", "login bob"},
      {"LOGIN bob secret extra", "LOGIN bob"},
      {"add --user bob secret", "add --user bob"},
      {"add --user bob secret --enum a", "add --user bob"},
      {"add user bob secret", "add user bob"},
      {"add --enum a --user bob secret", "add --enum a"},
      {"add x --user bob secret", "add x"},
      {"add --user=bob secret", "add --user=bob"},
      {"add --enum a b --user=bob secret", "add --enum a"},
      {"  login bob secret  ", "  login bob"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactCommandLine(c.line), c.logged) << c.line;
}

// Command words must match whole and at the start of the line: "set passwordx" and "echo login bob
// pw" stay as they are.
TEST(RedactCommandLine, LeavesOtherLinesAlone) {
  const std::string lines[] = {"",          "set grp key value", "set passwordx a b c", "add --enum a b",
                               "ls user",   "get password",      "echo login bob pw",   "set a password b c"};
  for (const auto& line : lines) EXPECT_EQ(RedactCommandLine(line), line) << line;
}

// The row with a null byte passes its length, 8, because the constructor from a plain literal
// would stop at the null. Newline and tab are kept. The invalid bytes FF and FE give one
// replacement character apiece, and U+009F is the last control to be escaped, so U+00A0 stays.
TEST(SafeLogText, EscapesControlsAndRepairsUtf8) {
  const RedactCase cases[] = {
      {"plain text", "plain text"},
      {"two\nlines\tand tab", "two\nlines\tand tab"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[2Jclear", "\\x1B[2Jclear"},
      {"cr\rdel\x7f", "cr\\x0Ddel\\x7F"},
      {"bad \xff\xfe utf8", "bad \xEF\xBF\xBD\xEF\xBF\xBD utf8"},
      {"c1 \xC2\x9B", "c1 \\u009B"},
      {"c1 ends \xC2\x80\xC2\x9F\xC2\xA0", "c1 ends \\u0080\\u009F\xC2\xA0"},
      {"kept \xE2\x82\xAC", "kept \xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeLogText(c.line), c.logged) << c.line;
}

// The limit counts written bytes, while the number in the suffix is the input's length. In the
// escape case abc takes 3 bytes and \x00 takes 4, which makes 7 and passes the limit of 6, so the
// escape is dropped whole and the suffix says 4 bytes.
TEST(SafeLogText, CutsLongTextsAtACharacterBoundary) {
  EXPECT_EQ(SafeLogText("abcdef", 6), "abcdef");
  EXPECT_EQ(SafeLogText("abcdefg", 6), "abcdef …(7 bytes)");
  // A two-byte character that would cross the limit is left out whole.
  EXPECT_EQ(SafeLogText("abcde\xC3\xA9", 6), "abcde …(7 bytes)");
  // An escape counts with its written length.
  EXPECT_EQ(SafeLogText(std::string("abc\0", 4), 6), "abc …(4 bytes)");
  const std::string big(1 << 20, 'x');
  const std::string cut = SafeLogText(big);
  EXPECT_EQ(cut.substr(0, kMaxLoggedText), big.substr(0, kMaxLoggedText));
  EXPECT_EQ(cut.substr(kMaxLoggedText), " …(1048576 bytes)");
}

}  // namespace
}  // namespace vorn::logger
