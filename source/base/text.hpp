#pragma once
// Text helpers on UTF-8 strings: code-point counting and padding, the Unicode white-space set for
// splitting and trimming, hexadecimal bytes, ASCII case mapping and UTF-8 repair.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::base {

// Number of code points; every byte that does not start a valid UTF-8 sequence counts as one.
std::size_t CodePoints(std::string_view text);

// "%-Ns": the text followed by blanks up to `width` code points; longer texts are left whole.
std::string PadRight(std::string_view text, std::size_t width);
// "%Ns": blanks before the text up to `width` code points.
std::string PadLeft(std::string_view text, std::size_t width);

// The Unicode White_Space set: \t \n \v \f \r, blank, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 (not U+200B).
bool IsSpace(char32_t c);

// The words between runs of white space; no empty words.
std::vector<std::string_view> Fields(std::string_view text);
// The text without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// "%02X" of one byte.
std::string Hex2(uint8_t b);
// Upper-case hexadecimal of the bytes, two digits each, no separators.
std::string HexUpper(std::span<const uint8_t> bytes);

std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// The text with every byte that does not belong to a valid UTF-8 sequence replaced by U+FFFD
// (one replacement per bad byte; surrogates and overlong forms are invalid).
std::string ValidUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text);

// Decodes one code point at the start of `text` (not empty). Returns the code point and its length
// in bytes; an invalid byte gives U+FFFD with length 1.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
};
DecodedRune DecodeRune(std::string_view text);
// Appends the UTF-8 form of `c` (U+FFFD for surrogates and values above U+10FFFF).
void AppendUtf8(std::string& out, char32_t c);

}  // namespace vorn::base
