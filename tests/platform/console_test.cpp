#include "platform/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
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

TEST(Console, ColourOnATerminalThatShowsIt) {
  // A pseudo-terminal in place of standard output.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(slave, STDOUT_FILENO);
  struct Case {
    const char* term;
    const char* noColour;
    bool coloured;
  };
  const std::vector<Case> cases = {
      {"xterm-256color", nullptr, true},
      {"linux", "", true},
      {nullptr, nullptr, true},
      {"xterm", "1", false},
      // A terminal that says it cannot show colours gets none (an editor's shell buffer, a serial
      // console): the escape codes would stand in its text as they are.
      {"dumb", nullptr, false},
  };
  std::vector<bool> got;
  for (const auto& c : cases) {
    vorn::testing::ScopedEnv term("TERM", c.term);
    vorn::testing::ScopedEnv noColour("NO_COLOR", c.noColour);
    got.push_back(ColourEnabled());
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(slave);
  ::close(master);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].coloured) << (cases[i].term ? cases[i].term : "(TERM unset)");
  }
}

TEST(Console, LongTextIsOneWrite) {
  // Other threads write lines to standard output with write(2); one print must not be split by them.
  // A record socket in place of standard output keeps each write(2) as one record.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(pair[0], STDOUT_FILENO);
  const std::string text(20000, 'x');
  PrintColour(Colour::kGreen, text);
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(pair[0]);
  std::vector<std::string> records;
  std::string buf(65536, '\0');
  for (ssize_t n; (n = ::recv(pair[1], buf.data(), buf.size(), MSG_DONTWAIT)) > 0;) records.emplace_back(buf.data(), static_cast<std::size_t>(n));
  ::close(pair[1]);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], text + "\n");
}

}  // namespace
}  // namespace vorn::platform
