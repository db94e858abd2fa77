#pragma once
// Stream 2 (equipment control and diagnostics): the default replies and their dispatcher.

#include <cstdint>
#include <span>

#include "helper/hsms/default_reply.hpp"

namespace vorn::hsms {

extern const StreamReplies kStream2Replies;

// `stream` is always 2 and not consulted.
void HandlerS2(Connection& conn, std::uint16_t sessionID, std::uint8_t stream, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data);

}  // namespace vorn::hsms
