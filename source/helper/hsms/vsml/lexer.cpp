/*
 * Splits a scenario text into tokens, one per NextToken call. The position, line and column are
 * the shared state, and advance is what moves them forward through the text. NextToken skips
 * blanks, notes the start and then tries the token forms in a fixed order, with longer or stricter
 * forms ahead of the ones they overlap with. Whatever matches nothing becomes a one-byte illegal
 * token, so each call before the end makes progress.
 */
#include "helper/hsms/vsml/lexer.hpp"

namespace vorn::vsml {
namespace {

// Takes a value from peek, 0 to 255 or -1. The gaps at 0xD7 and 0xF7 are the multiplication and
// division signs of Latin-1.
bool isLetter(int ch) {
  if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) return true;
  if (ch == 0xAA || ch == 0xB5 || ch == 0xBA) return true;
  return (ch >= 0xC0 && ch <= 0xD6) || (ch >= 0xD8 && ch <= 0xF6) || (ch >= 0xF8 && ch <= 0xFF);
}

bool isDigit(int ch) { return ch >= '0' && ch <= '9'; }

bool isBlank(int ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

bool isTypeNameStart(int ch) {
  switch (ch) {
    case 'A': case 'B': case 'F': case 'I': case 'J': case 'L': case 'U':
      return true;
    default:
      return false;
  }
}

// What may follow a wait mark; -1 is the end of the text. A carriage return counts too, so a scenario
// saved with CR LF line ends keeps the mark (and the body after it) of "S1F13 W" at a line end.
bool isWaitBitDelimiter(int ch) {
  switch (ch) {
    case -1: case ' ': case '\t': case '\r': case '\n': case ',': case '<': case '>': case '[': case ']': case '\0':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isIdentStart(int ch) { return isLetter(ch) || ch == '_'; }
bool isIdentChar(int ch) { return isLetter(ch) || isDigit(ch) || ch == '_'; }
bool isTypeNameChar(int ch) { return isLetter(ch) || isDigit(ch); }

// The cast keeps bytes from 0x80 up positive, so 0xFF is not mistaken for the end mark -1. A zero
// byte is ordinary input.
int Lexer::peek(std::size_t ahead) const {
  const auto at = static_cast<std::size_t>(pos) + ahead;
  return at < input.size() ? static_cast<unsigned char>(input[at]) : -1;
}

void Lexer::advance() {
  const int ch = peek();
  if (ch < 0) {
    width = 0;
    return;
  }
  width = 1;
  ++pos;
  if (ch == '\n') {
    ++line;
    col = 1;
  } else {
    ++col;
  }
}

void Lexer::advanceWhile(bool (*keep)(int)) {
  while (peek() >= 0 && keep(peek())) advance();
}

void Lexer::skipWhitespace() { advanceWhile(isBlank); }

Token Lexer::tokenFrom(TokenType type, std::int64_t startPos, std::int64_t startLine, std::int64_t startCol) const {
  return Token{type, startPos, startLine, startCol,
               input.substr(static_cast<std::size_t>(startPos), static_cast<std::size_t>(pos - startPos))};
}

Token Lexer::NextToken() {
  skipWhitespace();
  const std::int64_t startPos = pos, startLine = line, startCol = col;
  const int ch = peek();
  if (ch < 0) return Token{TokenEOF, pos, line, col, {}};

  auto take = [&](TokenType type, int bytes) {
    for (int i = 0; i < bytes; ++i) advance();
    return tokenFrom(type, startPos, startLine, startCol);
  };

  if (ch == '/' && peek(1) == '/') {
    advance();
    advance();
    const std::int64_t textStart = pos;
    advanceWhile([](int c) { return c != '\n'; });
    return Token{TokenComment, startPos, startLine, startCol,
                 input.substr(static_cast<std::size_t>(textStart), static_cast<std::size_t>(pos - textStart))};
  }
  if (ch == '\n') return take(TokenNewline, 1);
  if (ch == '-' && peek(1) == '>') return take(TokenArrow, 2);
  if (ch == '<' && peek(1) == '-') return take(TokenArrow, 2);
  // The three arrow forms must be tested before the single brace, or "{->" would open an object.
  if (ch == '{' && peek(1) == '-' && peek(2) == '>') return take(TokenArrow, 3);
  if (ch == '{') return take(TokenObjectStart, 1);
  if (ch == '}') return take(TokenObjectEnd, 1);
  if (ch == '[') {
    advance();
    // Brackets nest, so "[a[1]b]" is one token. Line ends inside produce no newline tokens, and an
    // unclosed bracket runs to the end of the text.
    int depth = 1;
    while (depth > 0 && peek() >= 0) {
      const int c = peek();
      advance();
      if (c == '[') ++depth;
      if (c == ']') --depth;
    }
    return tokenFrom(TokenBracketContent, startPos, startLine, startCol);
  }
  if (ch == ',') return take(TokenComma, 1);
  if (ch == 'W' && isWaitBitDelimiter(peek(1))) return take(TokenWaitBit, 1);
  if (ch == 'S' && isDigit(peek(1))) {
    // "S1F13" becomes a stream token. For "S12" no F follows the digits, so the position goes back
    // to the S and the text is read again below as an identifier.
    const std::int64_t savedLine = line, savedCol = col;
    const int savedWidth = width;
    advance();
    advanceWhile(isDigit);
    if (peek() == 'F') {
      advance();
      advanceWhile(isDigit);
      return tokenFrom(TokenStream, startPos, startLine, startCol);
    }
    pos = startPos;
    line = savedLine;
    col = savedCol;
    width = savedWidth;
  }
  // The test looks at the first letter alone, so "Alarm" is a type name token too. It must precede
  // the identifier test, which accepts these letters as well.
  if (isTypeNameStart(ch)) {
    advanceWhile(isTypeNameChar);
    return tokenFrom(TokenTypeName, startPos, startLine, startCol);
  }
  if (isDigit(ch)) {
    advanceWhile(isDigit);
    return tokenFrom(TokenNumber, startPos, startLine, startCol);
  }
  if (isIdentStart(ch)) {
    advanceWhile(isIdentChar);
    return tokenFrom(TokenIdent, startPos, startLine, startCol);
  }
  return take(TokenIllegal, 1);
}

}  // namespace vorn::vsml
