#pragma once
// The socket work of the host side: dialling the equipment with an optional time limit, the text of a
// connection's two ends, and writing a byte span whole (which the equipment side's writer shares).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace vorn::hsms {

struct DialOutcome {
  int fd = -1;           // the connected socket (blocking, TCP_NODELAY), or -1
  bool timeout = false;  // the failure was a time-out
  base::Error error;     // "dial tcp <address>: ..."
};

// The error of a port given as a number outside the TCP range, a sign allowed ("dial tcp <address>:
// address N: invalid port"), which the resolver would take modulo 65536; nothing for any other port text.
std::optional<base::Error> PortOutOfRange(std::string_view port, std::string_view address);

// Connects to host:port (an empty host is 127.0.0.1); `limit` zero or less sets no time limit of its
// own. The end of `scope` ends the dial with "dial tcp <address>: operation cancelled". `address`
// names the target in the error texts.
DialOutcome Dial(const std::string& host, const std::string& port, const std::string& address,
                 std::chrono::nanoseconds limit, const base::Context& scope = base::Context());

// "tcp <local>-><remote>" of a connected socket.
std::string SocketDescription(int fd);

// Writes all bytes (without SIGPIPE); 0 or the errno of the failure. With a positive `stall`, a socket
// that takes no byte for that long (a peer that has stopped reading) fails the write with EAGAIN.
int SendAll(int fd, std::span<const std::uint8_t> bytes, std::chrono::steady_clock::duration stall = {});

}  // namespace vorn::hsms
