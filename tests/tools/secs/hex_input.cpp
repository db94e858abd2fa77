/*
 * Turns the words of a command line, or standard input, into bytes, decoded items and bounded
 * numbers. JoinedInput makes one text of the words, and ParseHexBytes turns such text into bytes,
 * on which DecodeHexBody and ParseSystemBytes build. The parsers hand errors back as results,
 * while DecodeHexBody prints them and leaves the caller an exit code.
 */
#include "hex_input.hpp"

#include <iostream>
#include <iterator>

#include "../../support/hex_digit.hpp"
#include "base/parse_number.hpp"
#include "command.hpp"
#include "helper/hsms/secsdata/decoder.hpp"

namespace vorn::tools::secs {

namespace {

using vorn::testing::HexDigit;

bool Separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':'; }

}  // namespace

base::Result<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  // The first digit of a pair, or -1 between bytes: for "2A" it becomes 2, then 2 << 4 | 10 gives
  // 42.
  int high = -1;
  for (char c : text) {
    if (Separator(c)) {
      // Separators may stand between bytes but not inside one: "0A,,FF" is two bytes, "0 A" is an
      // error.
      if (high >= 0) return base::Fail("odd number of hexadecimal digits");
      continue;
    }
    int d = HexDigit(c);
    if (d < 0) return base::Fail(std::string("not a hexadecimal digit: ") + c);
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) return base::Fail("odd number of hexadecimal digits");
  return out;
}

std::string JoinedInput(std::span<const std::string_view> words) {
  if (words.empty() || (words.size() == 1 && words[0] == "-")) {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::string out;
  for (std::string_view w : words) {
    // The blank keeps word borders visible to ParseHexBytes, so the words "0" and "A" fail instead
    // of merging into 0A.
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

std::optional<secsdata::SecsItem> DecodeHexBody(std::string_view text, int& exitCode) {
  auto body = ParseHexBytes(text);
  if (!body) {
    // Written only on failure; after a success the caller's value is unchanged.
    exitCode = Fail(body.error(), 2);
    return std::nullopt;
  }
  auto item = secsdata::ParseFromSECS2(*body);
  if (!item) {
    exitCode = Fail(item.error(), 1);
    return std::nullopt;
  }
  return *item;
}

base::Result<std::uint64_t> ParseNumberArg(std::string_view what, std::string_view text, std::uint64_t max) {
  // Only "0x" makes hexadecimal: a decimal padded with zeros ("010") stays decimal.
  const bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  auto n = hex ? base::ParseUint(text.substr(2), 16) : base::ParseUint(text, 10);
  if (!n.ok() || n.value > max) return base::Fail("invalid " + std::string(what) + ": " + std::string(text));
  return n.value;
}

base::Result<std::vector<std::uint8_t>> ParseSystemBytes(std::string_view text) {
  auto bytes = ParseHexBytes(text);
  // The failure test comes first because a failed result has no size to ask for. Whatever went
  // wrong, the caller sees this one message.
  if (!bytes || bytes->size() != 4) return base::Fail("system bytes must be 4 hexadecimal bytes: " + std::string(text));
  return bytes;
}

}  // namespace vorn::tools::secs
