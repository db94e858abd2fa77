#pragma once
// The lexer of scenario texts. It works on single bytes and never fails: every byte ends up in one
// token or in skipped blanks (space, tab, carriage return), and the list ends with one end token.
// Byte classes follow Latin-1: the letters are A-Z, a-z, 0xAA, 0xB5, 0xBA, 0xC0-0xD6, 0xD8-0xF6 and
// 0xF8-0xFF. A byte that starts no token is an illegal token holding that byte unchanged, so text
// in UTF-8 comes out of the tokens exactly as it went in.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "helper/hsms/vsml/token.hpp"

namespace vorn::vsml {

// A letter of Latin-1 or '_'.
bool isIdentStart(int ch);
// A letter, a digit or '_'.
bool isIdentChar(int ch);
// A letter or a digit.
bool isTypeNameChar(int ch);

class Lexer {
 public:
  // A lexer at the start of the text: position 0, line 1, column 1.
  explicit Lexer(std::string text) : input(std::move(text)) {}

  // The next token; at the end of the text an end token on every call.
  Token NextToken();
  // Consumes blanks at the current position.
  void skipWhitespace();

 private:
  // The byte `ahead` bytes past the read position, -1 past the end.
  int peek(std::size_t ahead = 0) const;
  // Reads one byte (none at the end), keeping line and column.
  void advance();
  void advanceWhile(bool (*keep)(int));
  Token tokenFrom(TokenType type, std::int64_t startPos, std::int64_t startLine, std::int64_t startCol) const;

  std::string input;
  std::int64_t pos = 0;
  std::int64_t line = 1;
  std::int64_t col = 1;
  int width = 0;
};

}  // namespace vorn::vsml
