/*
 * Carries whole messages over one connected local socket, one kernel record per message, and turns
 * errno values into the pipe's own error kinds. A socket comes from Connect or wraps a descriptor
 * the caller already has; RaiseBuffers then sets how large a record may get, and MaxMessage reads
 * the granted limit back. Both Send forms end in SendResult, while timed sends and receives wait
 * in WaitReady against a fixed deadline. Receive fills a mapping that it makes once and keeps
 * until Close, and a move hands over descriptor and mapping together.
 */
#include "platform/pipe/pipe_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/pipe/pipe_errors.hpp"

namespace vorn::pipe {
namespace {

// What the kernel keeps of a socket's send buffer for its own bookkeeping of one record.
constexpr std::size_t kRecordOverhead = 32;
// Of the receive area, the part whose pages stay with the process after a large message.
constexpr std::size_t kResidentArea = 256 * 1024;

base::Error SystemError(int err) { return base::Error(std::strerror(err)); }

// Bounds how long a blocking connect or send may wait. Zero removes the bound, which is how
// Connect undoes it afterwards. 1500 ms becomes tv_sec 1 and tv_usec 500000.
base::Status SetTimeout(int fd, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return base::Fail(SystemError(errno));
  return base::Ok();
}

// The forced option may pass the system-wide limit but needs a privilege; the plain one is
// silently capped at that limit. Success therefore does not mean the full size was granted.
base::Status RaiseOne(int fd, int forced, int plain) {
  const int size = kPipeBufferBytes;
  if (::setsockopt(fd, SOL_SOCKET, forced, &size, sizeof size) == 0) return base::Ok();
  if (::setsockopt(fd, SOL_SOCKET, plain, &size, sizeof size) == 0) return base::Ok();
  return base::Fail(SystemError(errno));
}

}  // namespace

PipeSocket::~PipeSocket() { Close(); }

PipeSocket& PipeSocket::operator=(PipeSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    area_ = std::exchange(other.area_, nullptr);
  }
  return *this;
}

// Both members are reset, so a second call, or the destructor after it, does nothing. The receive
// area is unmapped here, so no Receive may still be running.
void PipeSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (area_ != nullptr) ::munmap(area_, kReceiveArea);
  area_ = nullptr;
}

// Keeps fd_ open, so its number cannot be reused for another file while a different thread is
// still blocked on it.
void PipeSocket::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

base::Result<PipeSocket> PipeSocket::Connect(const std::string& path, std::chrono::milliseconds wait) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) {
    return base::Fail(fmt::format("invalid socket path \"{}\"", path.substr(0, path.find('\0'))));
  }
  // The address was zeroed and the path is strictly shorter than sun_path, so a terminating NUL
  // always follows the copied bytes.
  std::memcpy(addr.sun_path, path.data(), path.size());

  PipeSocket sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!sock.Valid()) return base::Fail(SystemError(errno));
  const bool waiting = wait.count() > 0;
  if (waiting) {
    if (auto st = SetTimeout(sock.fd_, wait); !st) return base::Fail(st.error());
  } else if (::fcntl(sock.fd_, F_SETFL, ::fcntl(sock.fd_, F_GETFL) | O_NONBLOCK) != 0) {
    return base::Fail(SystemError(errno));
  }
  int rc;
  do {
    rc = ::connect(sock.fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    // A full listen queue gives EAGAIN both at once on a non-blocking socket and when the send
    // timeout runs out, so one test covers both kinds of wait.
    if (err == EAGAIN) return base::Fail(ErrPipeBusy);
    if (err == ECONNREFUSED || err == ENOENT) return base::Fail(base::Error(std::strerror(err), ErrNoListener));
    return base::Fail(SystemError(err));
  }
  // The timeout or the non-blocking flag was meant for the connect alone; left in place it would
  // make later plain sends and receives fail with EAGAIN instead of waiting.
  if (waiting) {
    if (auto st = SetTimeout(sock.fd_, std::chrono::milliseconds(0)); !st) return base::Fail(st.error());
  } else if (::fcntl(sock.fd_, F_SETFL, ::fcntl(sock.fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
    return base::Fail(SystemError(errno));
  }
  return sock;
}

base::Status PipeSocket::RaiseBuffers() {
  if (auto st = RaiseOne(fd_, SO_SNDBUFFORCE, SO_SNDBUF); !st) return st;
  return RaiseOne(fd_, SO_RCVBUFFORCE, SO_RCVBUF);
}

// Linux doubles the requested size and reports the doubled value. When the 8 MiB request is
// granted in full, this reads 16777216 and returns 16777184, which still fits the peer's receive
// area of 16777216 bytes.
std::size_t PipeSocket::MaxMessage() const {
  int size = 0;
  socklen_t len = sizeof size;
  if (::getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0 || size <= static_cast<int>(kRecordOverhead)) {
    return 0;
  }
  return static_cast<std::size_t>(size) - kRecordOverhead;
}

base::Result<PeerCredentials> PipeSocket::Peer() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return base::Fail(SystemError(errno));
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

base::Status PipeSocket::CheckPeer() const {
  auto peer = Peer();
  if (!peer) return base::Fail(peer.error());
  if (peer->uid == ::geteuid() || peer->uid == 0) return base::Ok();
  return base::Fail(base::Error(fmt::format("{} (uid {}, pid {})", ErrPeerRefused.text, peer->uid, peer->pid),
                                ErrPeerRefused));
}

base::Status PipeSocket::Send(std::span<const std::uint8_t> data) {
  ssize_t n;
  // A record is queued whole or not at all, so repeating an interrupted send cannot duplicate part
  // of it.
  do {
    n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return SendResult(n, data.size());
}

base::Status PipeSocket::Send(std::span<const std::uint8_t> data, std::chrono::milliseconds wait) {
  // Fixed once, so losing the freed room to another sender and trying again does not lengthen the
  // total wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    ssize_t n;
    do {
      n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // SendResult reads errno, so no other call may come between the send and it.
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return SendResult(n, data.size());
    if (auto ready = WaitReady(POLLOUT, deadline); !ready) return ready;
  }
}

// An expired deadline is clamped to a zero wait, so readiness is still looked at once. A hang-up
// or socket error also counts as ready; the send or receive that follows reports the cause.
base::Status PipeSocket::WaitReady(short events, std::chrono::steady_clock::time_point deadline) const {
  pollfd p{fd_, events, 0};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes an int count of milliseconds; longer waits go in steps of about 12 days.
    const int rc = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
    if (rc > 0) return base::Ok();
    if (rc == 0) {
      // With 20 days left (1728000000 ms) the first poll ends after 1073741824 ms and the loop
      // goes on; the next round has about 654258176 ms left, and its expiry is the real timeout.
      if (left.count() <= (1 << 30)) return base::Fail(ErrPipeTimeout);
      continue;  // one step of a longer wait has passed
    }
    if (errno != EINTR) return base::Fail(SystemError(errno));
  }
}

base::Status PipeSocket::SendResult(ssize_t n, std::size_t size) const {
  if (n >= 0) {
    if (static_cast<std::size_t>(n) == size) return base::Ok();
    return base::Fail(fmt::format("short write: {} of {} bytes", n, size));
  }
  const int err = errno;
  switch (err) {
    case EMSGSIZE:
      return base::Fail(base::Error(fmt::format("{}: {} bytes, the pipe takes at most {} bytes", ErrMessageTooLong.text,
                                                size, MaxMessage()),
                                    ErrMessageTooLong));
    // The socket's limit allowed the record but memory for it could not be had, so the text leaves
    // out the maximum that the case above names.
    case ENOBUFS:
    case ENOMEM:
      return base::Fail(base::Error(fmt::format("{}: {} bytes, the kernel has no buffer of that size",
                                                ErrMessageTooLong.text, size),
                                    ErrMessageTooLong));
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return base::Fail(base::Error(fmt::format("{} ({})", ErrPipeEnded.text, std::strerror(err)), ErrPipeEnded));
    default:
      return base::Fail(SystemError(err));
  }
}

base::Result<RecvResult> PipeSocket::Receive(Bytes& out, std::optional<std::chrono::milliseconds> timeout) {
  if (timeout) {
    if (auto ready = WaitReady(POLLIN, std::chrono::steady_clock::now() + *timeout); !ready) {
      return base::Fail(ready.error());
    }
  }
  if (area_ == nullptr) {
    void* area = ::mmap(nullptr, kReceiveArea, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return base::Fail(SystemError(errno));
    area_ = static_cast<std::uint8_t*>(area);
  }
  iovec iov{area_, kReceiveArea};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do {
    // With MSG_TRUNC the call returns the record's real length even when it did not fit, so the
    // error below can name it. The rest of such a record is discarded.
    n = ::recvmsg(fd_, &msg, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == ECONNRESET) {
      return base::Fail(base::Error(fmt::format("{} ({})", ErrPipeEnded.text, std::strerror(errno)), ErrPipeEnded));
    }
    return base::Fail(SystemError(errno));
  }
  const auto size = static_cast<std::size_t>(n);
  if ((msg.msg_flags & MSG_TRUNC) != 0) {
    out.clear();
    return base::Fail(base::Error(
        fmt::format("{}: {} bytes, more than this end reads ({} bytes)", ErrMessageTooLong.text, size, kReceiveArea),
        ErrMessageTooLong));
  }
  out.assign(area_, area_ + size);
  // Runs after the copy, because the dropped pages read as zeros from then on. A 1 MiB record
  // keeps the first 262144 bytes resident and gives back the other 786432.
  if (size > kResidentArea) {
    // Hand the pages of a large message back; the area keeps its address range.
    ::madvise(area_ + kResidentArea, size - kResidentArea, MADV_DONTNEED);
  }
  // A length of zero alone does not prove the end, since an empty record reads the same; the
  // hang-up state decides.
  if (size == 0 && PeerHungUp()) return RecvResult::kEnd;
  return RecvResult::kMessage;
}

// POLLHUP and POLLERR are reported without being asked for. A Shutdown of this end shows up here
// too, which is why a Receive woken by it returns kEnd.
bool PipeSocket::PeerHungUp() const {
  pollfd p{fd_, POLLRDHUP, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool PipeSocket::HasUnread() const {
  ssize_t n;
  do {
    // Peeking leaves the record queued, and MSG_TRUNC returns its real length despite the empty
    // buffer; without that flag every record would look zero-length.
    n = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  // Nothing but a zero-length read: a zero-length record, or the end of a peer that hung up.
  return n > 0 || !PeerHungUp();
}

}  // namespace vorn::pipe
