#pragma once
// Number parsing: an optional sign, digits, nothing else (no blanks). Each result carries the value
// and an error kind; beside an error the value is 0 for invalid texts and the nearest limit for
// out-of-range ones (±Inf for floats). Float underflow to zero is not an error.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::base {

enum class NumError { none, invalid, outOfRange };

template <class T>
struct NumResult {
  T value{};
  NumError err = NumError::none;
  bool ok() const { return err == NumError::none; }
};

// base 2..36, or 0 to take the base from a prefix ("0x", "0o", "0b", "0"; underscores between
// digits allowed only then). bits 1..64 (0 means 64).
NumResult<int64_t> ParseInt(std::string_view text, int base = 10, int bits = 64);
NumResult<uint64_t> ParseUint(std::string_view text, int base = 10, int bits = 64);
// Decimal and hexadecimal ("0x1p-2") floats, "inf", "infinity", "nan" in any case; underscores
// between digits. bits 32 rounds to float precision (the value is the float widened to double).
NumResult<double> ParseFloat(std::string_view text, int bits = 64);
// ParseInt in base 10 at 64 bits.
NumResult<int64_t> Atoi(std::string_view text);

// "invalid syntax", "value out of range" (empty for none).
std::string_view NumErrorText(NumError e);
// "<func>: parsing \"<text>\": invalid syntax"
std::string NumErrorMessage(std::string_view func, std::string_view text, NumError e);

}  // namespace vorn::base
