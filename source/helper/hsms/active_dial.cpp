/*
 * Opens TCP connections that give up at a deadline or when a scope ends, and writes byte spans
 * whole. Dial rejects a finished scope or a bad port, resolves the host, then tries the resolved
 * addresses in turn with a non-blocking connect and a poll. While an address is being tried,
 * DialWake holds its descriptor so that a cancel from another thread can wake that poll. A
 * connected socket goes back to the caller in blocking mode, and SendAll asks for non-blocking
 * behaviour per call when it has a stall limit to keep.
 */
#include "helper/hsms/active_dial.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/duration_span.hpp"

namespace vorn::hsms {
namespace {

std::string EndpointText(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(a.sin6_port));
  }
  const auto& a = reinterpret_cast<const sockaddr_in&>(address);
  ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(a.sin_port));
}

// The socket a dial is connecting, shut down when the dial's scope ends: that ends a connect under
// way at once. The socket is entered and left under the lock, so the end of the scope never reaches
// a descriptor that was closed and given to someone else meanwhile.
class DialWake {
 public:
  explicit DialWake(const base::Context& scope) : scope_(scope) {
    id_ = scope_.OnCancel([this] {
      std::lock_guard lock(mutex_);
      if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    });
  }
  // The callback captures this, so it is taken off the scope before the mutex and descriptor it
  // uses are destroyed.
  ~DialWake() { scope_.RemoveOnCancel(id_); }
  DialWake(const DialWake&) = delete;
  DialWake& operator=(const DialWake&) = delete;

  void Enter(int fd) {
    std::lock_guard lock(mutex_);
    fd_ = fd;
  }
  void Close(int fd) {
    std::lock_guard lock(mutex_);
    fd_ = -1;
    ::close(fd);
  }
  // Forgets the descriptor without closing it: ownership passes to the dial's caller, and a later
  // end of the scope no longer touches the socket.
  void Leave() {
    std::lock_guard lock(mutex_);
    fd_ = -1;
  }

 private:
  const base::Context& scope_;
  std::mutex mutex_;
  int fd_ = -1;
  base::Context::CallbackId id_ = 0;
};

}  // namespace

std::string SocketDescription(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  // getsockname has overwritten length with the size of the local address, so the full buffer size
  // is set again for the second call.
  length = sizeof remote;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length);
  return "tcp " + EndpointText(local) + "->" + EndpointText(remote);
}

std::optional<base::Error> PortOutOfRange(std::string_view port, std::string_view address) {
  // The resolver reads a sign too: "+70000" would be port 4464, "-1" a failed lookup of the host.
  const bool negative = port.starts_with('-');
  std::string_view number = port;
  if (negative || port.starts_with('+')) number.remove_prefix(1);
  // Service names such as "http", and a sign with no digits after it, are left for the resolver to
  // judge.
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Leading zeros don't count: "00080" becomes "80". For "000" the search finds nothing, and the
  // min turns npos into the full length, leaving an empty view that stands for zero.
  const std::string_view digits = number.substr(std::min(number.find_first_not_of('0'), number.size()));
  // Two five-digit texts compare as their numbers do, so "65535" passes and "65536" doesn't, with
  // no conversion that could overflow. After a minus sign just zero passes.
  const bool inRange = negative ? digits.empty() : digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
  if (inRange) return std::nullopt;
  return base::Error(fmt::format("dial tcp {}: address {}: invalid port", address, port));
}

DialOutcome Dial(const std::string& host, const std::string& port, const std::string& address,
                 std::chrono::nanoseconds limit, const base::Context& scope) {
  DialOutcome out;
  const std::string prefix = "dial tcp " + address + ": ";
  if (scope.Done()) {
    out.error = base::Error(prefix + "operation cancelled");
    return out;
  }
  if (port.empty()) {
    out.error = base::Error(prefix + "missing port in address");
    return out;
  }
  if (auto bad = PortOutOfRange(port, address)) {
    out.error = *bad;
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string target = host.empty() ? std::string("127.0.0.1") : host;
  if (const int rc = ::getaddrinfo(target.c_str(), port.c_str(), &hints, &found); rc != 0) {
    out.error = base::Error(prefix + "lookup " + target + ": " + ::gai_strerror(rc));
    return out;
  }
  const bool limited = limit.count() > 0;
  // Taken after the lookup, whose time therefore isn't counted, and shared by all addresses: time
  // spent on the first one is missing for the second.
  const auto deadline = base::Later(std::chrono::steady_clock::now(), limit);
  int lastError = ECONNREFUSED;
  DialWake wake(scope);
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    // Entered before connect, so that a cancel arriving at any point of the attempt finds the
    // descriptor.
    wake.Enter(fd);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && err == EINPROGRESS) {
      for (;;) {
        // The end of the scope shuts the socket down, which wakes the wait below.
        if (scope.Done()) {
          err = ECANCELED;
          break;
        }
        int waitMs = -1;
        if (limited) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) {
            err = ETIMEDOUT;
            out.timeout = true;
            break;
          }
          // Keeps the value within poll's int. A longer limit is waited out in pieces of about 12
          // days, as a poll that returns 0 goes round the loop again.
          waitMs = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
        }
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
          err = errno;
          break;
        }
        if (ready == 0) continue;  // the deadline is checked at the top
        // Writable means that the connect has ended, not that it worked: SO_ERROR holds the
        // result, 0 for success.
        socklen_t length = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length);
        break;
      }
    }
    // A cancel outranks the connect's own result, because the shutdown may already have hit a
    // socket that reports success.
    if (scope.Done()) err = ECANCELED;
    if (err == 0) {
      wake.Leave();
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::freeaddrinfo(found);
      out.fd = fd;
      return out;
    }
    wake.Close(fd);
    lastError = err;
    if (err == ETIMEDOUT) out.timeout = true;
    // A refused or unreachable address moves on to the next one; a time-out or a cancel ends the
    // whole dial.
    if (out.timeout || err == ECANCELED) break;
  }
  ::freeaddrinfo(found);
  if (lastError == ECANCELED) {
    out.timeout = false;
    out.error = base::Error(prefix + "operation cancelled");
    return out;
  }
  out.error = base::Error(out.timeout ? prefix + "i/o timeout" : prefix + "connect: " + std::strerror(lastError));
  return out;
}

// A failure can come after part of the span has gone out, so the peer may hold a cut-off message
// and the stream can't be resumed with a fresh one.
int SendAll(int fd, std::span<const std::uint8_t> bytes, std::chrono::steady_clock::duration stall) {
  const bool bounded = stall > std::chrono::steady_clock::duration::zero();
  auto until = base::Later(std::chrono::steady_clock::now(), stall);
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0));
    if (n >= 0) {
      // send may take less than it was given: 600 of 1000 bytes leaves a span of 400 for the next
      // round.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      until = base::Later(std::chrono::steady_clock::now(), stall);
      continue;
    }
    if (errno == EINTR) continue;
    if (!bounded || (errno != EAGAIN && errno != EWOULDBLOCK)) return errno;
    // No room: wait for some until the stall limit, counted from the last byte the socket took.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The time left is rounded up, so 0.2 ms still polls for 1 ms instead of spinning with a zero
    // wait.
    if (left.count() <= 0) return EAGAIN;
    pollfd pfd{fd, POLLOUT, 0};
    // Room, an expired wait and EINTR all lead back to send, which gets one more try before the
    // limit is checked again.
    if (::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30))) < 0 && errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace vorn::hsms
