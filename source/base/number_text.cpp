#include "base/number_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>

namespace vorn::base {
namespace {

// The shortest round-trip digits of a finite, non-negative value: d1 d2 ... dn and the decimal
// exponent x so that the value is d1.d2...dn x 10^x. Zero is the single digit 0 with exponent 0.
struct Digits {
  std::array<char, 20> d{};
  int n = 0;
  int exp = 0;
};

// The digits of a scientific to_chars text ("d.ddde+XX"), trailing zeros of the digits dropped.
Digits ScientificDigits(const char* p, const char* end) {
  Digits out;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') out.d[static_cast<std::size_t>(out.n++)] = *p;
  while (out.n > 1 && out.d[static_cast<std::size_t>(out.n - 1)] == '0') --out.n;
  // p at 'e', then a sign and the exponent digits.
  ++p;
  const bool negExp = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  out.exp = negExp ? -e : e;
  return out;
}

template <class F>
Digits ShortestDigits(F abs) {
  std::array<char, 48> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), abs, std::chars_format::scientific);
  return ScientificDigits(buf.data(), r.ptr);
}

// Rounds a double to float precision without relying on an out-of-range conversion.
float ToFloat32(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Half an ulp above the largest float still rounds down to it.
  constexpr double kLimit = kMax + 0x1p103;
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v >= kLimit) return std::numeric_limits<float>::infinity();
  if (v <= -kLimit) return -std::numeric_limits<float>::infinity();
  if (v > kMax) return std::numeric_limits<float>::max();
  if (v < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

// A scientific text read as a 64-bit number, as JSON readers keep numbers, then rounded to 32 bits.
float ReadThrough64(const char* first, const char* last) {
  double wide = 0;
  std::from_chars(first, last, wide, std::chars_format::scientific);
  return ToFloat32(wide);
}

// The digits of a float's JSON number: the fewest that read back to the float through a 64-bit
// number. Mostly the shortest digits; where those lie so near the midpoint to a neighbour that the
// 64-bit number nearest to them is the midpoint itself, which rounds to the neighbour (7.038531e-26
// for 0x15AE43FD), one digit more. Nine digits always read back.
Digits JsonDigits32(float abs) {
  std::array<char, 48> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), abs, std::chars_format::scientific);
  Digits g = ScientificDigits(buf.data(), r.ptr);
  for (int digits = g.n + 1; digits <= 9 && ReadThrough64(buf.data(), r.ptr) != abs; ++digits) {
    r = std::to_chars(buf.data(), buf.data() + buf.size(), abs, std::chars_format::scientific, digits - 1);
    g = ScientificDigits(buf.data(), r.ptr);
  }
  return g;
}

void AppendExponent(std::string& out, int exp, bool twoDigits) {
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  const int a = exp < 0 ? -exp : exp;
  if (a < 10 && twoDigits) out.push_back('0');
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, a);
  out.append(buf, r.ptr);
}

// d1[.d2...dn]e±XX
void AppendExponentForm(std::string& out, const Digits& g, bool twoDigitExponent) {
  out.push_back(g.d[0]);
  if (g.n > 1) {
    out.push_back('.');
    out.append(g.d.data() + 1, static_cast<std::size_t>(g.n - 1));
  }
  AppendExponent(out, g.exp, twoDigitExponent);
}

// Plain decimal notation of the digits: no exponent, no trailing zeros, no point when whole.
void AppendFixedForm(std::string& out, const Digits& g) {
  const auto n = static_cast<std::size_t>(g.n);
  if (g.exp < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-g.exp - 1), '0');
    out.append(g.d.data(), n);
    return;
  }
  const auto intDigits = static_cast<std::size_t>(g.exp) + 1;
  if (n <= intDigits) {
    out.append(g.d.data(), n);
    out.append(intDigits - n, '0');
  } else {
    out.append(g.d.data(), intDigits);
    out.push_back('.');
    out.append(g.d.data() + intDigits, n - intDigits);
  }
}

template <class F>
std::string ShortestGeneral(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  const Digits g = ShortestDigits(std::fabs(v));
  if (g.exp < -4 || g.exp >= 6) {
    AppendExponentForm(out, g, true);
  } else {
    AppendFixedForm(out, g);
  }
  return out;
}

template <class F>
std::string JsonNumber(F v) {
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  const F abs = std::fabs(v);
  Digits g;
  if constexpr (std::is_same_v<F, float>) {
    g = JsonDigits32(abs);
  } else {
    g = ShortestDigits(abs);
  }
  if (abs != 0 && (abs < F(1e-6) || abs >= F(1e21))) {
    // Exponent form with the exponent's own digits only ("1e-7", "1e+21").
    AppendExponentForm(out, g, false);
    return out;
  }
  AppendFixedForm(out, g);
  return out;
}

// ---- printf-style verbs ----

struct VerbSpec {
  bool plus = false;
  bool minus = false;
  bool space = false;
  bool zero = false;
  bool sharp = false;
  int width = -1;
  int prec = -1;
};

constexpr int kMaxWidth = 1000000;

// The number with a leading sign character ('+' or '-'), as the verb asks for it.
std::string SignedNumber(const VerbSpec& s, char verb, double v, bool is32) {
  std::string num;
  if (std::isnan(v)) return "+NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  num.push_back(std::signbit(v) ? '-' : '+');
  const double abs = std::fabs(v);
  const bool upper = verb == 'E' || verb == 'G';
  if ((verb == 'v' || verb == 'g' || verb == 'G') && s.prec < 0) {
    const Digits g = is32 ? ShortestDigits(static_cast<float>(abs)) : ShortestDigits(abs);
    if (g.exp < -4 || g.exp >= 6) {
      AppendExponentForm(num, g, true);
    } else {
      AppendFixedForm(num, g);
    }
  } else {
    std::chars_format fmt = std::chars_format::fixed;
    int prec = s.prec < 0 ? 6 : s.prec;
    if (verb == 'e' || verb == 'E') fmt = std::chars_format::scientific;
    if (verb == 'v' || verb == 'g' || verb == 'G') {
      fmt = std::chars_format::general;
      if (prec == 0) prec = 1;
    }
    std::string buf(static_cast<std::size_t>(prec) + 340, '\0');
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), abs, fmt, prec);
    num.append(buf.data(), r.ptr);
  }
  if (upper)
    for (char& c : num)
      if (c == 'e') c = 'E';
  if (s.sharp && verb != 'v') {
    // '#': always a decimal point; %g keeps its trailing zeros.
    int digits = 0;
    if (verb == 'g' || verb == 'G') digits = s.prec < 0 ? 6 : (s.prec == 0 ? 1 : s.prec);
    std::string tail;
    bool hasPoint = false;
    bool sawNonZero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        hasPoint = true;
      } else if (c == 'e' || c == 'E') {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') sawNonZero = true;
        if (sawNonZero) --digits;
      }
    }
    if (!hasPoint) {
      if (num.size() == 2 && num[1] == '0') --digits;
      num.push_back('.');
    }
    if (digits > 0) num.append(static_cast<std::size_t>(digits), '0');
    num += tail;
  }
  return num;
}

void AppendPadded(std::string& out, const VerbSpec& s, std::string_view text, bool zeroAllowed) {
  const auto len = static_cast<int>(text.size());
  if (s.width <= len) {
    out.append(text);
    return;
  }
  const auto pad = static_cast<std::size_t>(s.width - len);
  if (s.minus) {
    out.append(text);
    out.append(pad, ' ');
  } else if (s.zero && zeroAllowed) {
    out.append(pad, '0');
    out.append(text);
  } else {
    out.append(pad, ' ');
    out.append(text);
  }
}

void AppendFloatVerb(std::string& out, const VerbSpec& s, char verb, double v, bool is32) {
  std::string num = SignedNumber(s, verb, v, is32);
  if (s.space && num[0] == '+' && !s.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    // Not numbers: never zero-padded; NaN shows a sign only when asked for.
    std::string_view t = num;
    if (num[1] == 'N' && !s.space && !s.plus) t.remove_prefix(1);
    AppendPadded(out, s, t, false);
    return;
  }
  if (s.plus || num[0] != '+') {
    if (s.zero && !s.minus && s.width > static_cast<int>(num.size())) {
      // Zero padding goes between the sign and the digits.
      out.push_back(num[0]);
      out.append(static_cast<std::size_t>(s.width) - num.size(), '0');
      out.append(num, 1);
      return;
    }
    AppendPadded(out, s, num, true);
    return;
  }
  AppendPadded(out, s, std::string_view(num).substr(1), true);
}

bool IsFloatVerb(char32_t c) {
  switch (c) {
    case 'v': case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
      return true;
    default:
      return false;
  }
}

// Length of the UTF-8 sequence that starts with `b` (1 for invalid bytes).
std::size_t SequenceLength(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  return 1;
}

// Reads a decimal number for a width or precision; false when it is too large.
bool ReadNumber(std::string_view f, std::size_t& i, int& n) {
  n = 0;
  bool ok = true;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (n <= kMaxWidth) n = n * 10 + (f[i] - '0');
    if (n > kMaxWidth) ok = false;
    ++i;
  }
  return ok;
}

std::string Printf(std::string_view f, double v, bool is32);

}  // namespace

std::string FormatFloat(double v) { return ShortestGeneral(v); }

std::string FormatFloat32(float v) { return ShortestGeneral(v); }

std::string JsonUnsupportedValueText(double v) {
  return "json: unsupported value: " + FormatFloat(v);
}

Result<std::string> FormatJsonFloat(double v, int bits) {
  if (std::isnan(v) || std::isinf(v)) return Fail(JsonUnsupportedValueText(v));
  if (bits == 32) {
    const float f = ToFloat32(v);
    if (std::isinf(f)) return Fail(JsonUnsupportedValueText(f));
    return JsonNumber(f);
  }
  return JsonNumber(v);
}

std::string FormatInt(int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string FormatUint(uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string FormatFloatVerb(std::string_view verb, double v) { return Printf(verb, v, false); }

std::string FormatFloat32Verb(std::string_view verb, float v) { return Printf(verb, v, true); }

std::string FormatPrintfFloat(std::string_view format, double v) { return Printf(format, v, false); }

namespace {

std::string Printf(std::string_view f, double v, bool is32) {
  std::string out;
  out.reserve(f.size() + 16);
  bool argUsed = false;
  std::size_t i = 0;
  while (i < f.size()) {
    const std::size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    i = pct + 1;
    VerbSpec s;
    for (; i < f.size(); ++i) {
      const char c = f[i];
      if (c == '+') s.plus = true;
      else if (c == '-') { s.minus = true; s.zero = false; }
      else if (c == ' ') s.space = true;
      else if (c == '0') s.zero = !s.minus;
      else if (c == '#') s.sharp = true;
      else break;
    }
    if (i < f.size() && f[i] == '*') {
      // A width from the arguments: the float argument cannot be one.
      out.append("%!(BADWIDTH)");
      argUsed = true;
      ++i;
    } else {
      const std::size_t start = i;
      if (!ReadNumber(f, i, s.width)) {
        out.append("%!(BADWIDTH)");
        s.width = -1;
      } else if (i == start) {
        s.width = -1;
      }
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (i < f.size() && f[i] == '*') {
        out.append("%!(BADPREC)");
        argUsed = true;
        ++i;
      } else if (!ReadNumber(f, i, s.prec)) {
        out.append("%!(BADPREC)");
        s.prec = -1;
      }
    }
    if (i >= f.size()) {
      out.append("%!(NOVERB)");
      break;
    }
    const auto lead = static_cast<unsigned char>(f[i]);
    const std::size_t vlen = std::min(SequenceLength(lead), f.size() - i);
    const std::string_view verbText = f.substr(i, vlen);
    i += vlen;
    if (verbText == "%") {
      out.push_back('%');
      continue;
    }
    if (argUsed) {
      out.append("%!").append(verbText).append("(MISSING)");
      continue;
    }
    argUsed = true;
    if (vlen == 1 && IsFloatVerb(lead)) {
      AppendFloatVerb(out, s, static_cast<char>(lead), v, is32);
    } else {
      out.append("%!").append(verbText).append(is32 ? "(float32=" : "(float64=");
      out.append(is32 ? FormatFloat32(static_cast<float>(v)) : FormatFloat(v)).append(")");
    }
  }
  return out;
}

}  // namespace

}  // namespace vorn::base
