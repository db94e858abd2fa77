#include "base/duration_text.hpp"

#include <cstdint>

namespace vorn::base {
namespace {

// Writes the fraction v / 10^prec backwards before `w`, dropping trailing zeros (and the point when
// nothing is left). Returns the new start and the integer part.
char* PutFraction(char* w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* PutInt(char* w, uint64_t v) {
  if (v == 0) {
    *--w = '0';
    return w;
  }
  while (v > 0) {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* w = end;
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Magnitude without overflow for the most negative value.
  uint64_t u = neg ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  constexpr uint64_t kSecond = 1000000000;
  if (u < kSecond) {
    int prec = 0;
    *--w = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      *--w = 'n';
    } else if (u < 1000000) {
      prec = 3;
      *--w = '\xB5';  // U+00B5 micro sign
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = PutFraction(w, u, prec);
    w = PutInt(w, u);
  } else {
    *--w = 's';
    w = PutFraction(w, u, 9);
    w = PutInt(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = PutInt(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = PutInt(w, u);
      }
    }
  }
  if (neg) *--w = '-';
  return std::string(w, end);
}

}  // namespace vorn::base
