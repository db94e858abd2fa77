#pragma once
// The tokens of a scenario text: a kind, the position of the first byte and the token's text.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::vsml {

enum TokenType : std::uint8_t {
  TokenEOF = 0,             // end of the text; empty value
  TokenIllegal = 1,         // a byte that starts no other token; that one byte
  TokenStream = 2,          // "S6F11" (also "S1F": the function digits may be missing)
  TokenArrow = 3,           // "->", "<-" or "{->"
  TokenWaitBit = 4,         // "W"
  TokenObjectStart = 5,     // "{"
  TokenObjectEnd = 6,       // "}"
  TokenBracketContent = 7,  // "[3]", brackets included, nested brackets kept
  TokenComma = 8,           // ","
  TokenNumber = 9,          // a run of decimal digits
  TokenIdent = 10,          // an identifier
  TokenTypeName = 11,       // a word starting with A, B, F, I, J, L or U ("U4", "BOOL", "Alarm")
  TokenComment = 12,        // the text after "//" up to the line break
  TokenNewline = 13,        // "\n"
};

// "EOF", "Illegal", "Stream", "Arrow", "WaitBit", "ListStart", "ListEnd", "BracketContent", "Comma",
// "Number", "Ident", "TypeName", "Comment", "Newline"; "Unknown" above 13. Error texts print these.
std::string_view String(TokenType type);

struct Token {
  TokenType Type = TokenEOF;
  std::int64_t Pos = 0;     // byte offset of the first byte (of the first slash for a comment)
  std::int64_t Line = 1;    // counted from 1
  std::int64_t Column = 1;  // counted from 1, in bytes
  std::string Value;

  bool operator==(const Token&) const = default;
};

}  // namespace vorn::vsml
