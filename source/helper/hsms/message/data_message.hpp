#pragma once
// The constructors of complete data-message frames. Stream, function and wait bit come from the
// message definition table, never from the caller: a pair the table lacks cannot be built. The table
// is searched with the low 8 bits of the stream and function given (257 finds stream 1).

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "helper/hsms/secsdata/plain_value.hpp"

namespace vorn::message {

// The frame of S<stream>F<function> whose body is `data` encoded as one SECS-II item. Errors:
// "unknown message S%dF%d" (as given), "failed to serialize data: <encoder error>".
base::Result<std::vector<std::uint8_t>> NewMessageWithSystemBytes(std::uint16_t sessionID, int stream, int function,
                                                                  const secsdata::PlainValue& data,
                                                                  std::span<const std::uint8_t> systemBytes);

// The same with a body that is already encoded, placed unchanged.
base::Result<std::vector<std::uint8_t>> NewMessageWithSystemBytesRawData(std::uint16_t sessionID, int stream,
                                                                         int function,
                                                                         std::span<const std::uint8_t> rawData,
                                                                         std::span<const std::uint8_t> systemBytes);

// The S1F2 reply with an empty list body.
std::vector<std::uint8_t> CreateS1F2Response(std::uint16_t sessionID, std::span<const std::uint8_t> systemBytes);

}  // namespace vorn::message
