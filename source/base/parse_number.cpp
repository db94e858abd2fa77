/*
 * Turns text into integers and doubles, reporting a value together with an error code, and words
 * those codes as messages. Integers take one path: the signed parser strips the sign, lets the
 * unsigned parser read digits and prefix, then applies the signed limits to the magnitude. Floats
 * are first matched against the infinity and NaN words, then checked and normalised into a plain
 * body that std::from_chars converts. Both paths strip underscores while reading and check their
 * placement afterwards on the untouched text. Nothing is shared between calls.
 */
#include "base/parse_number.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vorn::base {
namespace {

// Sets bit 0x20, so a result is a letter only if the input was one. Other characters change too
// (0x10 becomes '0'), which is why digits are tested on the raw character.
char Lower(char c) { return static_cast<char>(c | 0x20); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// Underscores may stand only between digits, or between a base prefix and a digit.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // The prefix counts as a digit, so "0x_1F" passes while "_1" fails on the start state.
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i]) || (hex && IsHexDigit(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      // Rejects a leading or doubled underscore and one after a point or exponent letter: "1__2",
      // "1._5".
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must be followed by a digit, so "1_.5" fails here and a trailing one fails at
    // the return.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Case-insensitive length of the common prefix of s and word.
std::size_t CommonPrefixIgnoreCase(std::string_view s, std::string_view word) {
  // Only s is folded, so word must be given in lower case.
  std::size_t n = 0;
  while (n < s.size() && n < word.size() && Lower(s[n]) == word[n]) ++n;
  return n;
}

constexpr double kNaN64 = std::bit_cast<double>(uint64_t{0x7FF8000000000001});

// "inf", "infinity" (signed) and "nan" (unsigned), any case. Returns false when s is none of them.
bool Special(std::string_view s, double& out) {
  if (s.empty()) return false;
  double sign = 1;
  std::string_view rest = s;
  if (s[0] == '+' || s[0] == '-') {
    if (s[0] == '-') sign = -1;
    rest.remove_prefix(1);
  }
  if (!rest.empty() && Lower(rest[0]) == 'i') {
    const std::size_t n = CommonPrefixIgnoreCase(rest, "infinity");
    // Both the match and the whole text must have the full length: "infin" matches 5 characters
    // and is refused, as is "infx".
    if ((n == 3 && rest.size() == 3) || (n == 8 && rest.size() == 8)) {
      out = sign * std::numeric_limits<double>::infinity();
      return true;
    }
    return false;
  }
  // The sizes are equal only when no sign was removed, so "+nan" is not accepted.
  if (rest.size() == s.size() && s.size() == 3 && CommonPrefixIgnoreCase(s, "nan") == 3) {
    out = kNaN64;
    return true;
  }
  return false;
}

// Checks the float syntax: sign, decimal digits with an optional point and exponent, or "0x" hex
// digits with an optional point and a required binary exponent. On success gives the text without
// sign and underscores (hex without its prefix), whether it is hex, and whether the magnitude is
// large (decimal or binary exponent above zero) to tell overflow from underflow.
struct FloatSyntax {
  bool neg = false;
  bool hex = false;
  bool large = false;
  std::string body;
};

// Appends to out.body and sets flags only when seen, so out must be freshly constructed; after a
// false return it may be partly filled.
bool ReadFloatSyntax(std::string_view s, FloatSyntax& out) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out.neg = s[i] == '-';
    ++i;
  }
  if (i + 2 <= s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    out.hex = true;
    i += 2;
  }
  bool underscores = false;
  bool sawDigits = false;
  bool sawDot = false;
  int64_t intDigits = 0;     // significant digits before the point
  int64_t leadingFrac = 0;   // zeros after the point before the first significant digit
  bool sawNonZero = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawDot) break;
      sawDot = true;
      out.body.push_back(c);
      continue;
    }
    // In hex 'e' is a digit, so the exponent there is introduced by 'p' instead.
    if (!(out.hex ? IsHexDigit(c) : IsDigit(c))) break;
    sawDigits = true;
    out.body.push_back(c);
    if (c != '0') sawNonZero = true;
    if (!sawDot) {
      // Leading zeros are not counted: "007.5" has one significant integer digit.
      if (sawNonZero) ++intDigits;
    } else if (!sawNonZero) {
      ++leadingFrac;
    }
  }
  if (!sawDigits) return false;
  const char expChar = out.hex ? 'p' : 'e';
  int64_t exp = 0;
  if (i < s.size() && Lower(s[i]) == expChar) {
    out.body.push_back(expChar);
    ++i;
    bool expNeg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      expNeg = s[i] == '-';
      out.body.push_back(s[i]);
      ++i;
    }
    bool expDigits = false;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      expDigits = true;
      out.body.push_back(s[i]);
      // Stops growing at six digits to avoid overflow; this number only feeds the magnitude
      // estimate, while the body keeps every digit.
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
    }
    if (!expDigits) return false;
    if (expNeg) exp = -exp;
  } else if (out.hex) {
    return false;
  }
  if (i != s.size()) return false;
  if (underscores && !UnderscoresOk(s)) return false;
  const int64_t scale = out.hex ? 4 : 1;
  // Estimates the scale; a hex digit is worth four binary places. "1e400" gives 1 + 400 = 401,
  // large; "0.001e-400" gives -2 - 400 = -402, not large. Zero gets -1, so no exponent makes it
  // count as overflow.
  const int64_t magnitude = sawNonZero ? (intDigits > 0 ? intDigits * scale : -leadingFrac * scale) + exp : -1;
  out.large = magnitude > 0;
  return true;
}

// Parses straight into F, so a 32-bit result is rounded once, not first to double and then to
// float. The sign is applied last because the body has none.
template <class F>
NumResult<double> ConvertFloat(const FloatSyntax& syn) {
  F value{};
  const char* first = syn.body.data();
  const char* last = first + syn.body.size();
  const auto r = std::from_chars(first, last, value,
                                 syn.hex ? std::chars_format::hex : std::chars_format::general);
  NumResult<double> res;
  // from_chars uses this one code for both too large and too small; syn.large tells them apart.
  // "-1e-400" becomes -0.0 without an error.
  if (r.ec == std::errc::result_out_of_range) {
    if (syn.large) {
      res.value = syn.neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      res.err = NumError::outOfRange;
      return res;
    }
    res.value = syn.neg ? -0.0 : 0.0;  // underflow is not an error
    return res;
  }
  if (r.ec != std::errc() || r.ptr != last) {
    res.err = NumError::invalid;
    return res;
  }
  const double d = static_cast<double>(value);
  res.value = syn.neg ? -d : d;
  if (std::isinf(d)) res.err = NumError::outOfRange;
  return res;
}

}  // namespace

NumResult<uint64_t> ParseUint(std::string_view s, int base, int bits) {
  NumResult<uint64_t> res;
  if (s.empty()) {
    res.err = NumError::invalid;
    return res;
  }
  // Kept with its prefix, which the underscore check needs to accept "0x_1".
  const std::string_view s0 = s;
  const bool base0 = base == 0;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        // A lone "0" also lands here: nothing is left to read and the result is 0. "0x" without
        // digits does too, and fails because 'x' is no octal digit.
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    res.err = NumError::invalid;
    return res;
  }
  if (bits == 0) bits = 64;
  if (bits < 1 || bits > 64) {
    res.err = NumError::invalid;
    return res;
  }
  const auto ubase = static_cast<uint64_t>(base);
  // The smallest n for which n * base no longer fits 64 bits; for base 10 it is
  // 1844674407370955162.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / ubase + 1;
  // 64 bits is handled apart because shifting a 64-bit value by 64 is undefined.
  const uint64_t maxVal = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    unsigned d = 0;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    if (IsDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      res.err = NumError::invalid;
      return res;
    }
    if (d >= ubase) {
      res.err = NumError::invalid;
      return res;
    }
    // Range errors return at once with the largest value, so later characters go unread: "300x" in
    // 8 bits is out of range, not invalid.
    if (n >= cutoff) {
      res.value = maxVal;
      res.err = NumError::outOfRange;
      return res;
    }
    n *= ubase;
    const uint64_t n1 = n + d;
    // The first test catches wrap-around of the addition, the second a narrower width: "256" in 8
    // bits reaches 250 + 6 > 255 and yields 255.
    if (n1 < n || n1 > maxVal) {
      res.value = maxVal;
      res.err = NumError::outOfRange;
      return res;
    }
    n = n1;
  }
  if (underscores && !UnderscoresOk(s0)) {
    res.err = NumError::invalid;
    return res;
  }
  res.value = n;
  return res;
}

NumResult<int64_t> ParseInt(std::string_view s, int base, int bits) {
  NumResult<int64_t> res;
  if (s.empty()) {
    res.err = NumError::invalid;
    return res;
  }
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  const NumResult<uint64_t> u = ParseUint(s, base, bits);
  // Also covers a bare sign, a second sign and a width outside 0 to 64, which keeps the shift
  // below in range.
  if (u.err == NumError::invalid) {
    res.err = NumError::invalid;
    return res;
  }
  if (bits == 0) bits = 64;
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  // An unsigned reading out of range stops at the largest value of `bits` bits, which for one bit
  // is the cutoff itself, so its error tells the magnitude is beyond it.
  const bool beyond = u.err == NumError::outOfRange;
  if (!neg && (u.value >= cutoff || beyond)) {
    res.value = static_cast<int64_t>(cutoff - 1);
    res.err = NumError::outOfRange;
    return res;
  }
  // The negative side reaches one further: in 8 bits the cutoff is 128, so "-128" passes, "128"
  // gives 127 and "-129" gives -128, both out of range.
  if (neg && (u.value > cutoff || beyond)) {
    res.value = static_cast<int64_t>(~cutoff + 1);
    res.err = NumError::outOfRange;
    return res;
  }
  // Negates in unsigned arithmetic, since a magnitude of 2^63 has no positive int64_t form.
  res.value = neg ? static_cast<int64_t>(~u.value + 1) : static_cast<int64_t>(u.value);
  return res;
}

// A fixed base of 10 means no prefixes or underscores: "010" is 10, "0x10" and "1_000" are
// invalid.
NumResult<int64_t> Atoi(std::string_view text) { return ParseInt(text, 10, 64); }

NumResult<double> ParseFloat(std::string_view s, int bits) {
  NumResult<double> res;
  double special = 0;
  if (Special(s, special)) {
    res.value = special;
    return res;
  }
  FloatSyntax syn;
  if (!ReadFloatSyntax(s, syn)) {
    res.err = NumError::invalid;
    return res;
  }
  // Any width other than 32 is read as 64 bits.
  return bits == 32 ? ConvertFloat<float>(syn) : ConvertFloat<double>(syn);
}

std::string_view NumErrorText(NumError e) {
  switch (e) {
    case NumError::invalid:
      return "invalid syntax";
    case NumError::outOfRange:
      return "value out of range";
    case NumError::none:
      break;
  }
  return {};
}

std::string NumErrorMessage(std::string_view func, std::string_view text, NumError e) {
  std::string out(func);
  out.append(": parsing \"").append(text).append("\": ").append(NumErrorText(e));
  return out;
}

}  // namespace vorn::base
