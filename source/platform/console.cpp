#include "platform/console.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vorn::platform {

bool ColourEnabled() {
  if (::isatty(STDOUT_FILENO) != 1) return false;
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
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace vorn::platform
