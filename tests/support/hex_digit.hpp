#pragma once
// The value of a hexadecimal digit, for the tests, test tools and fuzz targets that read hexadecimal
// text of their own (this header needs no test library).

namespace vorn::testing {

// 0 to 15 for a digit of either case; -1 for any other character.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vorn::testing
