/*
 * Treats text as UTF-8 bytes that may be damaged. DecodeRune is the base: counting, splitting,
 * trimming, validating and repairing walk the text with it, moving on by the size it returns. That
 * size is at least 1, so the forward loops end even on bad input. No state is shared; Fields and
 * TrimSpace return views into the caller's text, which must outlive them.
 */
#include "base/text.hpp"

namespace vorn::base {

// Reads the first byte unchecked, so callers must pass a non-empty view. The lead byte picks the
// length, then each following byte must exist and look like 10xxxxxx. A failed sequence consumes
// one byte only, so decoding resumes at the very next byte.
DecodedRune DecodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  auto at = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  constexpr DecodedRune bad{0xFFFD, 1};
  // C0 and C1 are left out because they could only start overlong forms of ASCII. Example: C3 A9
  // gives (3 << 6) | 0x29 = U+00E9, size 2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return bad;
    return {(static_cast<char32_t>(b0 & 0x1F) << 6) | at(1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return bad;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b0 == 0xE0 && b1 < 0xA0) return bad;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return bad;  // surrogate
    return {(static_cast<char32_t>(b0 & 0x0F) << 12) | (at(1) << 6) | at(2), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return bad;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b0 == 0xF0 && b1 < 0x90) return bad;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return bad;  // above U+10FFFF
    return {(static_cast<char32_t>(b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3), 4};
  }
  return bad;
}

void AppendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Example: U+20AC splits into 2, 0x02 and 0x2C, written as E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t CodePoints(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) i += DecodeRune(text.substr(i)).size;
  return n;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t n = CodePoints(text);
  // The test comes first because width - n is unsigned and would wrap for longer texts.
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string PadLeft(std::string_view text, std::size_t width) {
  const std::size_t n = CodePoints(text);
  std::string out;
  if (n < width) out.assign(width - n, ' ');
  out.append(text);
  return out;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Length of the white-space code point at the start of `s`, 0 when it is none.
std::size_t SpaceAt(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return IsSpace(b) ? 1 : 0;
  const DecodedRune r = DecodeRune(s);
  if (r.size == 1) return 0;  // invalid byte
  return IsSpace(r.rune) ? r.size : 0;
}

// Start of the last code point that ends at `end`.
std::size_t LastRuneStart(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes, then decodes forward to confirm that the
  // sequence ends exactly at `end`. If not, the last byte stands alone: for 'a' followed by 80,
  // the decode at 'a' has size 1, so the result is the index of 80.
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  if (start + DecodeRune(s.substr(start, end - start)).size == end) return start;
  return end - 1;
}

}  // namespace

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // npos means no word is open; otherwise this is the byte index where the current word began.
  std::size_t wordStart = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t sp = SpaceAt(text.substr(i));
    if (sp > 0) {
      if (wordStart != std::string_view::npos) {
        out.push_back(text.substr(wordStart, i - wordStart));
        wordStart = std::string_view::npos;
      }
      i += sp;
    } else {
      if (wordStart == std::string_view::npos) wordStart = i;
      i += DecodeRune(text.substr(i)).size;
    }
  }
  if (wordStart != std::string_view::npos) out.push_back(text.substr(wordStart));
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t sp = SpaceAt(text.substr(begin));
    if (sp == 0) break;
    begin += sp;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = LastRuneStart(text, end);
    // Trimming stops unless the last code point lies wholly after the leading blanks and is white
    // space over its full length.
    if (start < begin || SpaceAt(text.substr(start, end - start)) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {
constexpr char kHexUpper[] = "0123456789ABCDEF";
}

std::string Hex2(uint8_t b) { return {kHexUpper[b >> 4], kHexUpper[b & 0x0F]}; }

std::string HexUpper(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kHexUpper[b >> 4]);
    out.push_back(kHexUpper[b & 0x0F]);
  }
  return out;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte sequences fall outside the letter range, so non-ASCII text passes through
  // unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedRune r = DecodeRune(text.substr(i));
    // Size 1 with a high byte marks a decoding failure. A genuine U+FFFD in the text has size 3
    // and is copied as it is.
    if (r.size == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedRune r = DecodeRune(text.substr(i));
    if (r.size == 1 && static_cast<unsigned char>(text[i]) >= 0x80) return false;
    i += r.size;
  }
  return true;
}

}  // namespace vorn::base
