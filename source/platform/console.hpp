#pragma once
// Coloured console printing. Each print writes the text exactly as given (it is never a format),
// adds a line end when the text lacks one, and wraps it in an ANSI colour only when standard output
// is a terminal that shows colours (TERM is not "dumb") and NO_COLOR is unset (or empty).

#include <string>
#include <string_view>

namespace vorn::platform {

enum class Colour : int {
  kRed = 31,
  kGreen = 32,
  kYellow = 33,
  kMagenta = 35,
  kBrightRed = 91,
  kBrightGreen = 92,
  kBrightYellow = 93,
};

// True when standard output is a terminal, TERM is not "dumb", and NO_COLOR is unset or empty.
bool ColourEnabled();

// The bytes of one print: "\x1b[<n>m" text "\x1b[0m" when `coloured`, then "\n" unless the text
// already ends with one.
std::string ColourLine(Colour colour, std::string_view text, bool coloured);

// Prints one text on standard output in one write; safe to call from several threads.
void PrintColour(Colour colour, std::string_view text);

}  // namespace vorn::platform
