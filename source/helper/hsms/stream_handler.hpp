#pragma once
// The stream dispatch table of the equipment side: one dispatcher per stream number (0 to 127), filled
// by the default responders at start-up, before any link is served. A data message that no attached
// application answered goes to the dispatcher of its stream; a stream without one is logged as
// "Unhandled stream" and gets no reply.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace vorn::hsms {

class Connection;

// A stream's dispatcher: runs on the link's reader task and returns after at most one reply frame was
// written and flushed. `stream` is the dispatcher's own stream; `secs2Data` may be empty.
using StreamDispatcher = void (*)(Connection& conn, std::uint16_t sessionID, std::uint8_t stream,
                                  std::uint8_t function, std::span<const std::uint8_t, 4> systemBytes,
                                  std::span<const std::uint8_t> secs2Data);

class StreamDispatchTable {
 public:
  static constexpr std::size_t kStreams = 128;

  // Installs (or, with nullptr, removes) the dispatcher of a stream; streams above 127 are ignored.
  void Set(std::uint8_t stream, StreamDispatcher dispatcher);
  // The stream's dispatcher, or nullptr.
  StreamDispatcher Find(std::uint8_t stream) const {
    return stream < kStreams ? entries_[stream].load(std::memory_order_acquire) : nullptr;
  }
  // Removes every dispatcher.
  void Clear();

 private:
  std::array<std::atomic<StreamDispatcher>, kStreams> entries_{};
};

// The process-wide table that every equipment-side link dispatches through.
StreamDispatchTable& StreamHandlers();

}  // namespace vorn::hsms
