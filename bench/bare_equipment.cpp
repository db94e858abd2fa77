// vorn-bare-equipment: the least an equipment can do, for the comparison with outside hosts. It
// listens on a free loopback port, prints "listening on 127.0.0.1:PORT", and for one host at a time
// answers Select.req, Linktest.req and S1F1 with fixed frames (S1F2 <L [0]>), every reply to the
// requests of one read in one send; Separate.req ends the link. No decoding, logging or state.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "socket_io.hpp"

namespace {

using vorn::bench::BigEndian32;
using vorn::bench::SendAll;

// Appends the reply to the frame at `f` (4 length bytes, then the header); false for Separate.req.
bool Reply(const std::uint8_t* f, std::vector<std::uint8_t>& out) {
  const std::uint8_t sType = f[9];
  if (sType == 9) return false;
  if (sType == 1 || sType == 5) {  // Select.rsp accepted, Linktest.rsp
    std::uint8_t r[14];
    std::memcpy(r, f, 14);
    if (sType == 1) r[6] = r[7] = 0;
    r[9] = static_cast<std::uint8_t>(sType + 1);
    out.insert(out.end(), r, r + 14);
  } else if (sType == 0 && (f[6] & 0x7F) == 1 && f[7] == 1) {
    std::uint8_t r[16] = {0, 0, 0, 12, f[4], f[5], 1, 2, 0, 0, f[10], f[11], f[12], f[13], 0x01, 0x00};
    out.insert(out.end(), r, r + 16);
  }
  return true;
}

void Serve(int fd) {
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    in.insert(in.end(), chunk, chunk + n);
    std::size_t at = 0;
    out.clear();
    while (in.size() - at >= 4) {
      const std::uint32_t length = BigEndian32(in.data() + at);
      if (in.size() - at - 4 < length) break;
      if (length < 10 || !Reply(in.data() + at, out)) return;
      at += 4 + length;
    }
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
    if (!out.empty() && !SendAll(fd, out.data(), out.size())) return;
  }
}

}  // namespace

int main() {
  int port = 0;
  const int listener = vorn::bench::ListenLoopback(&port);
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Serve(fd);
    ::close(fd);
  }
}
