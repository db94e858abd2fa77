#pragma once
// One connected end of a local pipe socket (AF_UNIX SOCK_SEQPACKET): whole messages in, whole
// messages out. The buffers are raised so a message of several MiB fits in one record (the limit is
// what the kernel grants, MaxMessage); a larger message fails with ErrMessageTooLong before anything
// is sent. Sends never raise SIGPIPE.
//
// Reading: one receive call takes one whole record into a receive area of the socket (address space
// of kReceiveArea bytes, given pages only as records fill it), then the record is copied out. No
// record that the kernel can carry is larger than the area. A zero-length record and the end of the
// stream both read as an empty message; the end is told apart by the result (RecvResult::kEnd) when
// the other end has hung up. One thread receives on a socket at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/error.hpp"

namespace vorn::pipe {

using Bytes = std::vector<std::uint8_t>;

// The buffer size asked of the kernel for each direction (it may grant less).
inline constexpr int kPipeBufferBytes = 8 << 20;
// The largest record a socket receives (a larger one fails with ErrMessageTooLong).
inline constexpr std::size_t kReceiveArea = std::size_t{16} << 20;

enum class RecvResult : std::uint8_t {
  kMessage,  // one record (possibly empty)
  kEnd,      // the other end hung up (or this end was shut down) and nothing is left to read
};

// The credentials of the other end, as the kernel recorded them when it connected or listened.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

class PipeSocket {
 public:
  PipeSocket() = default;
  explicit PipeSocket(int fd) : fd_(fd) {}
  ~PipeSocket();
  PipeSocket(PipeSocket&& other) noexcept : fd_(other.fd_), area_(other.area_) {
    other.fd_ = -1;
    other.area_ = nullptr;
  }
  PipeSocket& operator=(PipeSocket&& other) noexcept;
  PipeSocket(const PipeSocket&) = delete;
  PipeSocket& operator=(const PipeSocket&) = delete;

  // Connects to the socket file. With `wait` zero a listener whose queue is full gives ErrPipeBusy at
  // once; otherwise the call waits up to `wait` for room and gives ErrPipeBusy when none came. A
  // missing socket file or one without a listener gives ErrNoListener; that and every other failed
  // system call carry the system's text ("No such file or directory", "Connection refused", ...),
  // ErrPipeBusy its own.
  static base::Result<PipeSocket> Connect(const std::string& path, std::chrono::milliseconds wait);

  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // Raises both socket buffers towards kPipeBufferBytes (forced when the process may).
  base::Status RaiseBuffers();
  // The largest message this end can send in one record.
  std::size_t MaxMessage() const;

  base::Result<PeerCredentials> Peer() const;
  // Ok when the other end runs as this process's user or as the super-user; else ErrPeerRefused
  // with the peer's user id in the text.
  base::Status CheckPeer() const;

  // Sends the bytes as one record. Too long: ErrMessageTooLong ("message too long: N bytes, ...").
  base::Status Send(std::span<const std::uint8_t> data);
  // The same, waiting at most `wait` for room in the socket (zero: not at all); ErrPipeTimeout when
  // none came, and nothing was sent.
  base::Status Send(std::span<const std::uint8_t> data, std::chrono::milliseconds wait);
  // Receives one whole record into `out` (resized to its length). `timeout` bounds the wait for its
  // arrival (ErrPipeTimeout); none waits as long as it takes.
  base::Result<RecvResult> Receive(Bytes& out, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // True when the other end has hung up (checked without waiting).
  bool PeerHungUp() const;
  // True when a record waits to be received (checked without waiting); the end of the stream of a
  // hung-up peer is none.
  bool HasUnread() const;
  // Ends both directions without releasing the descriptor: a Receive blocked on another thread
  // returns kEnd. Safe to call from any thread while the owner uses the socket.
  void Shutdown();
  void Close();
  // Gives up the descriptor without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  // The status of a send that returned `n` for a record of `size` bytes (errno holds the cause).
  base::Status SendResult(ssize_t n, std::size_t size) const;
  // Waits until the socket is ready for `events` (POLLIN, POLLOUT); ErrPipeTimeout at the deadline.
  base::Status WaitReady(short events, std::chrono::steady_clock::time_point deadline) const;

  int fd_ = -1;
  std::uint8_t* area_ = nullptr;  // the receive area, made on the first Receive
};

}  // namespace vorn::pipe
