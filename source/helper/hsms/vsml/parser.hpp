#pragma once
// The one-line text form of a single item: a type name, an optional count in brackets and the value
// ("U4[1] 5", "A[4]ab", "B 0x0A"), and the hexadecimal byte reader the scenario parser shares.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::vsml {

// The bytes of hexadecimal pairs (either letter case); a last single character is ignored, so a
// one-character text gives no bytes. A pair that is not hexadecimal fails ("invalid hex pair: %s").
base::Result<secsdata::Bytes> HexToByte(std::string_view hexStr);

// One item from its text form, blanks trimmed from both ends. Without "[": the first word is the
// type name, the other words joined by one blank the value, the count 1 ("B" gives a BOOLEAN: false
// for "", "false" and "0"). With "[": the type name before it, the count between it and the next
// "]", the rest (trimmed) the value. Errors: "empty data format: %s", "invalid data format: %s",
// "invalid count: %s" (also for a negative count or one above the largest item length), and those of
// createSecsData.
base::Result<secsdata::SecsItem> parseDataItem(std::string_view data);

// The item of a type name, count and value: "A" padded with blanks or cut to count bytes, "J" count
// blanks when empty, "L" an empty list, "B" count zero bytes when empty, "0x" hexadecimal pairs or
// else the text's bytes, the numbers their zero when empty, "BOOL" false for "", "false" and "0".
// Errors: "invalid hex value: %s", "invalid U4 value: %s" (the type name in the text),
// "unsupported data type: %s".
base::Result<secsdata::SecsItem> createSecsData(std::string_view dataType, std::int64_t count, std::string_view value);

}  // namespace vorn::vsml
