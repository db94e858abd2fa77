#pragma once
// The host (active) end of one HSMS session over TCP. The client dials the equipment, selects the
// session (Select.req), establishes communication (S1F13/S1F14), answers the equipment's Linktest.req,
// sends its own Linktest.req every 30 seconds, sends data messages and matches their replies by system
// bytes alone, and puts every other received data message into the receive queue `Recviver`.
//
// It has no retry policy of its own: the host session drives connect, select and establish.
//
// Tasks per connection: the receiver (reads frames, hands replies to their waiting transaction, answers
// Linktest.req) and the periodic Linktest. Every frame is written whole under the connection's write
// lock, in pieces of at most 8192 bytes, each flushed before the next. An equipment that takes no byte
// of a frame for T6 (a control message) or T3 (a data message) has stopped reading: the write fails
// with "i/o timeout" and the link is given up, so the client disconnects.
//
// Receiver rules: each read waits at most 60 seconds (then it logs the idle warning and reads on). A
// length of 0 or above 1,048,576, a failed or incomplete frame body, and a failed read all end the
// receiver, which then disconnects the client. A full receive queue drops its oldest message.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/duration_span.hpp"
#include "base/error.hpp"
#include "helper/hsms/defined/gem_config.hpp"
#include "helper/hsms/engine_log.hpp"
#include "helper/hsms/secsdata/item.hpp"
#include "helper/hsms/secsdata/plain_value.hpp"

namespace vorn::hsms {

// State of the client. No operation sets 2.
enum class HSMSClientState : int {
  NotConnected = 0,  // construction, Disconnect
  Connected = 1,     // Connect
  Selected = 3,      // a Select.rsp with status 0
  Online = 4,        // the S1F14 reply of EstablishCommunications
};

// An entry of the receive queue: an unsolicited data message.
struct Message {
  std::uint16_t Stream = 0;  // wait bit removed
  std::uint16_t Function = 0;
  secsdata::SecsItem Data;
  std::array<std::uint8_t, 4> SystemBytes{};
};

// Settings below the configuration; tests shorten the times.
struct ActiveClientOptions {
  using duration = std::chrono::steady_clock::duration;
  // Time source of the T3, T5 and T6 timers and of the periodic Linktest; the real clock when null.
  base::Clock* clock = nullptr;
  // Longest wait of one read before the idle warning.
  duration readIdle = std::chrono::seconds(60);
  // Source of new system bytes; NewSystemBytes when empty.
  std::function<std::array<std::uint8_t, 4>()> systemBytes;
  // The scope of the client's owner: every connection's scope is a child of it, so its end also ends a
  // Connect that waits out the T5 period or dials.
  base::Context scope;
};

class ActiveClient {
 public:
  static constexpr std::size_t kReceiveQueueCapacity = 100;
  static constexpr std::size_t kChunkSize = 8192;
  static constexpr std::size_t kWriterBufferSize = 4096;
  static constexpr std::chrono::seconds kLinktestInterval{30};

  // `config` is shared with the session and read for Listen, T3, T5, T6, ConnectTimeout and DeviceID.
  ActiveClient(std::shared_ptr<defined::GemConfig> config, std::shared_ptr<const EngineLogger> logger,
               ActiveClientOptions options = {});
  // Disconnects and waits for the connection's tasks.
  ~ActiveClient();
  ActiveClient(const ActiveClient&) = delete;
  ActiveClient& operator=(const ActiveClient&) = delete;

  // Opens the TCP connection after the T5 separation period: "already connected"; a dial time-out
  // "failed to connect: %w" (and the T5 period starts); any other dial failure as it is. The end of
  // the owner's scope ends the wait and the dial ("dial tcp %s: operation cancelled").
  base::Status Connect();
  // Select.req, answered within T6: "not connected", "failed to send Select.Req: %w",
  // "T6 timeout: no Select.Response received", "invalid Select.Response length",
  // "select failed with status: %d", "operation cancelled".
  base::Status SelectRequest();
  // S1F13 with an empty list, S1F14 within T3: "not in selected state", "failed to create S1F13: %w",
  // "failed to send S1F13: %w", "T3 timeout: no S1F14 response received", "failed to convert data: %w",
  // "establish communications refused: COMMACK=%d", "operation cancelled".
  base::Status EstablishCommunications();
  // Linktest.req, answered within T6: "not connected", "failed to send Linktest.Req: %w",
  // "T6 timeout: no Linktest.Rsp received", "operation cancelled".
  base::Status SendLinktest();
  // The data message SxFy of `data` (stream, function and wait bit from the message definition table).
  // With `waitForResponse` the reply frame (header and body, without the length) is returned, else
  // nothing. Errors: "not in online state", "failed to create message S%dF%d: %w",
  // "failed to send message S%dF%d: %w", "T3 timeout: no response Recv for S%dF%d", "operation cancelled".
  base::Result<std::vector<std::uint8_t>> SendMessage(std::uint8_t stream, std::uint8_t function,
                                                      const secsdata::PlainValue& data, bool waitForResponse);
  // Ends the connection's scope (its waits return "operation cancelled"), closes the connection and
  // starts the T5 period. Nothing when not connected; never fails.
  base::Status Disconnect();

  // Tries Connect up to maxRetries times, waiting out the T5 period between attempts:
  // "failed to connect after %d attempts".
  base::Status ConnectWithRetry(int maxRetries);

  // Writes one complete frame (length, header, body) on the current connection: "not connected",
  // "chunk write error at offset %d: %w", "chunk flush error at offset %d: %w".
  base::Status sendMessage(std::span<const std::uint8_t> frame);

  bool IsConnected() const;
  bool IsSelected() const;
  bool IsOnline() const;
  HSMSClientState GetState() const;

  // Transactions waiting for their reply.
  std::size_t PendingTransactions() const;
  const std::shared_ptr<const EngineLogger>& Logger() const { return logger; }

  // Unsolicited data messages, read by the scenario runner.
  base::Channel<Message> Recviver{kReceiveQueueCapacity};

  struct Link;
  struct T5Period;

 private:
  using ReplySlot = base::Channel<std::vector<std::uint8_t>>;
  // System bytes held by a waiting transaction, with the slot its reply goes to.
  struct Reservation {
    std::array<std::uint8_t, 4> systemBytes{};
    std::shared_ptr<ReplySlot> slot;
  };
  struct Transaction {
    std::vector<std::uint8_t> frame;
    Reservation reservation;
    std::int64_t timeoutSeconds = 0;
  };
  enum class WaitEnd { kReply, kTimeout, kCancelled, kSendFailed };
  struct WaitResult {
    WaitEnd end = WaitEnd::kCancelled;
    std::vector<std::uint8_t> reply;
    base::Error error;
  };

  std::shared_ptr<Link> currentLink() const;
  std::array<std::uint8_t, 4> newSystemBytes() const;
  // New system bytes that no waiting transaction holds, entered in the pending map.
  Reservation reserveSystemBytes();
  // Removes the reservation's entry (when it is still its own); false when it was gone already, the
  // receiver having taken it with the reply put into the slot.
  bool releaseSystemBytes(const Reservation& reserved);
  // Writes the frame on `link` (then runs afterWrite), and waits for the reply in the reserved slot,
  // the T3/T6 timer or the end of the connection's scope.
  WaitResult transact(Link& link, const Transaction& tx, const std::function<void()>& afterWrite);
  base::Status linktestOn(Link& link);
  base::Status writeFrame(Link& link, std::span<const std::uint8_t> frame);

  void messageReceiver(Link* link);
  void receiveLoop(Link& link);
  // Puts the frame into the slot of the transaction waiting for `key`; false when none waits.
  bool handOverReply(const std::string& key, std::span<const std::uint8_t> frame);
  void processMessage(Link& link, std::span<const std::uint8_t> frame);
  void queueMessage(Message message);
  void handleLinktestRequest(Link& link, std::span<const std::uint8_t> frame);
  // Both change the state only while `link`, the connection the reply came on, is still the current
  // one; otherwise "operation cancelled". A refusal is reported as such either way.
  base::Status handleSelectResponse(const Link& link, std::span<const std::uint8_t> frame);
  base::Status handleS1F14Response(const Link& link, std::span<const std::uint8_t> frame, const std::string& key);
  // The reply's body: logs it, reports a refusal (leaving Online for Selected) and sets MDLN and SOFTREV.
  base::Status takeS1F14(std::span<const std::uint8_t> frame, const std::string& key);
  void handleControlMessage(std::span<const std::uint8_t> frame);

  // With stateMutex held: `link` is the connection in use.
  bool isCurrentLocked(const Link& link) const;
  // Disconnect of the receiver: only while `link` is still the current connection.
  void disconnectLink(const Link* link);
  // Disconnect's work, with stateMutex held.
  void disconnectLocked();

  void startT5Timer();
  void stopT5Timer();
  bool isT5TimeoutActive() const;
  // Waits for the end of the T5 period or of `scope`.
  void waitForT5Timeout(const base::Context& scope);

  void startPeriodicLinktest(const std::shared_ptr<Link>& link);
  void stopPeriodicLinktest();
  void periodicLinktestTask(Link* link, base::Context stop);

  // Joins the tasks of connections that have ended.
  void reapTasks(bool all);
  // Starts `body` as a task of `link`; throws, with nothing started, when it cannot be started or
  // entered.
  void startTask(std::shared_ptr<Link> link, std::function<void()> body);

  // A setting in seconds; one beyond what the clock can count (meant as "never") is the longest span.
  std::chrono::nanoseconds configSeconds(std::int64_t value) const { return base::SpanOf(value, 1); }
  std::uint16_t sessionID() const;

  std::shared_ptr<defined::GemConfig> config;
  std::shared_ptr<const EngineLogger> logger;
  base::Clock& clock_;
  ActiveClientOptions options_;

  // The scope of the current connection; replaced by Connect once it has ended.
  base::Context ctx;

  mutable std::shared_mutex stateMutex;
  std::atomic<int> state{0};
  std::atomic<bool> connected{false};
  std::atomic<bool> selected{false};

  mutable std::mutex linkMutex_;  // guards link_ (taken after stateMutex, never before)
  std::shared_ptr<Link> link_;

  mutable std::mutex messagesMutex;
  std::map<std::string, std::shared_ptr<ReplySlot>> pendingMessages;

  std::shared_ptr<T5Period> t5_;

  std::mutex linktestMutex;
  bool linktestActive = false;
  base::Context linktestStop_;

  std::mutex tasksMutex_;
  struct Task {
    std::shared_ptr<Link> link;
    std::jthread thread;
  };
  std::vector<Task> tasks_;
};

// A client with an empty pending map, the receive queue of 100 and state 0; null without a config.
// A null logger is replaced by one that discards everything.
std::shared_ptr<ActiveClient> NewActiveClient(std::shared_ptr<defined::GemConfig> config,
                                              std::shared_ptr<const EngineLogger> logger,
                                              ActiveClientOptions options = {});

// The eight upper-case hexadecimal digits of system bytes (the pending-map key and log field).
std::string SystemBytesKey(std::span<const std::uint8_t> systemBytes);

}  // namespace vorn::hsms
