// Fuzz target of the text handling every request of the command pipe goes through before it reaches
// the interpreter: the split into words, the trim, the password cut of the logged line, the safe
// log form and the UTF-8 repair. For any bytes: the words are the non-empty runs between white
// space, in order, and the trim spans exactly from the first to the last of them; the logged line
// is a front part of the request whose words are the request's first words, no more of them than
// its form allows, and cutting it again changes nothing; the safe log form is valid UTF-8 without
// control characters (line feed and tab kept) and within its bound, and is the text itself when
// that was already safe; the repaired text is valid UTF-8 with one code point per code point or bad
// byte of the input. Nothing else may happen (no crash, leak or undefined behaviour).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "helper/logger/redact.hpp"
#include "require.hpp"

namespace {

using namespace vorn;

// True when the bytes are whole white-space code points, one after another.
bool AllSpace(std::string_view s) {
  while (!s.empty()) {
    const auto r = base::DecodeRune(s);
    if (r.size == 1 && static_cast<unsigned char>(s[0]) >= 0x80) return false;  // a bad byte
    if (!base::IsSpace(r.rune)) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

bool HasSpaceRune(std::string_view s) {
  while (!s.empty()) {
    const auto r = base::DecodeRune(s);
    const bool bad = r.size == 1 && static_cast<unsigned char>(s[0]) >= 0x80;
    if (!bad && base::IsSpace(r.rune)) return true;
    s.remove_prefix(r.size);
  }
  return false;
}

void CheckWords(std::string_view text) {
  const auto words = base::Fields(text);
  std::size_t at = 0;
  for (const auto w : words) {
    Require(!w.empty(), "an empty word");
    Require(w.data() >= text.data() + at && w.data() + w.size() <= text.data() + text.size(), "a word out of order");
    const std::size_t start = static_cast<std::size_t>(w.data() - text.data());
    Require(AllSpace(text.substr(at, start - at)), "a gap between words that is not white space");
    Require(at == 0 || start > at, "two words without a gap");
    Require(!HasSpaceRune(w), "white space inside a word");
    at = start + w.size();
  }
  Require(AllSpace(text.substr(at)), "a tail after the last word that is not white space");

  const std::string_view trimmed = base::TrimSpace(text);
  if (words.empty()) {
    Require(trimmed.empty(), "a trim of white space that is not empty");
  } else {
    const char* first = words.front().data();
    const char* last = words.back().data() + words.back().size();
    Require(trimmed.data() == first && trimmed.size() == static_cast<std::size_t>(last - first),
            "the trim does not span the words");
  }
}

bool Is(std::string_view word, std::string_view lower) { return base::ToLowerAscii(word) == lower; }

void CheckRedaction(std::string_view line) {
  const auto words = base::Fields(line);
  const std::string cut = logger::RedactCommandLine(line);
  Require(line.substr(0, cut.size()) == cut, "the logged line is no front part of the request");
  const auto kept = base::Fields(cut);
  Require(kept.size() <= words.size(), "more words logged than sent");
  for (std::size_t i = 0; i < kept.size(); ++i) Require(kept[i] == words[i], "a logged word that differs");
  Require(logger::RedactCommandLine(cut) == cut, "cutting the logged line again changes it");
  if (words.empty()) return;
  if (Is(words[0], "login")) Require(kept.size() <= 2, "a login password logged");
  if (words.size() > 1 && Is(words[0], "set") && Is(words[1], "password")) {
    Require(kept.size() <= 3, "a changed password logged");
  }
  if (Is(words[0], "add")) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string lower = base::ToLowerAscii(words[i]);
      if (lower == "--user" || lower == "user") {
        Require(kept.size() <= i + 2 && kept.size() <= 3, "a password logged after the user name");
        break;
      }
      if (lower.starts_with("--user=")) {
        Require(kept.size() <= i + 1 && kept.size() <= 3, "a password logged after the user name");
        break;
      }
    }
  }
}

bool SafeAlready(std::string_view s) {
  if (!base::IsValidUtf8(s)) return false;
  while (!s.empty()) {
    const auto r = base::DecodeRune(s);
    if ((r.rune < 0x20 && r.rune != '\n' && r.rune != '\t') || (r.rune >= 0x7F && r.rune <= 0x9F)) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

void CheckLogText(std::string_view text, std::size_t maxBytes) {
  const std::string safe = logger::SafeLogText(text, maxBytes);
  Require(base::IsValidUtf8(safe), "a safe log text that is not valid UTF-8");
  Require(SafeAlready(safe), "a control character in a safe log text");
  const std::string suffix = " …(" + std::to_string(text.size()) + " bytes)";
  Require(safe.size() <= maxBytes + suffix.size(), "a safe log text beyond its bound");
  if (SafeAlready(text) && text.size() <= maxBytes) Require(safe == text, "a safe text changed");
}

void CheckRepair(std::string_view text) {
  const std::string fixed = base::ValidUtf8(text);
  Require(base::IsValidUtf8(fixed), "repaired text that is not valid UTF-8");
  Require(base::CodePoints(fixed) == base::CodePoints(text), "repair changed the number of code points");
  if (base::IsValidUtf8(text)) Require(fixed == text, "repair changed valid text");
  Require(base::ValidUtf8(fixed) == fixed, "repairing twice changes the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckWords(text);
  CheckRedaction(text);
  CheckLogText(text, logger::kMaxLoggedText);
  // A small bound, drawn from the first byte, to reach the cut.
  CheckLogText(text, size == 0 ? 0 : data[0] % 32);
  CheckRepair(text);
  return 0;
}
