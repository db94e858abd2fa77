#pragma once
// Stream 6 (data collection): the default replies and their dispatcher.

#include <cstdint>
#include <span>

#include "helper/hsms/default_reply.hpp"

namespace vorn::hsms {

extern const StreamReplies kStream6Replies;

void HandlerS6(Connection& conn, std::uint16_t sessionID, std::uint8_t function,
               std::span<const std::uint8_t, 4> systemBytes, std::span<const std::uint8_t> secs2Data);

}  // namespace vorn::hsms
