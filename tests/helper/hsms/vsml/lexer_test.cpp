/*
 * Checks how the lexer cuts a text into tokens: their kinds, values and positions, the printed
 * names of the kinds, and the character tests for words. Lex runs a Lexer up to its end token and
 * returns the whole run; KindsOf drops the positions, so the table of cases compares kinds and
 * values alone. Positions have a test of their own over a text of several lines. Another test
 * glues the values back together to show that no byte but a blank goes missing.
 */
#include "helper/hsms/vsml/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn::vsml {
namespace {

// Collects tokens up to and including the end token. A token before the end takes at least one
// byte, so n bytes give at most n + 1 tokens: "W," has 2 bytes and 3 tokens. A fourth token
// without an end therefore fails the test here instead of looping forever.
std::vector<Token> Lex(const std::string& text) {
  Lexer lexer(text);
  std::vector<Token> tokens;
  for (;;) {
    tokens.push_back(lexer.NextToken());
    if (tokens.back().Type == TokenEOF) return tokens;
    if (tokens.size() > text.size() + 1) {
      ADD_FAILURE() << "no end token";
      return tokens;
    }
  }
}

using Kinds = std::vector<std::pair<TokenType, std::string>>;

Kinds KindsOf(const std::string& text) {
  Kinds out;
  for (const Token& t : Lex(text)) out.emplace_back(t.Type, t.Value);
  return out;
}

struct LexCase {
  std::string input;
  Kinds tokens;  // the end token included
};

TEST(VsmlLexer, TokensOfTexts) {
  // The letter W is a mark only when a blank, line break, comma, "<", ">", "[", NUL or the end
  // follows; before "}" or another letter it is a word. A header needs the F but not the digits
  // after it, so "S1F" is a stream token and "S12" a word. A sign or point is a token of its own:
  // "1.5" gives three, which the parser has to join again. An unclosed bracket takes the rest of
  // the text, line breaks included.
  const std::vector<LexCase> cases = {
      {"", {{TokenEOF, ""}}},
      {" \t\r ", {{TokenEOF, ""}}},
      {"S1F13 W", {{TokenStream, "S1F13"}, {TokenWaitBit, "W"}, {TokenEOF, ""}}},
      {"S1F1W", {{TokenStream, "S1F1"}, {TokenWaitBit, "W"}, {TokenEOF, ""}}},
      {"S6F11", {{TokenStream, "S6F11"}, {TokenEOF, ""}}},
      {"S1F", {{TokenStream, "S1F"}, {TokenEOF, ""}}},
      {"S12", {{TokenIdent, "S12"}, {TokenEOF, ""}}},
      {"Sx1", {{TokenIdent, "Sx1"}, {TokenEOF, ""}}},
      {"S1F1A", {{TokenStream, "S1F1"}, {TokenTypeName, "A"}, {TokenEOF, ""}}},
      {"W\r\n", {{TokenWaitBit, "W"}, {TokenNewline, "\n"}, {TokenEOF, ""}}},
      {"W\r", {{TokenWaitBit, "W"}, {TokenEOF, ""}}},
      {"W \r\n", {{TokenWaitBit, "W"}, {TokenNewline, "\n"}, {TokenEOF, ""}}},
      {"Wx", {{TokenIdent, "Wx"}, {TokenEOF, ""}}},
      {"W,", {{TokenWaitBit, "W"}, {TokenComma, ","}, {TokenEOF, ""}}},
      {"W<W>W[]W", {{TokenWaitBit, "W"}, {TokenIllegal, "<"}, {TokenWaitBit, "W"}, {TokenIllegal, ">"},
                    {TokenWaitBit, "W"}, {TokenBracketContent, "[]"}, {TokenWaitBit, "W"}, {TokenEOF, ""}}},
      {std::string("W\0", 2), {{TokenWaitBit, "W"}, {TokenIllegal, std::string(1, '\0')}, {TokenEOF, ""}}},
      {"W\t", {{TokenWaitBit, "W"}, {TokenEOF, ""}}},
      {"W}", {{TokenIdent, "W"}, {TokenObjectEnd, "}"}, {TokenEOF, ""}}},
      {"{->", {{TokenArrow, "{->"}, {TokenEOF, ""}}},
      {"{ ->", {{TokenObjectStart, "{"}, {TokenArrow, "->"}, {TokenEOF, ""}}},
      {"-><-", {{TokenArrow, "->"}, {TokenArrow, "<-"}, {TokenEOF, ""}}},
      {"{}", {{TokenObjectStart, "{"}, {TokenObjectEnd, "}"}, {TokenEOF, ""}}},
      {"{-", {{TokenObjectStart, "{"}, {TokenIllegal, "-"}, {TokenEOF, ""}}},
      {"// note", {{TokenComment, " note"}, {TokenEOF, ""}}},
      {"//", {{TokenComment, ""}, {TokenEOF, ""}}},
      {"//a\r\nb", {{TokenComment, "a\r"}, {TokenNewline, "\n"}, {TokenIdent, "b"}, {TokenEOF, ""}}},
      {"/", {{TokenIllegal, "/"}, {TokenEOF, ""}}},
      {"[1[2]3]", {{TokenBracketContent, "[1[2]3]"}, {TokenEOF, ""}}},
      {"[3]x", {{TokenBracketContent, "[3]"}, {TokenIdent, "x"}, {TokenEOF, ""}}},
      {"[ab\n}\n", {{TokenBracketContent, "[ab\n}\n"}, {TokenEOF, ""}}},
      {"]", {{TokenIllegal, "]"}, {TokenEOF, ""}}},
      {"Alarm ABC BOOLEAN", {{TokenTypeName, "Alarm"}, {TokenTypeName, "ABC"}, {TokenTypeName, "BOOLEAN"},
                             {TokenEOF, ""}}},
      {"alarm Zone _x1", {{TokenIdent, "alarm"}, {TokenIdent, "Zone"}, {TokenIdent, "_x1"}, {TokenEOF, ""}}},
      {"U4_x", {{TokenTypeName, "U4"}, {TokenIdent, "_x"}, {TokenEOF, ""}}},
      {"FF L[2] J", {{TokenTypeName, "FF"}, {TokenTypeName, "L"}, {TokenBracketContent, "[2]"},
                     {TokenTypeName, "J"}, {TokenEOF, ""}}},
      {"10", {{TokenNumber, "10"}, {TokenEOF, ""}}},
      {"0A", {{TokenNumber, "0"}, {TokenTypeName, "A"}, {TokenEOF, ""}}},
      {"C3", {{TokenIdent, "C3"}, {TokenEOF, ""}}},
      {"-5", {{TokenIllegal, "-"}, {TokenNumber, "5"}, {TokenEOF, ""}}},
      {"1.5", {{TokenNumber, "1"}, {TokenIllegal, "."}, {TokenNumber, "5"}, {TokenEOF, ""}}},
      {"0x0A", {{TokenNumber, "0"}, {TokenIdent, "x0A"}, {TokenEOF, ""}}},
      {"\"a b\"", {{TokenIllegal, "\""}, {TokenIdent, "a"}, {TokenIdent, "b"},
                   {TokenIllegal, "\""}, {TokenEOF, ""}}},
      {"1,2", {{TokenNumber, "1"}, {TokenComma, ","}, {TokenNumber, "2"}, {TokenEOF, ""}}},
      {"\n\n", {{TokenNewline, "\n"}, {TokenNewline, "\n"}, {TokenEOF, ""}}},
      {"a\r\n\r\nb", {{TokenIdent, "a"}, {TokenNewline, "\n"}, {TokenNewline, "\n"}, {TokenIdent, "b"},
                      {TokenEOF, ""}}},
      // Bytes above 0x7F: 0xC0-0xFF and 0xAA, 0xB5, 0xBA are letters, the others illegal; every byte
      // stays as it is.
      {"\xC3\xA9", {{TokenIdent, "\xC3"}, {TokenIllegal, "\xA9"}, {TokenEOF, ""}}},
      {"\xAA\xB5\xBA\xD7", {{TokenIdent, "\xAA\xB5\xBA"}, {TokenIllegal, "\xD7"}, {TokenEOF, ""}}},
      {"\x80\xF7\xFF", {{TokenIllegal, "\x80"}, {TokenIllegal, "\xF7"}, {TokenIdent, "\xFF"}, {TokenEOF, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(KindsOf(c.input), c.tokens) << "input: " << c.input;
}

TEST(VsmlLexer, PositionsOfTokens) {
  struct Pos {
    TokenType type;
    std::int64_t pos, line, column;
  };
  const std::string text = "-> S1F13 W\n  {L[2] // c\r\n}\n[a\nb] x";
  const std::vector<Pos> want = {
      {TokenArrow, 0, 1, 1},          {TokenStream, 3, 1, 4},     {TokenWaitBit, 9, 1, 10},
      {TokenNewline, 10, 1, 11},      {TokenObjectStart, 13, 2, 3}, {TokenTypeName, 14, 2, 4},
      {TokenBracketContent, 15, 2, 5}, {TokenComment, 19, 2, 9},  {TokenNewline, 24, 2, 14},
      {TokenObjectEnd, 25, 3, 1},     {TokenNewline, 26, 3, 2},   {TokenBracketContent, 27, 4, 1},
      {TokenIdent, 33, 5, 4},         {TokenEOF, 34, 5, 5},
  };
  const auto tokens = Lex(text);
  // The loop below indexes both lists by the same i, so a wrong length has to stop the test here.
  ASSERT_EQ(tokens.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(tokens[i].Type, want[i].type) << i;
    EXPECT_EQ(tokens[i].Pos, want[i].pos) << i;
    EXPECT_EQ(tokens[i].Line, want[i].line) << i;
    EXPECT_EQ(tokens[i].Column, want[i].column) << i;
  }
}

// Asking again after the end must return the same end token, without moving on. The three blanks
// are skipped but still counted, hence offset 3 and column 4.
TEST(VsmlLexer, EmptyTextEndsAtTheStartAndStaysThere) {
  Lexer lexer("   ");
  for (int i = 0; i < 3; ++i) {
    const Token t = lexer.NextToken();
    EXPECT_EQ(t.Type, TokenEOF);
    EXPECT_EQ(t.Pos, 3);
    EXPECT_EQ(t.Column, 4);
  }
  const Token first = Lexer("").NextToken();
  EXPECT_EQ(first, (Token{TokenEOF, 0, 1, 1, ""}));
}

// Every byte but blanks lands in exactly one token: the values (with the slashes of comments) put
// together give the text without its blanks.
TEST(VsmlLexer, EveryByteInOneToken) {
  std::string text;
  for (int b = 0; b < 256; ++b) {
    text += static_cast<char>(b);
    // The line break closes the comment, so the next byte value starts outside it. The header,
    // mark, arrow and brackets after each byte show whether that byte disturbs what follows.
    text += "S1F2W{->[]//x\n";
  }
  std::string joined, unblanked;
  // A comment's value leaves out its two slashes, so they are put back here. The parentheses
  // matter, because + binds tighter than ?: does.
  for (const Token& t : Lex(text)) joined += (t.Type == TokenComment ? "//" : "") + t.Value;
  // Carriage returns count as blanks, since a "\r\n" pair yields a token with the value "\n"
  // alone. Line breaks stay in, as they have their own tokens.
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r') unblanked += c;
  // The bracket token keeps its blanks, and one opened at "[" by a byte above runs on; rebuild
  // without blanks on both sides to compare.
  std::string joinedUnblanked;
  for (char c : joined)
    if (c != ' ' && c != '\t' && c != '\r') joinedUnblanked += c;
  EXPECT_EQ(joinedUnblanked, unblanked);
}

TEST(VsmlLexer, TokenTypeNames) {
  // The numbers pin the order of the enum, so inserting a kind in the middle fails here. Values
  // past the last kind read as "Unknown". The parser puts these names into its error texts: a
  // stray "}" is reported there as "ListEnd".
  const std::vector<std::pair<int, std::string>> names = {
      {0, "EOF"},      {1, "Illegal"},         {2, "Stream"},    {3, "Arrow"},   {4, "WaitBit"},
      {5, "ListStart"}, {6, "ListEnd"},        {7, "BracketContent"}, {8, "Comma"}, {9, "Number"},
      {10, "Ident"},   {11, "TypeName"},       {12, "Comment"},  {13, "Newline"}, {14, "Unknown"},
      {255, "Unknown"},
  };
  for (const auto& [value, name] : names) EXPECT_EQ(String(static_cast<TokenType>(value)), name) << value;
}

TEST(VsmlLexer, CharacterClasses) {
  for (int ch = 0; ch < 256; ++ch) {
    // The letters of Latin-1, written out apart from the lexer's own code; 0xD7 and 0xF7 are the
    // two signs in the upper range that are not letters.
    const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == 0xAA || ch == 0xB5 ||
                        ch == 0xBA || (ch >= 0xC0 && ch != 0xD7 && ch != 0xF7);
    const bool digit = ch >= '0' && ch <= '9';
    EXPECT_EQ(isIdentStart(ch), letter || ch == '_') << ch;
    EXPECT_EQ(isIdentChar(ch), letter || digit || ch == '_') << ch;
    // The underscore is what sets a type name apart from a word: "U4_x" splits into "U4" and "_x".
    EXPECT_EQ(isTypeNameChar(ch), letter || digit) << ch;
  }
  // The tests take an int and must not cut it down to a byte: -1 would turn into 0xFF, which is a
  // letter.
  EXPECT_FALSE(isIdentStart(-1));
  EXPECT_FALSE(isIdentChar(256));
}

}  // namespace
}  // namespace vorn::vsml
