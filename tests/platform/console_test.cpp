#include "platform/console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_output.hpp"
#include "temp_dir.hpp"

namespace vorn::platform {
namespace {

TEST(Console, LineBytes) {
  struct Case {
    Colour colour;
    std::string text;
    bool coloured;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {Colour::kYellow, "abc", true, "\x1b[33mabc\x1b[0m\n"},
      {Colour::kRed, "abc\n", true, "\x1b[31mabc\n\x1b[0m"},
      {Colour::kBrightRed, "", true, "\x1b[91m\x1b[0m\n"},
      {Colour::kMagenta, "x", true, "\x1b[35mx\x1b[0m\n"},
      {Colour::kBrightYellow, "x", true, "\x1b[93mx\x1b[0m\n"},
      {Colour::kGreen, "100% %s %d\xff", false, "100% %s %d\xff\n"},
      {Colour::kGreen, "done\n", false, "done\n"},
      {Colour::kGreen, "", false, "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ColourLine(c.colour, c.text, c.coloured), c.bytes) << c.text;
}

TEST(Console, PlainWhenNotATerminal) {
  // Under the test runner standard output is captured, so it is not a terminal.
  const std::string out = vorn::testing::CaptureOutput([] { PrintColour(Colour::kYellow, "%s%n"); });
  EXPECT_EQ(out, "%s%n\n");
  vorn::testing::ScopedEnv noColour("NO_COLOR", "1");
  EXPECT_FALSE(ColourEnabled());
}

}  // namespace
}  // namespace vorn::platform
