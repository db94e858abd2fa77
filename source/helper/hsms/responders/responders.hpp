#pragma once
// The default responders of every stream that has them, installed into a stream dispatch table.

#include <span>

#include "helper/hsms/default_reply.hpp"
#include "helper/hsms/stream_handler.hpp"

namespace vorn::hsms {

// The reply tables of every stream with default responders, in stream order.
std::span<const StreamReplies* const> DefaultReplyTables();

// Puts each stream's dispatcher into `table` (the process-wide one by default).
void InstallDefaultResponders(StreamDispatchTable& table = StreamHandlers());

}  // namespace vorn::hsms
