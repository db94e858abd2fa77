#pragma once
// Item trees as plain values, and through them as SECS-II bytes and whole HSMS data messages.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "helper/hsms/secsdata/item.hpp"
#include "helper/hsms/secsdata/plain_value.hpp"

namespace vorn::secsdata {

// The plain value of the item: lists the sequence of their children's values, A and J the text
// (so J encodes as A), B the bytes, BOOLEAN the boolean, every number its own width and signedness;
// no item is the empty text. Nesting depth is not limited by the call stack.
PlainValue ConvertToInterface(const SecsItem& item);

// SerializeToSECS2 of the item's plain value, its result and error unchanged.
base::Result<Bytes> ConvertToSECS2(const SecsItem& item);

// NewMessageWithSystemBytes of the item's plain value, its result and errors unchanged.
base::Result<std::vector<std::uint8_t>> CreateMessageFromISecsData(std::uint16_t sessionID, int stream, int function,
                                                                   const SecsItem& item,
                                                                   std::span<const std::uint8_t> systemBytes);

}  // namespace vorn::secsdata
