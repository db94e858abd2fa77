/*
 * Maps a format byte to its item name through one switch, returning views of string literals that
 * stay valid for the whole run.
 */
#include "helper/hsms/defined/format_code.hpp"

namespace vorn::defined {

std::string_view FormatName(FormatCode code) {
  switch (code) {
    case SECS2_LIST: return "L";
    case SECS2_BINARY: return "B";
    case SECS2_BOOLEAN: return "BOOLEAN";
    case SECS2_ASCII: return "A";
    case SECS2_JIS8: return "J";
    case SECS2_I8: return "I8";
    case SECS2_I1: return "I1";
    case SECS2_I2: return "I2";
    case SECS2_I4: return "I4";
    case SECS2_F8: return "F8";
    case SECS2_F4: return "F4";
    case SECS2_U8: return "U8";
    case SECS2_U1: return "U1";
    case SECS2_U2: return "U2";
    case SECS2_U4: return "U4";
    // Falls to the empty view below, as does a byte outside the enumerators.
    case SECS2_UNKNOWN: break;
  }
  return {};
}

}  // namespace vorn::defined
