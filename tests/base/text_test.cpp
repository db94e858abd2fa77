/*
 * Checks the text helpers: padding, splitting and trimming at white space, counting code points,
 * hex, ASCII case and UTF-8. They share one rule for broken UTF-8: a byte outside a valid sequence
 * stands for itself, so it counts as one code point, is not white space and is replaced on its own
 * in a repair. Two tests read their cases from reference tables, and the rest spell out the bytes.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <array>

#include "tsv_table.hpp"

namespace vorn::base {
namespace {

using testing::HexToBytes;
using testing::ReadConventionTable;

std::string Join(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back('|');
    out.append(words[i]);
  }
  return out;
}

TEST(Text, PaddingReferenceTable) {
  const auto table = ReadConventionTable("padding.tsv");
  ASSERT_FALSE(table.rows.empty());
  for (const auto& row : table.rows) {
    SCOPED_TRACE("line " + std::to_string(row.line));
    const std::string& text = row.cells[table.Column("text")];
    // The bar after the padding makes the trailing spaces part of a visible text, as in the table.
    EXPECT_EQ(PadRight(text, 30) + "|", row.cells[table.Column("%-30s then |")]);
    EXPECT_EQ(PadRight(text, 8) + "|", row.cells[table.Column("%-8s then |")]);
  }
}

TEST(Text, FieldsReferenceTable) {
  const auto table = ReadConventionTable("fields.tsv");
  ASSERT_FALSE(table.rows.empty());
  for (const auto& row : table.rows) {
    SCOPED_TRACE("line " + std::to_string(row.line));
    // The input is stored as hex because tabs and line ends would break a table cell. It needs a
    // name of its own, since the words are views into it.
    const std::string input = HexToBytes(row.cells[table.Column("input_hex")]);
    const auto words = Fields(input);
    EXPECT_EQ(Join(words), row.cells[table.Column("words joined by |")]);
    // The count is needed as well: no words and a single empty word would both join to an empty
    // string.
    EXPECT_EQ(std::to_string(words.size()), row.cells[table.Column("word count")]);
    EXPECT_EQ(TrimSpace(input), row.cells[table.Column("trimmed")]);
  }
}

TEST(Text, WhiteSpaceSet) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                     U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(IsSpace(c)) << static_cast<uint32_t>(c);
  // These include close neighbours of the set, such as U+0084 and U+200B, which catch a range that
  // is one too wide.
  for (char32_t c : {U'a', U'\0', U'\u200B', U'\u180E', U'\uFEFF', U'\u0084', U'\u2030'})
    EXPECT_FALSE(IsSpace(c)) << static_cast<uint32_t>(c);
}

TEST(Text, FieldsAndTrimAroundInvalidBytes) {
  // A bad byte is a word character, never white space.
  EXPECT_EQ(Join(Fields("\xff a \xc2")), "\xff|a|\xc2");
  // Multi-byte spaces are trimmed at both ends until the stray \x80 stops it, so the wide space
  // before that byte stays.
  EXPECT_EQ(TrimSpace("\xc2\xa0 \xe3\x80\x80x\xe2\x80\x83\x80 \xc2\x85"), "x\xe2\x80\x83\x80");
  // \xa0 alone is only a continuation byte and must not be taken for U+00A0.
  EXPECT_EQ(TrimSpace("\x80\xa0"), "\x80\xa0");
  EXPECT_EQ(TrimSpace(" \t "), "");
}

TEST(Text, CodePointsAndPadding) {
  EXPECT_EQ(CodePoints(""), 0u);
  EXPECT_EQ(CodePoints("abc"), 3u);
  EXPECT_EQ(CodePoints("\xe6\x97\xa5\xe6\x9c\xac"), 2u);
  EXPECT_EQ(CodePoints("\xf0\x9f\x98\x80"), 1u);
  EXPECT_EQ(CodePoints("\xe6\x97"), 2u);  // truncated sequence: each byte counts
  EXPECT_EQ(PadRight("", 3), "   ");
  // Width counts code points and not bytes: the two-byte letter takes one place, leaving two to
  // fill. Text already wider is returned uncut.
  EXPECT_EQ(PadLeft("\xc3\xa9", 3), "  \xc3\xa9");
  EXPECT_EQ(PadLeft("long", 2), "long");
}

TEST(Text, HexAndCase) {
  EXPECT_EQ(Hex2(0), "00");
  EXPECT_EQ(Hex2(0x0A), "0A");
  EXPECT_EQ(Hex2(0xFF), "FF");
  const std::array<uint8_t, 4> bytes{0x00, 0x1F, 0xAB, 0xFF};
  EXPECT_EQ(HexUpper(bytes), "001FABFF");
  EXPECT_EQ(HexUpper({}), "");
  // Only ASCII letters change; the bytes of the accented letter pass through.
  EXPECT_EQ(ToLowerAscii("AbC-\xc3\x89Z"), "abc-\xc3\x89z");
  EXPECT_EQ(ToUpperAscii("aBc-\xc3\xa9z"), "ABC-\xc3\xa9Z");
}

// Each bad byte gets its own U+FFFD, not one for a whole broken sequence: \xe6\x97 followed by x
// gives two of them and then the x.
TEST(Text, Utf8Repair) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
      {"\xff", "\xef\xbf\xbd"},
      {"a\xc3", "a\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},          // surrogate
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                           // overlong
      {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},          // overlong
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xe6\x97x", "\xef\xbf\xbd\xef\xbf\xbdx"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUtf8(c.in), c.want) << c.in;
    // Text is valid exactly when the repair leaves it unchanged; a U+FFFD already in the input
    // counts as valid.
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.want) << c.in;
  }
}

TEST(Text, EncodeAndDecodeRunes) {
  // The values cover encodings of one to four bytes, and the decoded size must take in the whole
  // string.
  for (char32_t c : {U'\0', U'A', U'\u00E9', U'\u65E5', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    AppendUtf8(s, c);
    const DecodedRune r = DecodeRune(s);
    EXPECT_EQ(r.rune, c);
    EXPECT_EQ(r.size, s.size());
  }
  std::string s;
  // A surrogate and a value above U+10FFFF have no UTF-8 form, so U+FFFD is written for each.
  AppendUtf8(s, 0xD800);
  AppendUtf8(s, 0x110000);
  EXPECT_EQ(s, "\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace vorn::base
