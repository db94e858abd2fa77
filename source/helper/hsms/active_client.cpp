/*
 * Runs the connecting side of an HSMS session over TCP. Connect dials and starts a receiver thread
 * and a periodic Linktest thread; SelectRequest and then EstablishCommunications raise the state
 * from Connected through Selected to Online, which SendMessage requires. A request reserves system
 * bytes, writes its frame and waits on a reply slot, which the receiver fills when a frame with
 * the same bytes arrives; other data messages go to a queue. stateMutex orders the state changes,
 * and disconnectLocked ends the connection's scope, wakes the waiters and starts the T5 period
 * that delays the next dial.
 */
#include "helper/hsms/active_client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/duration_span.hpp"
#include "base/recovery.hpp"
#include "base/text.hpp"
#include "base/timer.hpp"
#include "helper/hsms/active_dial.hpp"
#include "helper/hsms/connection.hpp"
#include "helper/hsms/defined/message_types.hpp"
#include "helper/hsms/defined/variables.hpp"
#include "helper/hsms/frame_reader.hpp"
#include "helper/hsms/message/control/message.hpp"
#include "helper/hsms/message/data_message.hpp"
#include "helper/hsms/message/frame.hpp"
#include "helper/hsms/secsdata/decoder.hpp"
#include "helper/hsms/secsdata/sml.hpp"

namespace vorn::hsms {

using Bytes = std::vector<std::uint8_t>;

// One TCP connection with its reader, its write lock and the scope that was current when it opened.
struct ActiveClient::Link {
  Link(int socket, base::Context scope) : fd(socket), ctx(std::move(scope)), source(socket),
                                          reader(source, message::kMaxHostMessageLength) {}
  // The descriptor closes when the last holder of the link lets go. Callers of currentLink and the
  // task entries each hold it, so its number cannot be reused for another socket while one of them
  // may still write to or read from it.
  ~Link() { ::close(fd); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const int fd;
  const base::Context ctx;
  // Must stay declared before reader, which is constructed from it.
  SocketSource source;
  FrameReader reader;
  // Held for a whole frame, so that the pieces of two frames never mix on the wire.
  std::mutex writeMutex;
  std::string description;  // "tcp <local>-><remote>"
};

// The T5 separation period: active from its start until it has elapsed or been stopped.
struct ActiveClient::T5Period {
  T5Period(base::Clock& c, std::shared_ptr<const EngineLogger> l) : clock(c), logger(std::move(l)) {}
  // Takes a callback that is still scheduled off the clock, so none is left behind when the period
  // goes away.
  ~T5Period() {
    if (id) clock.Unschedule(id);
  }

  base::Clock& clock;
  std::shared_ptr<const EngineLogger> logger;
  mutable std::mutex mutex;
  bool active = false;
  base::Clock::time_point until{};
  base::Clock::SchedId id = 0;
  // Raised by each start and each stop. A clock callback remembers the number it was scheduled
  // with and does nothing if the number has moved on.
  std::uint64_t generation = 0;
};

namespace {

const char* kOperationCancelled = "operation cancelled";

// What the S1F14 status-variable update logs through the engine logger.
class SVLog final : public defined::FieldLogger {
 public:
  explicit SVLog(const EngineLogger& logger) : logger_(logger) {}
  void Info(std::string_view message, std::string_view key, const secsdata::PlainValue& value) override {
    logger_.Info(message, {LogField::String("key", key), LogField::String("value", Text(value))});
  }
  void Error(std::string_view message, std::string_view key, const secsdata::PlainValue& value) override {
    logger_.Error(message, {LogField::String("key", key), LogField::String("value", Text(value))});
  }

 private:
  // A value that is not a string is logged as empty text. The returned view points into the value,
  // so it is used only while the value lives.
  static std::string_view Text(const secsdata::PlainValue& value) {
    const std::string* text = value.As<std::string>();
    return text ? std::string_view(*text) : std::string_view();
  }
  const EngineLogger& logger_;
};

// Names the session type in header byte 5 for the log. Codes without a name here, 8 among them,
// give "Unknown".
std::string_view ControlName(std::uint8_t sType) {
  switch (sType) {
    case 1: return "Select.Request";
    case 2: return "Select.Response";
    case 3: return "Deselect.Request";
    case 4: return "Deselect.Response";
    case 5: return "Linktest.Req";
    case 6: return "Linktest.Rsp";
    case 7: return "Reject.Request";
    case 9: return "Separate.Request";
    default: return "Unknown";
  }
}

}  // namespace

// This text is both the key of the pending map and the form shown in the log, so a logged
// transaction can be matched with its reply.
std::string SystemBytesKey(std::span<const std::uint8_t> systemBytes) { return base::HexUpper(systemBytes); }

std::shared_ptr<ActiveClient> NewActiveClient(std::shared_ptr<defined::GemConfig> config,
                                              std::shared_ptr<const EngineLogger> logger,
                                              ActiveClientOptions options) {
  if (!config) return nullptr;
  return std::make_shared<ActiveClient>(std::move(config), std::move(logger), options);
}

// A null logger is replaced by the discarding one, so the other methods use logger without testing
// it.
ActiveClient::ActiveClient(std::shared_ptr<defined::GemConfig> cfg, std::shared_ptr<const EngineLogger> log,
                           ActiveClientOptions options)
    : config(std::move(cfg)),
      logger(log ? std::move(log) : EngineLogger::Discard()),
      clock_(options.clock ? *options.clock : base::SteadyClock::Instance()),
      options_(options),
      ctx(options_.scope.WithCancel()),
      t5_(std::make_shared<T5Period>(clock_, logger)) {}

// Disconnecting first ends the scope and shuts the socket down, which makes the task loops return.
// Only then can the joins finish, and they must finish before the members the tasks use are
// destroyed.
ActiveClient::~ActiveClient() {
  (void)Disconnect();
  reapTasks(true);
}

std::uint16_t ActiveClient::sessionID() const {
  // The configuration field may change while the client runs, so it is read atomically. The cast
  // keeps the low 16 bits: 65537 would become 1.
  return static_cast<std::uint16_t>(std::atomic_ref<std::int64_t>(config->DeviceID).load());
}

// Connect and Disconnect hold stateMutex exclusively while they work, so this query waits for them
// and does not see a half-finished change.
bool ActiveClient::IsConnected() const {
  std::shared_lock lock(stateMutex);
  return connected.load();
}

bool ActiveClient::IsSelected() const {
  std::shared_lock lock(stateMutex);
  return selected.load();
}

bool ActiveClient::IsOnline() const {
  std::shared_lock lock(stateMutex);
  return state.load() == static_cast<int>(HSMSClientState::Online);
}

HSMSClientState ActiveClient::GetState() const {
  std::shared_lock lock(stateMutex);
  return static_cast<HSMSClientState>(state.load());
}

std::size_t ActiveClient::PendingTransactions() const {
  std::lock_guard lock(messagesMutex);
  return pendingMessages.size();
}

// Returns shared ownership, so the caller can go on using the link even if a disconnect clears
// link_ right afterwards.
std::shared_ptr<ActiveClient::Link> ActiveClient::currentLink() const {
  std::lock_guard lock(linkMutex_);
  return link_;
}

// ---------------------------------------------------------------------------------------------
// Connect and Disconnect

base::Status ActiveClient::Connect() {
  // Joins the threads of earlier connections before stateMutex is taken. A receiver on its way out
  // may need that mutex in disconnectLink, so joining it with the mutex held could deadlock.
  reapTasks(false);
  std::unique_lock lock(stateMutex);
  if (connected.load()) return base::Fail("already connected");
  // The last disconnect cancelled this scope, and a cancelled scope would end the T5 wait and the
  // dial at once.
  if (ctx.Done()) ctx = options_.scope.WithCancel();

  waitForT5Timeout(ctx);

  auto [host, port] = config->GetIPAndPort();
  // An IPv6 host needs brackets to set it apart from the port: host ::1 with port 5000 gives
  // [::1]:5000.
  const std::string address =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  logger->Info("CONNECT", {LogField::String("action", "connect"), LogField::String("address", address)});

  DialOutcome dialed = Dial(host, port, address, configSeconds(config->ConnectTimeout), ctx);
  // Only a dial that timed out starts the T5 period. Any other failure, such as a refused
  // connection, returns without one, so the next attempt need not wait.
  if (dialed.fd < 0) {
    if (dialed.timeout) {
      logger->Warn("CONNECT", {LogField::String("type", "T5Timeout"), LogField::String("address", address),
                               LogField::Error(dialed.error), LogField::Duration("t5Timeout", configSeconds(config->T5))});
      startT5Timer();
      return base::Fail(dialed.error.Wrap("failed to connect"));
    }
    const std::string endpoint = fmt::format("tcp: permission denied (PASIVE:{})", address);
    logger->Error("CONNECT", {LogField::String("mode", "active"), LogField::Error(dialed.error),
                              LogField::String("ENDPOINT", endpoint)});
    return base::Fail(std::move(dialed.error));
  }

  auto link = std::make_shared<Link>(dialed.fd, ctx);
  link->description = SocketDescription(dialed.fd);
  {
    std::lock_guard guard(linkMutex_);
    link_ = link;
  }
  // Set after link_ is in place, because the request methods test connected without a lock and
  // then fetch the link.
  connected.store(true);
  state.store(static_cast<int>(HSMSClientState::Connected));
  // The wait above may have ended before the clock's own callback ran, so the period can still be
  // marked active here.
  stopT5Timer();
  logger->Info("CONNECT", {LogField::String("action", "connected"), LogField::String("address", address)});
  // The task bodies get a bare pointer; the entry made by startTask owns the link for as long as
  // the thread is listed.
  Link* raw = link.get();
  try {
    startTask(link, [this, raw] { messageReceiver(raw); });
    startPeriodicLinktest(link);
  } catch (...) {
    // The connection's tasks could not be started (threads ran out): the link is given up again, as
    // after any failed connect, so the session's next attempt starts afresh.
    const std::string cause = base::CurrentExceptionText();
    // The locked form is used because stateMutex is already held. It cancels the scope, so a
    // receiver that did start leaves its loop without disconnecting again.
    disconnectLocked();
    return base::Fail(cause);
  }
  return base::Ok();
}

// maxRetries is the total number of attempts: 3 means up to three calls of Connect with a T5 wait
// after the first and the second. With 0 nothing is tried and the failure is returned.
base::Status ActiveClient::ConnectWithRetry(int maxRetries) {
  for (int attempt = 1; attempt <= maxRetries; ++attempt) {
    auto done = Connect();
    if (done) {
      logger->Info("Connection successful", {LogField::Int("attempt", attempt)});
      return base::Ok();
    }
    logger->Warn("Connection attempt failed", {LogField::Int("attempt", attempt), LogField::Int("maxRetries", maxRetries),
                                               LogField::Error(done.error())});
    if (attempt < maxRetries) {
      base::Context scope;
      {
        std::shared_lock lock(stateMutex);
        // Copied under the lock because Connect may replace ctx. The wait itself then runs without
        // stateMutex, so state queries and Disconnect are not held up by it.
        scope = ctx;
      }
      waitForT5Timeout(scope);
    }
  }
  return base::Fail(fmt::format("failed to connect after {} attempts", maxRetries));
}

base::Status ActiveClient::Disconnect() {
  std::unique_lock lock(stateMutex);
  disconnectLocked();
  return base::Ok();
}

void ActiveClient::disconnectLink(const Link* link) {
  std::unique_lock lock(stateMutex);
  // A receiver may notice the loss of its own connection after a new one has been made. Comparing
  // the links keeps it from tearing down the newer one.
  if (currentLink().get() != link) return;
  disconnectLocked();
}

// The caller holds stateMutex exclusively. A second call returns at the first test, so the T5
// period is not started anew for a connection that is already down.
void ActiveClient::disconnectLocked() {
  if (!connected.load()) return;
  logger->Info("Disconnecting from HSMS server");
  // Cancelled before the slots are closed: a transaction that enters its slot after the loop below
  // finds the scope ended in transact and closes the slot itself, so none is left waiting.
  ctx.Cancel();
  {
    // Every waiting transaction ends with "operation cancelled"; the entries stay in the map.
    std::lock_guard guard(messagesMutex);
    for (auto& [key, slot] : pendingMessages) slot->Close();
  }
  std::shared_ptr<Link> link;
  {
    std::lock_guard guard(linkMutex_);
    // Moving the pointer out leaves link_ empty, so requests from here on report that there is no
    // connection.
    link = std::move(link_);
  }
  // Shutting the socket down wakes the receiver and any blocked write; the descriptor is closed once
  // the connection's tasks have ended.
  if (link) ::shutdown(link->fd, SHUT_RDWR);
  connected.store(false);
  selected.store(false);
  state.store(static_cast<int>(HSMSClientState::NotConnected));
  stopPeriodicLinktest();
  startT5Timer();
  logger->Info("T5 timeout started after disconnection", {LogField::Duration("t5Timeout", configSeconds(config->T5))});
  logger->Info("Disconnected");
}

// ---------------------------------------------------------------------------------------------
// T5 separation period

void ActiveClient::startT5Timer() {
  const auto period = configSeconds(config->T5);
  {
    std::lock_guard lock(t5_->mutex);
    // A period that is still running is replaced, so the separation time counts from the latest
    // start.
    if (t5_->id) clock_.Unschedule(t5_->id);
    const std::uint64_t generation = ++t5_->generation;
    t5_->active = true;
    t5_->until = base::Later(clock_.Now(), period);
    // The callback holds only a weak reference, so it does not keep the period alive and finds
    // nothing to do once the client is gone.
    std::weak_ptr<T5Period> weak = t5_;
    t5_->id = clock_.Schedule(t5_->until, [weak, generation] {
      auto t5 = weak.lock();
      if (!t5) return;
      {
        std::lock_guard guard(t5->mutex);
        // A callback may already be waiting for the mutex when the period is stopped or restarted.
        // If it was scheduled as generation 4 and the number is now 5, it must not end the newer
        // period.
        if (t5->generation != generation) return;
        t5->active = false;
        t5->id = 0;
      }
      t5->logger->Debug("T5 timeout completed - connection separation period ended");
    });
  }
  logger->Debug("T5 timer started", {LogField::Duration("timeout", period)});
}

void ActiveClient::stopT5Timer() {
  {
    std::lock_guard lock(t5_->mutex);
    if (!t5_->active) return;
    if (t5_->id) clock_.Unschedule(t5_->id);
    ++t5_->generation;
    t5_->id = 0;
    t5_->active = false;
  }
  logger->Debug("T5 timer stopped");
}

bool ActiveClient::isT5TimeoutActive() const {
  std::lock_guard lock(t5_->mutex);
  return t5_->active;
}

// Copies the end time and releases the mutex before waiting, so the clock's callback and
// stopT5Timer can still get in. Returns at once when no period is active.
void ActiveClient::waitForT5Timeout(const base::Context& scope) {
  base::Clock::time_point until;
  {
    std::lock_guard lock(t5_->mutex);
    if (!t5_->active) return;
    until = t5_->until;
  }
  logger->Info("T5 timeout active - waiting for connection separation period to end",
               {LogField::Duration("remaining", configSeconds(config->T5))});
  scope.WithDeadline(until, clock_).Wait();
  // The wait ends at the deadline or with the scope, whichever comes first. The scope itself tells
  // which it was, since the deadline belongs only to the derived context.
  if (scope.Done()) {
    logger->Warn("Context cancelled while waiting for T5 timeout");
  } else {
    logger->Info("T5 timeout completed - proceeding with connection attempt");
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

base::Status ActiveClient::sendMessage(std::span<const std::uint8_t> frame) {
  auto link = currentLink();
  if (!link) return base::Fail("not connected");
  return writeFrame(*link, frame);
}

// Sends the frame in pieces of at most kChunkSize bytes: a frame of two and a half chunks goes out
// as two full pieces and one half piece. An empty frame sends nothing and succeeds.
base::Status ActiveClient::writeFrame(Link& link, std::span<const std::uint8_t> frame) {
  // An equipment that takes no byte of the frame for as long as its reply may take (T6 for a control
  // message, T3 for a data message) has stopped reading: waiting on would hold every later writer, the
  // receiver's Linktest.rsp included, without end.
  const bool control = frame.size() > 9 && frame[9] != 0;
  // The frame here still starts with its 4 length bytes, so index 9 is header byte 5, the session
  // type. Zero marks a data message. Received frames come without those length bytes, so
  // processMessage reads the same field at index 5.
  const auto stall = configSeconds(control ? config->T6 : config->T3);
  std::lock_guard lock(link.writeMutex);
  for (std::size_t offset = 0; offset < frame.size(); offset += kChunkSize) {
    const auto piece = frame.subspan(offset, std::min(kChunkSize, frame.size() - offset));
    // A piece larger than the writer's buffer goes out in the write itself; a smaller one is buffered
    // and goes out in the flush that follows it.
    const bool direct = piece.size() > kWriterBufferSize;
    // SendAll gives 0 on success and an errno value otherwise. EAGAIN stands for a send that made
    // no progress within the stall time.
    if (const int err = SendAll(link.fd, piece, stall); err != 0) {
      // Judged before the shutdown: the receiver it wakes may end the link's scope at once.
      const bool closed = link.ctx.Done();
      // Once the scope has ended, the failure is put down to the disconnect and not to a slow
      // peer, whatever error the socket gave.
      const bool stalled = err == EAGAIN && !closed;
      // The link is given up: the frame may be out in part, and the receiver, woken by the shutdown,
      // disconnects the client so that the session reconnects.
      if (stalled) ::shutdown(link.fd, SHUT_RDWR);
      const std::string cause = closed    ? std::string("use of closed network connection")
                                : stalled ? std::string("i/o timeout")
                                          : std::string("write: ") + std::strerror(err);
      const base::Error error("write " + link.description + ": " + cause);
      return base::Fail(error.Wrap(direct ? fmt::format("chunk write error at offset {}", offset)
                                          : fmt::format("chunk flush error at offset {}", offset)));
    }
  }
  return base::Ok();
}

// ---------------------------------------------------------------------------------------------
// Transactions

std::array<std::uint8_t, 4> ActiveClient::newSystemBytes() const {
  // A generator in the options takes precedence, which lets a caller fix the values.
  return options_.systemBytes ? options_.systemBytes() : NewSystemBytes();
}

// Enters the slot before the frame is written, because a fast reply could otherwise arrive while
// the receiver has no entry for it. The slot has room for one message, so handing over a reply
// does not block the receiver.
ActiveClient::Reservation ActiveClient::reserveSystemBytes() {
  Reservation r{newSystemBytes(), std::make_shared<ReplySlot>(1)};
  std::lock_guard lock(messagesMutex);
  // Two transactions begun within one tick of the clock would share their system bytes, and one of
  // them would never see its reply: the later one takes the next value that no transaction holds.
  std::string key = SystemBytesKey(r.systemBytes);
  while (pendingMessages.contains(key)) {
    // Adds one to the four bytes as a big-endian number. The loop moves left only while a byte
    // wraps to zero: 00 00 00 FF becomes 00 00 01 00, and FF FF FF FF becomes all zeros.
    for (int i = 3; i >= 0 && ++r.systemBytes[i] == 0; --i) {
    }
    key = SystemBytesKey(r.systemBytes);
  }
  pendingMessages.emplace(std::move(key), r.slot);
  return r;
}

// Removes the entry only if it still holds this transaction's slot, so an entry made later under
// the same bytes is left alone. False tells transact that the entry is gone, which happens when
// the receiver has taken it for a reply.
bool ActiveClient::releaseSystemBytes(const Reservation& r) {
  std::lock_guard lock(messagesMutex);
  if (auto it = pendingMessages.find(SystemBytesKey(r.systemBytes)); it != pendingMessages.end() && it->second == r.slot) {
    pendingMessages.erase(it);
    return true;
  }
  return false;
}

// Writes the frame and waits for the outcome; the reservation must already be in the pending map.
// A failed send and a time-out remove the entry here, while a reply has had its entry removed by
// handOverReply. The caller turns the outcome into its own error text.
ActiveClient::WaitResult ActiveClient::transact(Link& link, const Transaction& tx,
                                                const std::function<void()>& afterWrite) {
  const auto& slot = tx.reservation.slot;
  if (link.ctx.Done()) slot->Close();  // the scope ended before the slot was entered
  if (auto written = writeFrame(link, tx.frame); !written) {
    releaseSystemBytes(tx.reservation);
    return {WaitEnd::kSendFailed, {}, written.error()};
  }
  // Runs only after the whole frame has gone out, so a send is not logged as done when it failed.
  // A reply that arrives meanwhile waits in the slot.
  if (afterWrite) afterWrite();
  // The end of the connection's scope closes every reply slot (Disconnect), so the wait itself only
  // watches the slot and the timer. On the real clock the timer is the wait's own deadline.
  const auto timeout = configSeconds(tx.timeoutSeconds);
  base::Received<Bytes> reply;
  if (&clock_ == &base::SteadyClock::Instance()) {
    reply = slot->ReceiveUntil(base::Later(std::chrono::steady_clock::now(), timeout));
  } else {
    // With any other clock, the deadline is set on that clock, so a clock that is moved by hand
    // also drives the time-out.
    reply = slot->Receive(base::Context().WithDeadline(base::Later(clock_.Now(), timeout), clock_));
  }
  // Tested before the cancellation, so a reply that has been received counts even if the
  // connection ended just afterwards.
  if (reply.Ok()) return {WaitEnd::kReply, std::move(*reply.value), {}};
  if (reply.Closed() || link.ctx.Done()) return {WaitEnd::kCancelled, {}, {}};
  // A reply that came in the moment the wait ended was handed over with its entry taken; it is the
  // transaction's reply, not a time-out.
  if (!releaseSystemBytes(tx.reservation)) {
    if (auto late = slot->TryReceive()) return {WaitEnd::kReply, std::move(*late), {}};
  }
  return {WaitEnd::kTimeout, {}, {}};
}

// Needs a connection. The reply alone does not change the state: handleSelectResponse checks its
// status byte and that the link is still the current one.
base::Status ActiveClient::SelectRequest() {
  if (!connected.load()) return base::Fail("not connected");
  auto link = currentLink();
  if (!link) return base::Fail("not connected");
  const Reservation reserved = reserveSystemBytes();
  const std::string key = SystemBytesKey(reserved.systemBytes);
  Transaction tx{control::NewSelectReq(sessionID(), reserved.systemBytes).ToBytes(), reserved, config->T6};
  logger->Info("SEND Select.Req", {LogField::String("SystemBytes", key)});
  WaitResult result = transact(*link, tx, nullptr);
  switch (result.end) {
    case WaitEnd::kSendFailed: return base::Fail(result.error.Wrap("failed to send Select.Req"));
    case WaitEnd::kTimeout: return base::Fail("T6 timeout: no Select.Response received");
    case WaitEnd::kCancelled: return base::Fail(kOperationCancelled);
    case WaitEnd::kReply: break;
  }
  logger->Info("RECV Select.Rsp", {LogField::String("SystemBytes", key)});
  return handleSelectResponse(*link, result.reply);
}

// Sends S1F13 with an empty list and waits up to T3 for the reply. The client must be selected
// first, and handleS1F14Response decides whether it goes online.
base::Status ActiveClient::EstablishCommunications() {
  if (!selected.load()) return base::Fail("not in selected state");
  auto link = currentLink();
  if (!link) return base::Fail("not in selected state");
  const Reservation reserved = reserveSystemBytes();
  const std::string key = SystemBytesKey(reserved.systemBytes);
  auto frame = message::NewMessageWithSystemBytes(sessionID(), 1, 13, secsdata::PlainValue(secsdata::PlainList{}),
                                                  reserved.systemBytes);
  if (!frame) {
    // transact has not run, so nothing else would remove the entry, and its system bytes would
    // stay taken.
    releaseSystemBytes(reserved);
    return base::Fail(frame.error().Wrap("failed to create S1F13"));
  }
  Transaction tx{std::move(*frame), reserved, config->T3};
  WaitResult result = transact(*link, tx, [&] {
    logger->Info(defined::GetTitle("SEND", 1, 13),
                 {LogField::String("Stream", "1"), LogField::String("Function", "13"),
                  LogField::String("Data", "EMPTY_LIST"), LogField::String("SystemBytes", key)});
  });
  switch (result.end) {
    case WaitEnd::kSendFailed: return base::Fail(result.error.Wrap("failed to send S1F13"));
    case WaitEnd::kTimeout: return base::Fail("T3 timeout: no S1F14 response received");
    case WaitEnd::kCancelled: return base::Fail(kOperationCancelled);
    case WaitEnd::kReply: break;
  }
  return handleS1F14Response(*link, result.reply, key);
}

base::Status ActiveClient::SendLinktest() {
  if (!connected.load()) return base::Fail("not connected");
  auto link = currentLink();
  if (!link) return base::Fail("not connected");
  return linktestOn(*link);
}

// Takes the link as an argument so that the periodic task keeps testing the connection it was
// started for, even if a newer one has become current.
base::Status ActiveClient::linktestOn(Link& link) {
  const Reservation reserved = reserveSystemBytes();
  const std::string key = SystemBytesKey(reserved.systemBytes);
  Transaction tx{control::NewLinktestReq(reserved.systemBytes).ToBytes(), reserved, config->T6};
  logger->Info("SEND Linktest.Req", {LogField::String("SystemBytes", key)});
  WaitResult result = transact(link, tx, nullptr);
  switch (result.end) {
    case WaitEnd::kSendFailed: return base::Fail(result.error.Wrap("failed to send Linktest.Req"));
    case WaitEnd::kTimeout: return base::Fail("T6 timeout: no Linktest.Rsp received");
    case WaitEnd::kCancelled: return base::Fail(kOperationCancelled);
    case WaitEnd::kReply: break;
  }
  logger->Info("RECV Linktest.Rsp", {LogField::String("SystemBytes", key)});
  return base::Ok();
}

// With waitForResponse, returns the reply frame including its 10-byte header but without the
// length bytes. Otherwise it returns an empty vector as soon as the frame is written.
base::Result<Bytes> ActiveClient::SendMessage(std::uint8_t stream, std::uint8_t function,
                                              const secsdata::PlainValue& data, bool waitForResponse) {
  if (state.load() != static_cast<int>(HSMSClientState::Online)) return base::Fail("not in online state");
  auto link = currentLink();
  if (!link) return base::Fail("not in online state");
  // Only a transaction that waits for its reply holds its system bytes in the pending map.
  const Reservation reserved = waitForResponse ? reserveSystemBytes() : Reservation{newSystemBytes(), nullptr};
  const std::string key = SystemBytesKey(reserved.systemBytes);
  const std::uint16_t session = sessionID();
  auto frame = message::NewMessageWithSystemBytes(session, stream, function, data, reserved.systemBytes);
  if (!frame) {
    // A message that expects no reply has a null slot and no entry to remove.
    if (reserved.slot) releaseSystemBytes(reserved);
    return base::Fail(frame.error().Wrap(fmt::format("failed to create message S{}F{}", stream, function)));
  }
  auto logSend = [&] {
    logger->Info(defined::GetTitle("SEND", stream, function),
                 {LogField::Uint("Stream", stream), LogField::Uint("Function", function),
                  LogField::Int("DeviceID", std::atomic_ref<std::int64_t>(config->DeviceID).load()),
                  LogField::String("SystemBytes", key)});
  };
  const std::string sendFailed = fmt::format("failed to send message S{}F{}", stream, function);
  if (!waitForResponse) {
    if (auto written = writeFrame(*link, *frame); !written) return base::Fail(written.error().Wrap(sendFailed));
    logSend();
    return Bytes();
  }
  Transaction tx{std::move(*frame), reserved, config->T3};
  WaitResult result = transact(*link, tx, logSend);
  switch (result.end) {
    case WaitEnd::kSendFailed: return base::Fail(result.error.Wrap(sendFailed));
    case WaitEnd::kTimeout: return base::Fail(fmt::format("T3 timeout: no response Recv for S{}F{}", stream, function));
    case WaitEnd::kCancelled: return base::Fail(kOperationCancelled);
    case WaitEnd::kReply: break;
  }
  // The expected function is worked out from the request: S1F3 logs stream 1 and function 4. The
  // cast keeps it to one byte, so 255 would give 0.
  logger->Info("Receive", {LogField::Uint("expectedStream", stream),
                           LogField::Uint("expectedFunction", static_cast<std::uint8_t>(function + 1))});
  return std::move(result.reply);
}

// The caller holds stateMutex, so the answer stays true until the state change that depends on it
// has been made.
bool ActiveClient::isCurrentLocked(const Link& link) const {
  return connected.load() && currentLink().get() == &link;
}

base::Status ActiveClient::handleSelectResponse(const Link& link, std::span<const std::uint8_t> frame) {
  if (frame.size() < message::kHeaderSize) return base::Fail("invalid Select.Response length");
  // Header byte 3 of a Select.rsp is the select status; zero means the session was accepted. Bytes
  // 6 to 9 hold the system bytes.
  const std::uint8_t status = frame[3];
  if (status != 0) {
    logger->Error("Select.Response", {LogField::Bool("selected", false),
                                      LogField::String("SystemBytes", SystemBytesKey(frame.subspan(6, 4)))});
    return base::Fail(fmt::format("select failed with status: {}", status));
  }
  {
    std::unique_lock lock(stateMutex);
    // The receiver may have lost the link between handing over the reply and now.
    if (!isCurrentLocked(link)) return base::Fail(kOperationCancelled);
    selected.store(true);
    state.store(static_cast<int>(HSMSClientState::Selected));
  }
  logger->Info("STATE", {LogField::String("before", "Unselected"), LogField::String("after", "Selected")});
  return base::Ok();
}

// Sets the state to Online before the body is read; takeS1F14 sets it back to Selected if the
// equipment refuses. It runs outside the locked block because it takes stateMutex itself on a
// refusal.
base::Status ActiveClient::handleS1F14Response(const Link& link, std::span<const std::uint8_t> frame,
                                               const std::string& key) {
  bool current = false;
  {
    std::unique_lock lock(stateMutex);
    // The receiver may have lost the link between handing over the reply and now: then the reply is
    // still logged and a refusal still reported, but the client does not go online.
    current = isCurrentLocked(link);
    if (current) state.store(static_cast<int>(HSMSClientState::Online));
  }
  auto taken = takeS1F14(frame, key);
  if (taken && !current) return base::Fail(kOperationCancelled);
  return taken;
}

// Expects a list whose first item is the binary COMMACK and whose second is a list with MDLN and
// SOFTREV. A body that is no list, or has fewer than two items, ends in success with nothing
// stored.
base::Status ActiveClient::takeS1F14(std::span<const std::uint8_t> frame, const std::string& key) {
  auto item = secsdata::ParseFromSECS2(message::MessageBody(frame));
  if (!item) return base::Fail(item.error().Wrap("failed to convert data"));
  const auto* body = secsdata::As<secsdata::ListData>(*item);
  if (!body || body->Value.size() < 2) return base::Ok();
  const auto* inner = secsdata::As<secsdata::ListData>(body->Value[1]);
  if (!inner) {
    logger->Error("S1F14", {LogField::String("error", "list2 not found")});
    return base::Ok();
  }
  const auto* commackItem = secsdata::As<secsdata::BinaryData>(body->Value[0]);
  if (!commackItem || commackItem->Value.empty()) {
    logger->Error("S1F14", {LogField::String("error", "commack not found")});
    return base::Ok();
  }
  const int commack = commackItem->Value[0];
  // Items can be absent or null, and either case gives an empty text, so the log line below can be
  // written for a short list too.
  const std::string mdln = inner->Value.size() > 0 && inner->Value[0] ? inner->Value[0]->String() : std::string();
  const std::string softrev = inner->Value.size() > 1 && inner->Value[1] ? inner->Value[1]->String() : std::string();
  logger->Info(defined::GetTitle("RECV", 1, 14),
               {LogField::String("Stream", "1"), LogField::String("Function", "14"), LogField::String("SystemBytes", key),
                LogField::Int("COMMACK", commack), LogField::String("MDLN", mdln), LogField::String("SOFTREV", softrev)});
  if (commack != 0) {
    logger->Error("S1F14", {LogField::String("error", "commack not 0")});
    // The equipment refused: the session is selected, not online.
    {
      std::unique_lock lock(stateMutex);
      // A disconnect may have come in between. The state is lowered only if it is still Online, so
      // NotConnected is not overwritten with Selected.
      if (state.load() == static_cast<int>(HSMSClientState::Online) && selected.load()) {
        state.store(static_cast<int>(HSMSClientState::Selected));
      }
    }
    return base::Fail(fmt::format("establish communications refused: COMMACK={}", commack));
  }
  if (inner->Value.size() < 2) {
    logger->Error("S1F14", {LogField::String("error", "mdln or softrev not found")});
    return base::Ok();
  }
  SVLog svLog(*logger);
  // Reached only with COMMACK 0 and both items present, so a refusal does not change the stored
  // MDLN and SOFTREV.
  defined::SVModel.Set(svLog, "MDLN", secsdata::PlainValue(mdln));
  defined::SVModel.Set(svLog, "SOFTREV", secsdata::PlainValue(softrev));
  return base::Ok();
}

// ---------------------------------------------------------------------------------------------
// Receiver

void ActiveClient::messageReceiver(Link* link) {
  base::SetThreadName("hsms-host-recv");
  // An exception that left a thread's body would end the process. Caught here, it is logged and
  // costs only the connection.
  try {
    receiveLoop(*link);
  } catch (...) {
    logger->Error("Panic in message receiver", {LogField::String("panic", base::CurrentExceptionText())});
  }
  // A receiver that stops on its own takes the connection down, so that the session sees the loss.
  if (!link->ctx.Done()) disconnectLink(link);
}

void ActiveClient::receiveLoop(Link& link) {
  const std::string readPrefix = "read " + link.description + ": ";
  while (!link.ctx.Done()) {
    const auto outcome = link.reader.Next(std::chrono::steady_clock::now() + options_.readIdle, options_.readIdle);
    // A disconnect wakes the reader by shutting the socket down, which would look like the peer
    // closing it. Testing the scope first keeps an ordinary disconnect out of the error log.
    if (link.ctx.Done()) return;
    switch (outcome.status) {
      case FrameReader::Status::kMessage:
        processMessage(link, outcome.message);
        break;
      // No frame within the idle time does not count as a loss, so reading goes on. A time-out in
      // the middle of a frame is kBodyTimeout and ends the loop.
      case FrameReader::Status::kTimeout:
        logger->Warn("Read timeout - connection may be idle, continuing...");
        break;
      case FrameReader::Status::kEmpty:
      case FrameReader::Status::kTooLong:
        // Nothing after an impossible length can be trusted to start a frame: the link is given up.
        logger->Error("Invalid message length", {LogField::Uint("length", outcome.length)});
        return;
      case FrameReader::Status::kEof:
        logger->Error("[ERROR] EOF");
        return;
      case FrameReader::Status::kTruncated:
        // A length of zero means that the stream broke before a frame length was known; otherwise
        // it broke inside the message, and the log says so.
        if (outcome.length == 0) {
          logger->Error("[ERROR] unexpected EOF");
        } else {
          logger->Error("Failed to read message data", {LogField::String("error", "unexpected EOF")});
        }
        return;
      case FrameReader::Status::kBodyTimeout:
        logger->Error("Failed to read message data", {LogField::String("error", readPrefix + "i/o timeout")});
        return;
      case FrameReader::Status::kError: {
        const std::string cause = readPrefix + "read: " + std::strerror(outcome.error);
        if (outcome.length == 0) {
          logger->Error("[ERROR] " + cause);
        } else {
          logger->Error("Failed to read message data", {LogField::String("error", cause)});
        }
        return;
      }
    }
  }
}

// The reply goes into the slot and its entry leaves the map under one lock, so that a waiter whose
// time ran out meanwhile either finds its entry (and the frame counts as late) or finds the reply.
// The frame is copied outside the lock.
bool ActiveClient::handOverReply(const std::string& key, std::span<const std::uint8_t> frame) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(messagesMutex);
    if (auto it = pendingMessages.find(key); it != pendingMessages.end()) slot = it->second;
  }
  if (!slot) return false;
  Bytes reply(frame.begin(), frame.end());
  std::lock_guard lock(messagesMutex);
  auto it = pendingMessages.find(key);
  // The mutex was free during the copy, so the waiter may have timed out and removed its entry, or
  // another transaction may have entered the same bytes. In both cases the frame is not this
  // slot's reply.
  if (it == pendingMessages.end() || it->second != slot) return false;
  // The slot is empty here because its entry leaves the map with the first reply. If a disconnect
  // has closed it, the reply is dropped and the waiter reports the cancellation.
  slot->TrySend(std::move(reply));
  pendingMessages.erase(it);
  return true;
}

// Sorts one received frame, which begins at the 10-byte header. A frame whose system bytes match a
// waiting transaction goes to that waiter; a data message is decoded and queued; a control message
// is answered or logged.
void ActiveClient::processMessage(Link& link, std::span<const std::uint8_t> frame) {
  if (frame.size() < message::kHeaderSize) {
    logger->Error("Message too short", {LogField::Uint("length", frame.size())});
    return;
  }
  const auto systemBytesView = frame.subspan(6, 4);
  const std::string key = SystemBytesKey(systemBytesView);
  if (handOverReply(key, frame)) return;

  const std::uint8_t sType = frame[5];
  if (sType == 0) {
    auto item = secsdata::ParseFromSECS2(message::MessageBody(frame));
    if (!item) {
      logger->Error("Failed to convert data", {LogField::Error(item.error())});
      return;
    }
    Message entry;
    // The top bit of this byte is the flag that asks for a reply and is not part of the stream
    // number: 0x81 gives stream 1.
    entry.Stream = static_cast<std::uint16_t>(frame[2] & 0x7F);
    entry.Function = frame[3];
    entry.Data = std::move(*item);
    std::copy(systemBytesView.begin(), systemBytesView.end(), entry.SystemBytes.begin());
    logger->Info(defined::GetTitle("RECV", entry.Stream, entry.Function),
                 {LogField::String("Data", secsdata::ConvertToSMLStringCompact(entry.Data)),
                  LogField::Uint("Stream", entry.Stream), LogField::Uint("Function", entry.Function),
                  LogField::String("SystemBytes", key)});
    queueMessage(std::move(entry));
    return;
  }
  logger->Info(fmt::format("RECV {}", ControlName(sType)), {LogField::String("SystemBytes", key)});
  // Session type 5 is the one control message answered from here; the others are logged.
  if (sType == 5) {
    handleLinktestRequest(link, frame);
  } else {
    handleControlMessage(frame);
  }
}

void ActiveClient::queueMessage(Message entry) {
  // The receiver never waits for room: the oldest message makes way.
  while (!Recviver.TrySend(entry)) {
    // Without this test the loop would not end on a closed queue, since sending to it keeps
    // failing.
    if (Recviver.IsClosed()) return;
    // A consumer may have emptied the queue since the failed send. Then nothing is dropped, and
    // the loop simply tries the send again.
    if (auto dropped = Recviver.TryReceive()) {
      logger->Warn("Receive queue full, dropping the oldest message",
                   {LogField::Uint("Stream", dropped->Stream), LogField::Uint("Function", dropped->Function),
                    LogField::String("SystemBytes", SystemBytesKey(dropped->SystemBytes))});
    }
  }
}

void ActiveClient::handleLinktestRequest(Link& link, std::span<const std::uint8_t> frame) {
  const auto request = control::NewControlMessage(frame.first(message::kHeaderSize), false);
  auto reply = control::NewLinktestRsp(request);
  if (!reply) {
    logger->Error("Failed to create Linktest.Rsp", {LogField::Error(reply.error())});
    return;
  }
  // Runs on the receiver thread and shares the write lock with the senders, so no further frame is
  // read until this reply has gone out or failed.
  if (auto written = writeFrame(link, reply->ToBytes()); !written) {
    logger->Error("Failed to send Linktest.Rsp", {LogField::Error(written.error())});
    return;
  }
  logger->Info("SEND Linktest.Rsp", {LogField::String("SystemBytes", SystemBytesKey(reply->SystemBytes()))});
}

void ActiveClient::handleControlMessage(std::span<const std::uint8_t> frame) {
  logger->Info("Recv unsolicited control message", {LogField::Uint("sType", frame[5])});
}

// ---------------------------------------------------------------------------------------------
// Periodic Linktest

void ActiveClient::startPeriodicLinktest(const std::shared_ptr<Link>& link) {
  std::lock_guard lock(linktestMutex);
  // Keeps a second task from being started while one is marked as running; stopPeriodicLinktest
  // clears the mark for the next connection.
  if (linktestActive) return;
  linktestActive = true;
  logger->Info("Starting periodic Linktest.Req", {LogField::Duration("interval", kLinktestInterval)});
  // Derived from the link's scope, so the task ends with the connection and can also be stopped by
  // itself.
  linktestStop_ = link->ctx.WithCancel();
  Link* raw = link.get();
  // The task keeps its own copy of the stop scope, because linktestStop_ is replaced when the next
  // connection starts its task.
  startTask(link, [this, raw, stop = linktestStop_] { periodicLinktestTask(raw, stop); });
}

// Signals the task but does not join it: disconnectLocked calls this with stateMutex held, and the
// thread is collected later by reapTasks.
void ActiveClient::stopPeriodicLinktest() {
  std::lock_guard lock(linktestMutex);
  linktestStop_.Cancel();
  linktestActive = false;
  logger->Info("Stopped periodic Linktest.Req");
}

void ActiveClient::periodicLinktestTask(Link* link, base::Context stop) {
  base::SetThreadName("hsms-host-lt");
  base::Guard([&] {
    for (;;) {
      // A new timer starts after each test has ended, so the interval runs from the end of one
      // test to the start of the next, and tests of one task do not overlap.
      base::Timer timer(kLinktestInterval, clock_);
      if (!timer.Fired().Receive(stop).Ok()) return;
      {
        std::lock_guard lock(linktestMutex);
        // The timer may fire in the same moment as the stop, so both marks are checked again
        // before a frame is sent.
        if (!linktestActive || stop.Done()) return;
      }
      if (!connected.load()) return;
      // A failed test is logged and the loop goes on; taking the connection down is left to the
      // receiver.
      if (auto sent = linktestOn(*link); !sent) {
        logger->Error("Failed to send periodic Linktest.Req", {LogField::Error(sent.error())});
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Tasks

void ActiveClient::startTask(std::shared_ptr<Link> link, std::function<void()> body) {
  std::lock_guard lock(tasksMutex_);
  // Room first: a task that is running but could not be entered would be joined on the spot, by a
  // caller that holds the locks it waits for.
  tasks_.reserve(tasks_.size() + 1);
  std::jthread task(std::move(body));
  tasks_.push_back(Task{std::move(link), std::move(task)});
}

// With all set, takes every task, as the destructor needs; otherwise only those whose connection
// scope has ended, since joining a task of a live connection would block. Entries are moved out
// under the lock and joined after it is released, so a slow join does not hold up startTask.
void ActiveClient::reapTasks(bool all) {
  std::vector<Task> ended;
  {
    std::lock_guard lock(tasksMutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (all || it->link->ctx.Done()) {
        ended.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Task& task : ended) {
    if (!task.thread.joinable()) continue;
    // A thread cannot join itself, so when this runs on one of the client's own tasks, that thread
    // is detached.
    if (task.thread.get_id() == std::this_thread::get_id()) {
      task.thread.detach();
    } else {
      task.thread.join();
    }
  }
}

}  // namespace vorn::hsms
