#pragma once
// SECS-II format codes as variable definitions use them, and the categories of variables.

#include <cstdint>
#include <string_view>

namespace vorn::defined {

// The format byte of an item with one length byte: the six-bit format code shifted left by two, with
// the low bits 01.
enum FormatCode : std::uint8_t {
  SECS2_LIST = 0x01,
  SECS2_BINARY = 0x21,
  SECS2_BOOLEAN = 0x25,
  SECS2_ASCII = 0x41,
  SECS2_JIS8 = 0x45,
  SECS2_I8 = 0x61,
  SECS2_I1 = 0x65,
  SECS2_I2 = 0x69,
  SECS2_I4 = 0x71,
  SECS2_F8 = 0x81,
  SECS2_F4 = 0x91,
  SECS2_U8 = 0xA1,
  SECS2_U1 = 0xA5,
  SECS2_U2 = 0xA9,
  SECS2_U4 = 0xB1,
  SECS2_UNKNOWN = 0xF0,  // an unknown kind in memory; never written
};

// The item kind name of a format code ("L", "B", "BOOLEAN", "A", "J", "I8", ...); empty for
// SECS2_UNKNOWN and every other value.
std::string_view FormatName(FormatCode code);

enum ValueCategory : std::uint8_t {
  SV = 1,     // status variable
  DVVAL = 2,  // data value
  ECV = 3,    // equipment constant
};

}  // namespace vorn::defined
