/*
 * Runs one socket link: it gathers and sends frames, tracks the link's state and sends Linktests
 * from SELECTED until DISCONNECTED. New wires the state manager and the HSMS state machine to the
 * connection, then Attach supplies the socket with its reader and writer. State changes arrive in
 * onStateChange on the manager's queue task, which arms or stops the Linktest task. Close cancels
 * the context and shuts the socket down, but the descriptor stays open until the destructor has
 * ended the tasks.
 */
#include "helper/hsms/connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/recovery.hpp"
#include "base/text.hpp"
#include "helper/hsms/active_dial.hpp"
#include "helper/hsms/message/control/message.hpp"
#include "helper/hsms/storage/predefined.hpp"

namespace vorn::hsms {
namespace {

constexpr std::string_view kClosedText = "use of closed network connection";

// "host:port" of a socket address ("[host]:port" for IPv6).
std::string AddressText(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    // The port is in network byte order: without ntohs, 5000 (0x1388) would read as 34835 (0x8813)
    // on a little-endian machine.
    return std::string(host) + ":" + std::to_string(ntohs(in.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6.sin6_port));
  }
  return {};
}

// Text of the remote end when `peer` is true, else of the local end; empty when the socket call
// fails or the address is neither IPv4 nor IPv6.
std::string PeerText(int fd, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                     : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return r == 0 ? AddressText(address) : std::string();
}

}  // namespace

// ---- writer ---------------------------------------------------------------------------------------

bool FrameWriter::Attached() const { return fd_.load() >= 0; }

void FrameWriter::Attach(int fd, std::string description, duration stall) {
  std::lock_guard lock(mu_);
  description_ = std::move(description);
  stall_ = stall;
  buffer_.reserve(kBufferSize);
  // Stored last, because Attached reads it without the lock: once it is 0 or more, the description
  // and the stall limit are in place.
  fd_.store(fd);
}

void FrameWriter::MarkClosed() { closed_.store(true); }

// A stall takes precedence over a close, and a close over the errno text, so a write cut off by
// our own Close reads as a closed connection and not as a broken pipe.
base::Error FrameWriter::WriteError(int err, bool stalled) const {
  const std::string cause = stalled   ? std::string("i/o timeout")
                            : closed_ ? std::string(kClosedText)
                                      : std::string("write: ") + std::strerror(err);
  return base::Error("write " + description_ + ": " + cause);
}

base::Status FrameWriter::SendAll(std::span<const std::uint8_t> bytes) {
  const int fd = fd_.load();
  if (fd < 0) return base::Fail("connection not available");
  if (closed_.load()) return base::Fail(WriteError(EPIPE, false));
  const int err = hsms::SendAll(fd, bytes, stall_);
  if (err == 0) return base::Ok();
  const bool stalled = err == EAGAIN && !closed_.load();
  // A host that takes nothing for the stall limit has stopped reading. The link is given up (the frame
  // may be out in part): the shutdown wakes the reader, which ends the connection, and every writer
  // waiting for the lock then fails at once. The cause stays the stall, also when the reader has
  // closed the link by the time the error is made.
  if (stalled) ::shutdown(fd, SHUT_RDWR);
  return base::Fail(WriteError(err, stalled));
}

// Ok may mean only that the frame is buffered; Flush sends it. Older bytes go out first when the
// frame would not fit beside them, which keeps the order. A frame of kBufferSize or more skips the
// buffer, which is empty by then.
base::Status FrameWriter::Lock::Write(std::span<const std::uint8_t> frame) {
  auto& buffer = writer_.buffer_;
  if (buffer.size() + frame.size() > kBufferSize && !buffer.empty()) {
    auto sent = writer_.SendAll(buffer);
    // Emptied on failure too: some of the bytes may already be out, and sending them again would
    // break the frame boundaries for the receiver.
    buffer.clear();
    if (!sent) return sent;
  }
  if (frame.size() >= kBufferSize) return writer_.SendAll(frame);
  buffer.insert(buffer.end(), frame.begin(), frame.end());
  return base::Ok();
}

// During a hold this reports success and leaves the bytes for Release. Write still sends when the
// buffer would overflow, so a hold delays frames but does not let the buffer grow past
// kBufferSize.
base::Status FrameWriter::Lock::Flush() {
  auto& buffer = writer_.buffer_;
  if (buffer.empty() || writer_.held_) return base::Ok();
  auto sent = writer_.SendAll(buffer);
  buffer.clear();
  return sent;
}

void FrameWriter::Hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

base::Status FrameWriter::Release() {
  Lock out(*this);
  // Cleared before the flush, which would otherwise return without sending.
  held_ = false;
  return out.Flush();
}

// ---- connection -----------------------------------------------------------------------------------

Connection::Connection(std::uint16_t deviceID, std::shared_ptr<const EngineLogger> logger, PipeHandlerFunc handler)
    : PipeHandler(std::move(handler)), logger(std::move(logger)), deviceID_(deviceID) {}

std::shared_ptr<Connection> New(std::uint16_t deviceID, std::shared_ptr<const EngineLogger> logger,
                                PipeHandlerFunc handler) {
  auto conn = std::make_shared<Connection>(deviceID, std::move(logger), std::move(handler));
  // Set before the manager is made, since the manager derives its own context from it: cancelling
  // this one in Close also ends the queue task.
  conn->ctx = base::Context().WithCancel();
  // The handler gets a plain pointer, because a shared one would make the connection own itself
  // through its manager and never be destroyed. The destructor therefore resets the manager while
  // the other members still exist.
  Connection* self = conn.get();
  conn->stateMgr = NewConnStateMgr(conn->ctx, ConnectionRecord{deviceID},
                                   [self](ConnectionRecord, ConnState previous, ConnState next) {
                                     self->onStateChange(previous, next);
                                   });
  conn->hsmsStateMachine = NewStateMachine(self, conn->logger);
  return conn;
}

Connection::~Connection() {
  Close();
  // The tasks end before the members they use go away. The Linktest task reads the state machine,
  // so it ends first; after Close no state change starts it again.
  {
    std::lock_guard lock(linktestMu_);
    linktestEnded_ = true;
  }
  linktestCv_.notify_all();
  if (linktestThread_.joinable()) linktestThread_.join();
  stateMgr.reset();
  if (hsmsStateMachine) hsmsStateMachine->Close();
  hsmsStateMachine.reset();
  // Closed only here, after the Linktest task and the state manager are gone, so neither can use a
  // descriptor number that the system has given to another socket.
  if (netConn >= 0) ::close(netConn);
}

// Takes over the descriptor, which the destructor closes. Both addresses are read now, because
// getpeername fails once the peer is disconnected, and later write errors still need the text.
void Connection::Attach(int fd, std::uint32_t maxLength, duration writeStall) {
  netConn = fd;
  remoteAddress_ = PeerText(fd, true);
  localAddress_ = PeerText(fd, false);
  source_ = std::make_unique<SocketSource>(fd);
  r = std::make_unique<FrameReader>(*source_, maxLength);
  w.Attach(fd, "tcp " + localAddress_ + "->" + remoteAddress_, writeStall);
}

void Connection::Close() {
  // The first call does the work and later ones return at once. Setting the flag before
  // stopLinktest matters: startLinktest checks it under linktestMu_, so the timer cannot be armed
  // again afterwards.
  if (closed_.exchange(true)) return;
  ctx.Cancel();
  stopLinktest();
  if (hsmsStateMachine) hsmsStateMachine->Close();
  // Shutting down (not closing) wakes a reader or writer waiting on the socket without freeing its
  // descriptor for reuse while they still hold it; the descriptor is closed with the connection.
  if (netConn >= 0) ::shutdown(netConn, SHUT_RDWR);
  w.MarkClosed();
}

bool Connection::IsClosed() const { return closed_.load(); }

// Starts collecting small frames so that they leave together at Uncork. A second call, or one
// before Attach, changes nothing.
void Connection::Cork() {
  if (corked_ || netConn < 0) return;
  w.Hold();
  corked_ = true;
}

void Connection::Uncork() {
  if (corked_) {
    corked_ = false;
    if (auto sent = w.Release(); !sent && logger) logger->Error("[ERROR] " + sent.error().Text());
  }
  // Runs even when nothing was corked, and after the collected frames were handed to the socket.
  EngineLogger::ReleaseHeldLines();
}

State Connection::GetHSMSState() const { return hsmsStateMachine ? hsmsStateMachine->GetCurrentState() : DISABLED; }

std::string_view Connection::GetHSMSStateString() const {
  return hsmsStateMachine ? String(hsmsStateMachine->GetCurrentState()) : std::string_view("UNKNOWN");
}

// Called with the manager's lock held, so it must not request a synchronous transition or wait for
// a state. Other states leave the timer alone: going from SELECTED to ONLINE keeps the Linktests
// running.
void Connection::onStateChange(ConnState previous, ConnState next) {
  if (logger) logger->Info("[STATE] " + std::string(previous.String()) + "->" + std::string(next.String()));
  if (next == ConnState::DISCONNECTED) {
    stopLinktest();
  } else if (next == ConnState::SELECTED) {
    startLinktest();
  }
}

// ---- periodic Linktest ----------------------------------------------------------------------------

void Connection::SetLinktestInterval(std::optional<duration> interval) {
  // The task is not woken, so a wait under way keeps its old due time and the new interval counts
  // from the next one. An empty value returns to LINKTESTINTERVAL.
  std::lock_guard lock(linktestMu_);
  linktestIntervalOverride_ = interval;
}

bool Connection::LinktestActive() const {
  std::lock_guard lock(linktestMu_);
  return linktestActive;
}

// Called with linktestMu_ held, which guards the override. The stored setting is read at each
// call, so a changed value applies from the next due time.
Connection::duration Connection::linktestInterval() const {
  if (linktestIntervalOverride_) return *linktestIntervalOverride_;
  return std::chrono::seconds(storage::GetU2Value("LINKTESTINTERVAL"));
}

void Connection::startLinktest() {
  std::lock_guard lock(linktestMu_);
  if (linktestEnded_ || closed_.load()) return;
  linktestActive = true;
  ++linktestGeneration_;
  // The first Linktest comes one full interval after the start, not at once.
  linktestDue_ = std::chrono::steady_clock::now() + linktestInterval();
  // The thread is made at the first start and reused by later ones; between them it sleeps on the
  // condition variable.
  if (!linktestThread_.joinable()) {
    linktestThread_ = std::thread([this] {
      base::SetThreadName("hsms-linktest");
      base::Guard([this] { linktestTask(); });
    });
  }
  linktestCv_.notify_all();
}

void Connection::stopLinktest() {
  {
    std::lock_guard lock(linktestMu_);
    linktestActive = false;
    // Tells a send under way that its schedule is out of date, even if a new start follows before
    // it finishes.
    ++linktestGeneration_;
  }
  linktestCv_.notify_all();
}

// Each wait is followed by a fresh check of all conditions, so early wake-ups do no harm. With an
// interval of 60 s, a start at 0 s and a send lasting from 60 s to 61 s, the next Linktest is due
// at 121 s. A restart at 60.5 s changes the generation, and its own due time of 120.5 s stands.
void Connection::linktestTask() {
  std::unique_lock lock(linktestMu_);
  while (!linktestEnded_) {
    if (!linktestActive) {
      linktestCv_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < linktestDue_) {
      linktestCv_.wait_until(lock, linktestDue_);
      continue;
    }
    const std::uint64_t generation = linktestGeneration_;
    // Released for the send: sendPeriodicLinktest locks this mutex itself, and a slow write would
    // otherwise hold up stopLinktest and the state change that calls it.
    lock.unlock();
    sendPeriodicLinktest();
    lock.lock();
    // A stop or a new start meanwhile decides the next time itself.
    if (linktestActive && generation == linktestGeneration_) {
      linktestDue_ = std::chrono::steady_clock::now() + linktestInterval();
    }
  }
}

void Connection::sendPeriodicLinktest() {
  {
    std::lock_guard lock(linktestMu_);
    // Checked again because a stop can slip in after the task released the lock.
    if (!linktestActive) return;
  }
  if (!w.Attached() || netConn < 0) return;
  sendLinktestRequest();
}

void Connection::sendLinktestRequest() {
  if (!logger) return;
  if (!w.Attached() || netConn < 0) {
    logger->Warn("Cannot send Linktest.Request: connection not available");
    return;
  }
  // A request skipped here is not made up for; the task tries again one interval later.
  const State hsmsState = GetHSMSState();
  if (hsmsState == WAIT_CRA || hsmsState == WAIT_DELAY) {
    logger->Warn("Skipping Linktest.Request during HSMS state transition",
                 {LogField::String("hsmsState", String(hsmsState)),
                  LogField::String("reason", "Avoid interference with Select.Request/Response handling")});
    return;
  }
  const auto systemBytes = NewSystemBytes();
  const std::vector<std::uint8_t> frame = control::NewLinktestReq(systemBytes).ToBytes();
  const std::string hex = base::HexUpper(systemBytes);
  logger->Info("[SEND] Linktest.req, SystemBytes=\"" + hex + "\"");
  // Held over both Write and Flush, so no other frame gets in between. While the link is corked,
  // Flush leaves the request in the buffer until Uncork.
  auto out = w.Acquire();
  if (auto written = out.Write(frame); !written) {
    logger->Error("Failed to send Linktest.Request",
                  {LogField::Error(written.error()), LogField::String("SystemBytes", hex)});
    return;
  }
  if (auto flushed = out.Flush(); !flushed) {
    logger->Error("Failed to flush Linktest.Request",
                  {LogField::Error(flushed.error()), LogField::String("SystemBytes", hex)});
  }
}

std::array<std::uint8_t, 4> NewSystemBytes() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Keeps the low 32 bits of the nanosecond count, returned high byte first: a count of 4294967298
  // (2^32 + 2) gives 00 00 00 02.
  const auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ns));
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

}  // namespace vorn::hsms
