#pragma once
// One accepted link of the equipment side. A connection owns its buffered reader and writer, its
// connection state manager, its communication state machine and its periodic Linktest: while the link
// is SELECTED a Linktest.req goes out every LINKTESTINTERVAL seconds.
//
// Tasks of a connection: the reader task (run by the server), the state machine's task, the state
// manager's task and the Linktest task. Every frame is written and flushed under the writer's lock, so
// replies of the reader task and Linktest requests never interleave.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "helper/hsms/conn_state.hpp"
#include "helper/hsms/engine_log.hpp"
#include "helper/hsms/frame_reader.hpp"
#include "helper/hsms/secsdata/converter.hpp"
#include "helper/hsms/state_machine.hpp"

namespace vorn::hsms {

// The application hook: the request bytes in, the application's reply out.
using PipeHandlerFunc = std::function<base::Result<std::vector<std::uint8_t>>(std::span<const std::uint8_t>)>;

// What the state manager hands to its change handlers: a copy of the link's settings taken when the
// manager was made. The connection's own handler acts on the live connection instead.
struct ConnectionRecord {
  std::uint16_t deviceID = 0;
};

// The link's buffered writer (8192 bytes). Write and Flush are reached through a Lock, which holds the
// writer's lock for one frame's write and flush. While the writer is held, Flush keeps the frames in
// the buffer (a full buffer still goes out) and Release sends them together. A send that the host
// takes no byte of for the writer's stall limit fails with "i/o timeout" and gives the link up.
class FrameWriter {
 public:
  using duration = std::chrono::steady_clock::duration;
  static constexpr std::size_t kBufferSize = 8192;

  class Lock {
   public:
    // Puts the frame into the buffer (sending what is buffered first when it does not fit; a frame
    // larger than the buffer goes out directly).
    base::Status Write(std::span<const std::uint8_t> frame);
    // Sends what is buffered.
    base::Status Flush();

   private:
    friend class FrameWriter;
    explicit Lock(FrameWriter& writer) : writer_(writer), lock_(writer.mu_) {}
    FrameWriter& writer_;
    std::unique_lock<std::mutex> lock_;
  };

  Lock Acquire() { return Lock(*this); }
  // False until the server has set the socket.
  bool Attached() const;

  // Holds flushed frames back until Release, which sends what is buffered.
  void Hold();
  base::Status Release();

 private:
  friend class Connection;
  // `stall` zero or less: a send waits for room without end.
  void Attach(int fd, std::string description, duration stall);
  // Later writes fail with the closed-connection text.
  void MarkClosed();
  base::Status SendAll(std::span<const std::uint8_t> bytes);
  base::Error WriteError(int err, bool stalled) const;

  std::mutex mu_;
  std::atomic<int> fd_{-1};
  std::atomic<bool> closed_{false};
  bool held_ = false;
  std::string description_;  // "tcp <local>-><peer>"
  duration stall_{};
  std::vector<std::uint8_t> buffer_;
};

class Connection {
 public:
  using duration = std::chrono::steady_clock::duration;

  // Made by New only.
  Connection(std::uint16_t deviceID, std::shared_ptr<const EngineLogger> logger, PipeHandlerFunc handler);
  // Closes the link and ends its tasks.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The server hands over the accepted socket; the connection owns it from now on and makes the
  // reader and writer over it. `maxLength` bounds the length field of the frames read; `writeStall` is
  // the longest a send waits for the host to take a byte (zero or less: without end).
  void Attach(int fd, std::uint32_t maxLength, duration writeStall = {});

  // Cancels the link's context, stops the Linktest, closes the state machine and shuts the socket
  // down, which wakes a reader waiting on it. Idempotent, safe from any task.
  void Close();
  bool IsClosed() const;

  // The state machine's state; DISABLED without one.
  State GetHSMSState() const;
  // Its name; "UNKNOWN" without a machine.
  std::string_view GetHSMSStateString() const;

  // "host:port" of the peer and of this end, as the socket reports them (empty before Attach).
  const std::string& RemoteAddress() const { return remoteAddress_; }
  const std::string& LocalAddress() const { return localAddress_; }
  std::uint16_t DeviceID() const { return deviceID_; }

  // While corked, frames written and flushed by any task are held back in the writer's buffer and go
  // out together, in one send, at Uncork; a send that fails there is logged. The reader task corks
  // while requests that have already arrived wait to be handled, and uncorks before anything that
  // may wait. Uncork also writes out the log lines this thread holds (EngineLogger::HoldLines), after
  // the frames. Both are idempotent; reader task only.
  void Cork();
  void Uncork();

  // Sends one Linktest.req (logged; skipped during a select exchange).
  void sendLinktestRequest();

  // The Linktest interval; unset, LINKTESTINTERVAL is read each time the timer is armed.
  void SetLinktestInterval(std::optional<duration> interval);
  bool LinktestActive() const;

  // The fields the dispatch and the default responders use.
  int netConn = -1;
  std::unique_ptr<FrameReader> r;
  FrameWriter w;
  PipeHandlerFunc PipeHandler;
  // The state last requested by this link's handlers (reader task only); the manager's state counts.
  ConnState state;
  std::unique_ptr<ConnStateMgr<ConnectionRecord>> stateMgr;
  base::Context ctx;
  std::shared_ptr<const EngineLogger> logger;
  secsdata::Converter converter;
  std::shared_ptr<StateMachine> hsmsStateMachine;

 private:
  friend std::shared_ptr<Connection> New(std::uint16_t, std::shared_ptr<const EngineLogger>, PipeHandlerFunc);

  void onStateChange(ConnState previous, ConnState next);
  void startLinktest();
  void stopLinktest();
  void sendPeriodicLinktest();
  void linktestTask();
  duration linktestInterval() const;

  std::uint16_t deviceID_;
  std::string remoteAddress_;
  std::string localAddress_;
  std::unique_ptr<SocketSource> source_;
  std::atomic<bool> closed_{false};
  bool corked_ = false;

  // The periodic Linktest, guarded by linktestMu_.
  mutable std::mutex linktestMu_;
  std::condition_variable linktestCv_;
  bool linktestActive = false;
  bool linktestEnded_ = false;
  std::uint64_t linktestGeneration_ = 0;
  std::chrono::steady_clock::time_point linktestDue_{};
  std::optional<duration> linktestIntervalOverride_;
  std::thread linktestThread_;
};

// A connection with its state manager (in DISCONNECTED) and its state machine (in DISABLED) running.
// `logger` must not be null (EngineLogger::Discard writes nothing): the dispatch and the default
// responders write on it without looking.
std::shared_ptr<Connection> New(std::uint16_t deviceID, std::shared_ptr<const EngineLogger> logger,
                                PipeHandlerFunc handler);

// System bytes of a message this side originates: the Unix time in nanoseconds modulo 2^32, big-endian.
std::array<std::uint8_t, 4> NewSystemBytes();

}  // namespace vorn::hsms
