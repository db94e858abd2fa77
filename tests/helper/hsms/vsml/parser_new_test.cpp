/*
 * Checks how message text becomes scenario items or a list of errors. Most tests are tables of
 * ParseCase handed to Check, which calls Parsing, turns each item into a line with Describe and
 * compares the lines and error texts. The tables go from headers and arrows to single values, to
 * where a value ends, and to lists with their counts. Tests for very deep nesting and for raw
 * bytes look into the item tree directly, and the last one looks at the parser's token list before
 * any parsing.
 */
#include "helper/hsms/vsml/parser_new.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/hsms/secsdata/sml.hpp"

namespace vorn::vsml {
namespace {

// An item as a line: "S1F13 W TO_PASSIVE <L [2] ...>"; no body shows as "-", no direction as "''".
std::string Describe(const ScenarioItem& item) {
  std::string out = "S" + std::to_string(item.Stream) + "F" + std::to_string(item.Function);
  if (item.WaitBit) out += " W";
  out += " " + (item.Direction.empty() ? std::string("''") : item.Direction);
  // "-" also stands for a body whose value did not convert, as with 256 in a U1, because both
  // leave the object null. An empty list is not null and shows as "<L>".
  out += " " + (item.Object ? secsdata::ConvertToSMLStringCompact(item.Object) : std::string("-"));
  return out;
}

// One text with the items and errors it must give, in order. When errors are expected, the items
// must be left empty, because Check demands that.
struct ParseCase {
  std::string name;
  std::string input;
  std::vector<std::string> items;
  std::vector<std::string> errors;
};

// Stops just before the name of the token found; a case adds that name and the closing bracket, as
// in kTypeError + "EOF)". The "\n" is a real line break inside the message.
const std::string kTypeError =
    "syntax error: 'syntax : {<DataFormat(B,A,L,U2...)>[n] \n...}' (expected type name, got ";

void Check(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    const auto [items, errors] = Parsing(c.input);
    std::vector<std::string> got;
    for (const auto& item : items) got.push_back(Describe(item));
    std::vector<std::string> texts;
    for (const auto& e : errors) texts.push_back(e.Text());
    EXPECT_EQ(got, c.items) << c.name;
    EXPECT_EQ(texts, c.errors) << c.name;
    // One error anywhere discards the whole result, including messages that were read correctly
    // before it.
    if (!errors.empty()) {
      EXPECT_TRUE(items.empty()) << c.name;
    }
  }
}

TEST(VsmlParser, EstablishCommunicationsScenario) {
  // The version "1.0.0" is lexed as numbers and illegal points, and comes back as a text of 5
  // characters because the parser joins token values.
  const std::string text =
      "-> S1F13 W\n{L[2]\n{A\nMDLN01\n}\n{A\n1.0.0\n}\n}\n<- S1F14\n{L[2]\n{B\n0\n}\n{L\n}\n}\n";
  Check({{"example", text,
          {"S1F13 W TO_PASSIVE <L [2] <A [6] \"MDLN01\"> <A [5] \"1.0.0\">>",
           "S1F14 TO_ACTIVE <L [2] <B 0x00> <L>>"},
          {}}});
  // Carriage-return line ends, with or without blanks before them, read as plain ones: the mark of
  // "S1F13 W" at the line end and the body after it are kept.
  std::string crlf, crlfBlank;
  for (char ch : text) {
    // This form also indents the next line by two blanks, while the other puts a blank before the
    // carriage return. Both differ from the plain text only in blanks, which the lexer skips, so
    // the expected items are the same.
    crlf += ch == '\n' ? std::string("\r\n  ") : std::string(1, ch);
    crlfBlank += ch == '\n' ? std::string(" \r\n") : std::string(1, ch);
  }
  Check({{"carriage returns", crlf,
          {"S1F13 W TO_PASSIVE <L [2] <A [6] \"MDLN01\"> <A [5] \"1.0.0\">>",
           "S1F14 TO_ACTIVE <L [2] <B 0x00> <L>>"},
          {}},
         {"carriage returns after blanks", crlfBlank,
          {"S1F13 W TO_PASSIVE <L [2] <A [6] \"MDLN01\"> <A [5] \"1.0.0\">>",
           "S1F14 TO_ACTIVE <L [2] <B 0x00> <L>>"},
          {}}});
}

TEST(VsmlParser, HeadersAndDirections) {
  // Without an arrow the direction is TO_ACTIVE; "->" gives TO_PASSIVE, before or after the
  // header, and "{->" leaves it empty. A stream or function of 0, or a missing function number,
  // drops the message with its body but is no error. In "S1F1W{L" the lexer reads W as a word
  // because of the brace, so neither mark nor body is found.
  Check({
      {"no text", "", {}, {}},
      {"text without headers", "hello {U4\n1\n} 42\n", {}, {}},
      {"bare header", "S1F1", {"S1F1 TO_ACTIVE -"}, {}},
      {"arrow first", "-> S2F41 W\n{L\n}\n", {"S2F41 W TO_PASSIVE <L>"}, {}},
      {"arrow after the header", "S2F41 -> W\n{L\n}\n", {"S2F41 W TO_PASSIVE <L>"}, {}},
      {"towards the host", "<- S2F42", {"S2F42 TO_ACTIVE -"}, {}},
      {"arrow without direction", "{-> S1F1", {"S1F1 '' -"}, {}},
      {"joined header and mark", "S1F1W\n{L\n}", {"S1F1 W TO_ACTIVE <L>"}, {}},
      {"mark joined to a brace is a word", "S1F1W{L\n}", {"S1F1 TO_ACTIVE -"}, {}},
      {"body without mark", "S1F2\n{L\n}\n", {"S1F2 TO_ACTIVE <L>"}, {}},
      {"comments and blank lines before mark and body",
       "S1F3\n// first\n\nW\n\n// body next\n{U4\n7\n}\n", {"S1F3 W TO_ACTIVE <U4 7>"}, {}},
      {"text between messages ignored", "S1F1\nsome words 12 , } {\nS1F3", {"S1F1 TO_ACTIVE -", "S1F3 TO_ACTIVE -"},
       {}},
      {"stream 0 dropped", "S0F1\nS1F0\nS1F\nS2F2", {"S2F2 TO_ACTIVE -"}, {}},
      {"stream 0 with body dropped", "S0F1 W\n{U4\n1\n}\nS1F1", {"S1F1 TO_ACTIVE -"}, {}},
      {"large numbers kept whole", "S300F2", {"S300F2 TO_ACTIVE -"}, {}},
  });
}

TEST(VsmlParser, HeaderErrors) {
  // After the W mark a body must follow, though line breaks and comments may come between; without
  // the mark a body is optional. An arrow is stricter: the header has to be the very next token,
  // so even a line break is an error.
  Check({
      {"mark at the end", "S1F1 W", {}, {"expected object start, got EOF"}},
      {"mark before a word", "S1F1 W\nfoo\n", {}, {"expected object start, got Ident"}},
      {"arrow then line break", "->\nS1F1", {}, {"expected stream after arrow, got Newline"}},
      {"arrow then word", "<- U4", {}, {"expected stream after arrow, got TypeName"}},
      {"arrow at the end", "S1F1\n->", {}, {"expected stream after arrow, got EOF"}},
      {"error drops earlier items", "S1F1\nS1F3 W\n", {}, {"expected object start, got EOF"}},
  });
}

TEST(VsmlParser, DataItems) {
  // Except for B, a value is its tokens joined without blanks: "4 2" reads as 42, while a comment
  // adds its text with the leading blank, so "x // note" gives "x note". A value that does not
  // convert gives a null object and no error; an unknown type name is an error. B goes token by
  // token: 255 is 0xFF, but 256 exceeds a byte and is read as hexadecimal digits, giving 0x25 with
  // the 6 left out. A true or false among its tokens turns the whole item into a BOOLEAN.
  Check({
      {"U4", "S1F1 W\n{U4\n42\n}", {"S1F1 W TO_ACTIVE <U4 42>"}, {}},
      {"tokens joined", "S1F1 W\n{U4\n4 2\n}", {"S1F1 W TO_ACTIVE <U4 42>"}, {}},
      {"comma inside a number", "S1F1 W\n{U4\n1,2\n}", {"S1F1 W TO_ACTIVE -"}, {}},
      {"empty value line", "S1F1 W\n{U4\n\n}", {"S1F1 W TO_ACTIVE <U4 0>"}, {}},
      {"empty F8", "S1F1 W\n{F8\n\n}", {"S1F1 W TO_ACTIVE <F8 0>"}, {}},
      {"comment as value", "S1F1 W\n{U4\n// 5\n}", {"S1F1 W TO_ACTIVE <U4 5>"}, {}},
      {"words joined", "S1F1 W\n{A\nHello World\n}", {"S1F1 W TO_ACTIVE <A [10] \"HelloWorld\">"}, {}},
      {"comment text joined", "S1F1 W\n{A\nx // note\n}", {"S1F1 W TO_ACTIVE <A [6] \"x note\">"}, {}},
      {"A over lines", "S1F1 W\n{A\nab\ncd\n}", {"S1F1 W TO_ACTIVE <A [4] \"abcd\">"}, {}},
      {"empty A", "S1F1 W\n{A\n\n}", {"S1F1 W TO_ACTIVE <A>"}, {}},
      {"J", "S1F1 W\n{J\nab\n}", {"S1F1 W TO_ACTIVE <J [2] \"ab\">"}, {}},
      {"count of a data item has no effect", "S1F1 W\n{A[10]\nab\n}", {"S1F1 W TO_ACTIVE <A [2] \"ab\">"}, {}},
      {"BOOL true", "S1F1 W\n{BOOL\ntrue\n}", {"S1F1 W TO_ACTIVE <BOOLEAN 1>"}, {}},
      {"BOOL True", "S1F1 W\n{BOOL\nTrue\n}", {"S1F1 W TO_ACTIVE <BOOLEAN 0>"}, {}},
      {"I1 negative", "S1F1 W\n{I1\n-128\n}", {"S1F1 W TO_ACTIVE <I1 -128>"}, {}},
      {"I2 plus", "S1F1 W\n{I2\n+7\n}", {"S1F1 W TO_ACTIVE <I2 7>"}, {}},
      {"U1 out of range", "S1F1 W\n{U1\n256\n}", {"S1F1 W TO_ACTIVE -"}, {}},
      {"U4 with sign", "S1F1 W\n{U4\n+5\n}", {"S1F1 W TO_ACTIVE -"}, {}},
      {"U8 largest", "S1F1 W\n{U8\n18446744073709551615\n}", {"S1F1 W TO_ACTIVE <U8 18446744073709551615>"}, {}},
      {"I8 smallest", "S1F1 W\n{I8\n-9223372036854775808\n}", {"S1F1 W TO_ACTIVE <I8 -9223372036854775808>"}, {}},
      {"F4", "S1F1 W\n{F4\n1.5\n}", {"S1F1 W TO_ACTIVE <F4 1.5>"}, {}},
      {"F8 exponent", "S1F1 W\n{F8\n-2.5e3\n}", {"S1F1 W TO_ACTIVE <F8 -2500>"}, {}},
      {"F8 hexadecimal", "S1F1 W\n{F8\n0x1p-2\n}", {"S1F1 W TO_ACTIVE <F8 0.25>"}, {}},
      {"F8 infinity", "S1F1 W\n{F8\n-Infinity\n}", {"S1F1 W TO_ACTIVE <F8 -Inf>"}, {}},
      {"F4 out of range", "S1F1 W\n{F4\n1e39\n}", {"S1F1 W TO_ACTIVE -"}, {}},
      {"B bytes", "S1F1 W\n{B\n1 2 3\n}", {"S1F1 W TO_ACTIVE <B [3] 0x01 0x02 0x03>"}, {}},
      {"B commas", "S1F1 W\n{B\n1,2,3\n}", {"S1F1 W TO_ACTIVE <B [3] 0x01 0x02 0x03>"}, {}},
      {"B 255", "S1F1 W\n{B\n255\n}", {"S1F1 W TO_ACTIVE <B 0xFF>"}, {}},
      {"B 256 as hexadecimal", "S1F1 W\n{B\n256\n}", {"S1F1 W TO_ACTIVE <B 0x25>"}, {}},
      {"B FF", "S1F1 W\n{B\nFF\n}", {"S1F1 W TO_ACTIVE <B 0xFF>"}, {}},
      {"B 0A", "S1F1 W\n{B\n0A\n}", {"S1F1 W TO_ACTIVE <B 0x00>"}, {}},
      {"B hexadecimal word", "S1F1 W\n{B\nab12 Cd\n}", {"S1F1 W TO_ACTIVE <B [3] 0xAB 0x12 0xCD>"}, {}},
      {"B empty", "S1F1 W\n{B\n\n}", {"S1F1 W TO_ACTIVE <B>"}, {}},
      {"B true wins", "S1F1 W\n{B\n1 true 2\n}", {"S1F1 W TO_ACTIVE <BOOLEAN 1>"}, {}},
      {"B FALSE", "S1F1 W\n{B\n7 FALSE\n}", {"S1F1 W TO_ACTIVE <BOOLEAN 0>"}, {}},
      {"B 0x0A", "S1F1 W\n{B\n0x0A\n}", {}, {"syntax error: expected binary data, got `x0A`"}},
      {"type name BOOLEAN", "S1F1 W\n{BOOLEAN\ntrue\n}", {}, {"unknown data type: BOOLEAN"}},
      {"type name Alarm", "S1F1 W\n{Alarm\n1\n}", {}, {"unknown data type: Alarm"}},
      {"line break after the brace", "S1F1 W\n{\nU4\n1\n}", {}, {kTypeError + "Newline)"}},
      {"number after the brace", "S1F1 W\n{5\n}", {}, {kTypeError + "Number)"}},
      {"brace at the end", "S1F1 W\n{", {}, {kTypeError + "EOF)"}},
      {"closing brace at once", "S1F1 W\n{}", {}, {kTypeError + "ListEnd)"}},
      {"missing closing brace", "S1F1 W\n{U4\n1\n", {"S1F1 W TO_ACTIVE <U4 1>"}, {}},
  });
}

// A value ends only at a "}" that comes after two line breaks, counted from the type name.
TEST(VsmlParser, ValueEndsAtBraceAfterTwoLineBreaks) {
  // In "{A x}\ny}\nz\n}" the brace after x has no line break before it and the one after y only
  // one, so both are text. The third comes after three and closes the value "x}y}z". In the list
  // case the first U4 runs on through the second one's brace and gets "5}{U46", which does not
  // convert; only the 7 is left, hence "got 1".
  Check({
      {"one-line form runs on", "S1F1 W\n{U4 5}\n", {"S1F1 W TO_ACTIVE -"}, {}},
      {"one-line A swallows up to the brace after two line breaks", "S1F1 W\n{A x}\ny}\nz\n}\nS1F3",
       {"S1F1 W TO_ACTIVE <A [5] \"x}y}z\">", "S1F3 TO_ACTIVE -"}, {}},
      {"value swallows the next message", "S1F1 W\n{A\nx}\nS1F3\n}\n", {"S1F1 W TO_ACTIVE <A [6] \"x}S1F3\">"},
       {}},
      {"brace on the value line is text", "S1F1 W\n{A\nab}\n\n}", {"S1F1 W TO_ACTIVE <A [3] \"ab}\">"}, {}},
      {"value runs to the end", "S1F1 W\n{A\nab", {"S1F1 W TO_ACTIVE <A [2] \"ab\">"}, {}},
      {"one-line form in a list swallows siblings", "S1F1 W\n{L[3]\n{U4 5}\n{U4\n6\n}\n{U4\n7\n}\n}\n", {},
       {"syntax error: expected 3 items, got 1"}},
  });
}

TEST(VsmlParser, Lists) {
  // A count is checked only when it is above 0, and one that does not read as a number, blanks
  // included, is 0. The check compares against the children kept, so a U4 with the value "x"
  // lowers the number found. Parsing goes on after an unknown type or a wrong count, and errors
  // come in the order the lists close, inner before outer. A list whose own count is wrong still
  // counts as a child: the outer one reports 1 of 2, not 0.
  Check({
      {"count matches", "S1F1 W\n{L[2]\n{U4\n1\n}\n{U4\n2\n}\n}", {"S1F1 W TO_ACTIVE <L [2] <U4 1> <U4 2>>"}, {}},
      {"count too high", "S1F1 W\n{L[3]\n{U4\n1\n}\n{U4\n2\n}\n}", {}, {"syntax error: expected 3 items, got 2"}},
      {"count too low", "S1F1 W\n{L[1]\n{U4\n1\n}\n{U4\n2\n}\n}", {}, {"syntax error: expected 1 items, got 2"}},
      {"no count never checks", "S1F1 W\n{L\n{U4\n1\n}\n{U4\n2\n}\n}", {"S1F1 W TO_ACTIVE <L [2] <U4 1> <U4 2>>"}, {}},
      {"count 0 never checks", "S1F1 W\n{L[0]\n{U4\n1\n}\n}", {"S1F1 W TO_ACTIVE <L [1] <U4 1>>"}, {}},
      {"count with blanks is 0", "S1F1 W\n{L[ 2 ]\n{U4\n1\n}\n}", {"S1F1 W TO_ACTIVE <L [1] <U4 1>>"}, {}},
      {"count not a number is 0", "S1F1 W\n{L[n]\n{U4\n1\n}\n}", {"S1F1 W TO_ACTIVE <L [1] <U4 1>>"}, {}},
      {"child that does not convert is left out", "S1F1 W\n{L\n{U4\nx\n}\n{U4\n2\n}\n}",
       {"S1F1 W TO_ACTIVE <L [1] <U4 2>>"}, {}},
      {"missing child reported by the count", "S1F1 W\n{L[2]\n{U4\nx\n}\n{U4\n2\n}\n}", {},
       {"syntax error: expected 2 items, got 1"}},
      {"words between children skipped", "S1F1 W\n{L\nnote , 5\n{U4\n1\n}\n}", {"S1F1 W TO_ACTIVE <L [1] <U4 1>>"}, {}},
      {"nested lists", "S1F1 W\n{L[2]\n{L[1]\n{L\n}\n}\n{A\nx\n}\n}", {"S1F1 W TO_ACTIVE <L [2] <L [1] <L>> <A \"x\">>"},
       {}},
      {"unclosed list", "S1F1 W\n{L\n{U4\n1\n}", {"S1F1 W TO_ACTIVE <L [1] <U4 1>>"}, {}},
      {"list error stops after the message", "S1F1 W\n{L[2]\n}\nS1F3 W\n{A\nx\n}\n", {},
       {"syntax error: expected 2 items, got 0"}},
      {"errors collected together", "S1F1 W\n{L[3]\n{Foo\n1\n}\n{Lx\n2\n}\n}", {},
       {"unknown data type: Foo", "unknown data type: Lx", "syntax error: expected 3 items, got 0"}},
      {"inner count error before the outer one", "S1F1 W\n{L[2]\n{L[2]\n}\n}", {},
       {"syntax error: expected 2 items, got 0", "syntax error: expected 2 items, got 1"}},
  });
}

TEST(VsmlParser, DeepNestingDoesNotUseTheCallStack) {
  std::string text = "S1F1 W\n";
  // Deep enough that a parser calling itself once per list would risk running out of stack. With a
  // depth of 2 the body would be "{L\n{L\n}\n}\n".
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) text += "{L\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  const auto [items, errors] = Parsing(text);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(errors.empty());
  int levels = 0;
  // Walks down by a loop for the same reason. Each list holds just the next one, and the innermost
  // is empty, which sets item to null and ends the walk.
  for (secsdata::SecsItem item = items[0].Object; item;) {
    ++levels;
    const auto* list = secsdata::As<secsdata::ListData>(item);
    ASSERT_NE(list, nullptr);
    item = list->Value.empty() ? nullptr : list->Value[0];
  }
  EXPECT_EQ(levels, depth);
}

// Text outside ASCII reaches the item byte for byte.
TEST(VsmlParser, Utf8TextKeptUnchanged) {
  // The lexer splits such characters, "\xC3\xA9" for instance into a word and an illegal token, so
  // this shows that joining the values restores them. The last text is not valid UTF-8 and must
  // pass as well. None contains a blank or line break, which would not survive the joining.
  const std::vector<std::string> texts = {"\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80",
                                          "\xC2\xA9\xC2\xB5", "\xFF\x80"};
  for (const auto& t : texts) {
    const auto [items, errors] = Parsing("S1F1 W\n{A\n" + t + "\n}\n");
    ASSERT_EQ(items.size(), 1u) << t;
    // Compares the stored value itself, so the result does not depend on how the SML output writes
    // bytes outside ASCII.
    const auto* a = secsdata::As<secsdata::AsciiData>(items[0].Object);
    ASSERT_NE(a, nullptr) << t;
    EXPECT_EQ(a->Value, t);
  }
}

TEST(VsmlParser, ParserKeepsEveryTokenAndStartsAtTheFirst) {
  const Parser p = NewParser("S1F1 W\n{L\n}");
  // The eight are the header, the mark, a line break, "{", "L", a line break, "}" and the end
  // token. Line breaks have to be kept, since the end of a value is found by counting them.
  ASSERT_EQ(p.Tokens().size(), 8u);
  EXPECT_EQ(p.Tokens().front().Value, "S1F1");
  EXPECT_EQ(p.Tokens().back().Type, TokenEOF);
  EXPECT_TRUE(p.ErrSyntax.empty());
}

}  // namespace
}  // namespace vorn::vsml
