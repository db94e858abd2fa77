/*
 * Prepares outside text for logging in two independent ways. RedactCommandLine splits a line into
 * words, lets KeptWords decide how many may stay, and cuts the original text after the last of
 * them. SafeLogText instead walks the text character by character, escaping control characters and
 * limiting the length.
 */
#include "helper/logger/redact.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vorn::logger {
namespace {

bool Is(std::string_view word, std::string_view lower) { return base::ToLowerAscii(word) == lower; }

// How many leading words of the line may be logged; words.size() when nothing is secret.
std::size_t KeptWords(const std::vector<std::string_view>& words) {
  const std::size_t n = words.size();
  if (n == 0) return 0;
  if (Is(words[0], "set") && n > 1 && Is(words[1], "password")) return std::min<std::size_t>(n, 3);
  if (Is(words[0], "login")) return std::min<std::size_t>(n, 2);
  if (Is(words[0], "add")) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::string lower = base::ToLowerAscii(words[i]);
      // "add --user x y" has i = 1 and keeps three words; "add a --user x y" has i = 2 and keeps
      // "add a".
      if (lower == "--user" || lower == "user") return std::min<std::size_t>(n, i == 1 ? 3 : std::min<std::size_t>(i, 3));
      if (lower.starts_with("--user=")) return std::min<std::size_t>(n, std::min<std::size_t>(i + 1, 3));
    }
  }
  return n;
}

}  // namespace

std::string RedactCommandLine(std::string_view line) {
  const auto words = base::Fields(line);
  const std::size_t keep = KeptWords(words);
  if (keep == words.size()) return std::string(line);
  if (keep == 0) return std::string();
  const std::string_view last = words[keep - 1];
  // The words are views into the line, so pointer distance gives the cut position and the original
  // spacing before it survives.
  return std::string(line.substr(0, static_cast<std::size_t>(last.data() + last.size() - line.data())));
}

std::string SafeLogText(std::string_view text, std::size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes) + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [rune, size] = base::DecodeRune(text.substr(i));
    const std::size_t before = out.size();
    if ((rune < 0x20 && rune != '\n' && rune != '\t') || rune == 0x7F) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(rune));
    } else if (rune >= 0x80 && rune <= 0x9F) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(rune));
    } else {
      base::AppendUtf8(out, rune);
    }
    // The limit applies to the escaped output, without the suffix: with maxBytes 4, "abc" plus
    // byte 0x1B grows to 7 bytes, so the whole escape is dropped, giving "abc …(4 bytes)".
    if (out.size() > maxBytes) {
      out.resize(before);
      out += fmt::format(" …({} bytes)", text.size());
      return out;
    }
    i += size;
  }
  return out;
}

}  // namespace vorn::logger
