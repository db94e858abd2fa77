#include "platform/console.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/write_all.hpp"

namespace vorn::platform {

bool ColourEnabled() {
  if (::isatty(STDOUT_FILENO) != 1) return false;
  // A terminal of type "dumb" shows escape codes as text.
  if (const char* term = std::getenv("TERM"); term != nullptr && std::string_view(term) == "dumb") return false;
  const char* no = std::getenv("NO_COLOR");
  return no == nullptr || *no == '\0';
}

std::string ColourLine(Colour colour, std::string_view text, bool coloured) {
  std::string line;
  line.reserve(text.size() + 12);
  if (coloured) {
    line += "\x1b[";
    line += std::to_string(static_cast<int>(colour));
    line += 'm';
  }
  line += text;
  if (coloured) line += "\x1b[0m";
  if (text.empty() || text.back() != '\n') line += '\n';
  return line;
}

void PrintColour(Colour colour, std::string_view text) {
  static std::mutex mu;
  const std::string line = ColourLine(colour, text, ColourEnabled());
  std::lock_guard lock(mu);
  // Straight to the descriptor: the stream would cut a text longer than its buffer into several
  // writes, between which other threads' lines could land. What the stream holds goes first.
  std::fflush(stdout);
  (void)WriteAll(STDOUT_FILENO, line);
}

}  // namespace vorn::platform
