#include "platform/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::platform {

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor left non-blocking by whoever handed it over (a terminal or pipe shared with
        // the parent) has no room yet: wait for some, as a blocking write would.
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
        continue;
      }
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

CopyOutcome CopyAll(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CopyOutcome{errno, true};
    }
    if (n == 0) return CopyOutcome{};
    if (const int err = WriteAll(to, std::string_view(buffer, static_cast<std::size_t>(n))); err != 0) return CopyOutcome{err, false};
  }
}

}  // namespace vorn::platform
