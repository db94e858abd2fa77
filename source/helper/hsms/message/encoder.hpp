#pragma once
// The SECS-II value encoder: one plain value becomes the bytes of one item, recursively for lists.
//
// Item layout: a format byte (six-bit format code, then in the two low bits the number n of length
// bytes, 1 to 3), the length as n big-endian bytes (lists: the number of children; other kinds: the
// number of data bytes), then the data, every number big-endian. n is 1 up to 255, 2 up to 65,535 and
// 3 up to 16,777,215; longer items (and lists with more children) cannot be written and fail with
// "item too long: <length>".
//
// The exact type of the value chooses the item (see PlainValue): texts A, bytes B, bool BOOLEAN, each
// fixed-width number its own kind, the default integers I4/U4 of their low 32 bits, typed number
// sequences one array item, lists and linked lists L (an absent element is written as the empty A
// item 41 00), text lists L of A items, 1-byte codes B of one byte, 4-byte codes U4. No value at the
// top gives no bytes; an unsupported value fails with "unsupported data type: <type name>", also from
// inside a list (then nothing partial is returned). Nesting depth is not limited by the call stack.

#include <cstddef>

#include "base/error.hpp"
#include "helper/hsms/defined/format_code.hpp"
#include "helper/hsms/secsdata/plain_value.hpp"

namespace vorn::message {

// The largest length an item header can express.
inline constexpr std::size_t kMaxItemLength = 16'777'215;

base::Result<secsdata::Bytes> SerializeToSECS2(const secsdata::PlainValue& value);

// Appends the header of an item of the format `formatCode` (its low two bits are replaced) and the
// length `length`; fails with "item too long: <length>" beyond kMaxItemLength.
base::Status createSECS2Header(secsdata::Bytes& out, defined::FormatCode formatCode, std::size_t length);

}  // namespace vorn::message
