#pragma once
// The reader of ".sv" status-variable lists: one variable a line, "ID NAME TYPE ..." or "NAME TYPE".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/hsms/defined/format_code.hpp"

namespace vorn::hsms {

struct ParsedSVID {
  std::uint16_t ID = 0;  // 0 when the line gives none
  std::string Name;
  defined::FormatCode DataType = defined::SECS2_ASCII;
  std::string RawType;  // the type text as written

  bool operator==(const ParsedSVID&) const = default;
};

// Lines are trimmed and split at runs of white space; empty lines and lines of one field are skipped.
// Two fields: name and type. Three or more: ID, name and type when the first field is a decimal
// number that fits 16 bits, else name and type from the first two. Further fields are ignored.
std::vector<ParsedSVID> ParseValueToSVIDs(std::string_view value);

// The format byte of a type text: A, B, L, I1, I2, I4, U1, U2, U4, F4, F8 exactly; 0x41 (A) for every
// other text.
defined::FormatCode mapRawTypeToFormatCode(std::string_view rawType);

}  // namespace vorn::hsms
