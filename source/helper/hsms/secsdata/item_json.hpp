#pragma once
// The item JSON form: every item is the object {"Type":<kind name>,"Value":<value>}, written compact
// through the JSON writer of base (its string escapes, floats at the item's own precision). Lists
// hold their children's objects, an empty list has the value null, a list child that is no item is
// null; B values are one string of "0x%02X" bytes joined by blanks.
//
// Reading takes any JSON: typed objects (a string member "Type" and a member "Value", null included)
// become the item they name (a value of the wrong JSON type gives the empty or zero item of that
// kind, for A and J its default text; an unknown kind name an A item of the value's default text); an
// object without a "Value" member is not a typed object. Other values are typed by their shape (null
// an empty A item, strings A, booleans BOOLEAN, arrays L, other objects an A item of their compact
// JSON, whole numbers from -2^63 to below 2^63 the narrowest integer kind by range, other numbers F8).
// Numbers pass through 64-bit floats. Integer kinds keep the low bits of the number truncated toward
// zero; a number outside the range of the conversion (-2^31 to 2^31 for U1, U2, I1, I2 and I4, -2^63
// to 2^63 for U4 and I8, -2^63 to 2^64 for U8) gives 0.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::secsdata {

// "null" for no item; the only error is the JSON writer's (a NaN or infinite F4 or F8 value).
base::Result<std::string> ConvertToJSONString(const SecsItem& item);

// An empty text gives an empty A item. Errors: "failed to parse JSON: <cause>" (also for nesting
// deeper than kMaxJsonNesting).
base::Result<SecsItem> ConvertFromJSONString(std::string_view json);

// The hexadecimal form of B values: blank-separated pieces, each two hexadecimal digits after an
// optional "0x" or "0X". Empty or blank text gives no bytes. Errors: "invalid hex string: <piece>"
// (a piece of another length), "failed to parse hex: <piece>".
base::Result<Bytes> parseHexString(std::string_view text);

}  // namespace vorn::secsdata
