/*
 * Stores the dispatchers in atomic slots; the release stores here pair with the acquire load in
 * Find.
 */
#include "helper/hsms/stream_handler.hpp"

namespace vorn::hsms {

void StreamDispatchTable::Set(std::uint8_t stream, StreamDispatcher dispatcher) {
  if (stream < kStreams) entries_[stream].store(dispatcher, std::memory_order_release);
}

// Slots are emptied one by one, so a concurrent Find may still return a dispatcher from a later
// slot.
void StreamDispatchTable::Clear() {
  for (auto& entry : entries_) entry.store(nullptr, std::memory_order_release);
}

StreamDispatchTable& StreamHandlers() {
  static StreamDispatchTable table;
  return table;
}

}  // namespace vorn::hsms
