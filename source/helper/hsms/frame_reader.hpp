#pragma once
// Cutting a link's byte stream into HSMS messages: a 4-byte big-endian length, then that many bytes
// (header and body). Reads go through one 8192-byte buffer; a message that does not fit is collected in
// a buffer of its own before it is handed on. Bytes of a length that arrived only in part are kept for
// the next call, so a time-out between them loses nothing.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::hsms {

// What one read of a byte source gave.
struct SourceRead {
  enum Kind : std::uint8_t { kData, kEof, kTimeout, kError };
  Kind kind = kEof;
  std::size_t count = 0;  // bytes read (kData)
  int error = 0;          // errno (kError)
};

class ByteSource {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~ByteSource() = default;
  // Reads between 1 and into.size() bytes, waiting at most until `deadline` (none: without limit).
  virtual SourceRead Read(std::span<std::uint8_t> into, std::optional<time_point> deadline) = 0;
};

// A connected socket as a byte source. Reads block in the kernel with the socket's receive time-out
// set to the time left (it is changed only when the time left differs from it by more than a
// twentieth), so a read that finds no data costs one call.
class SocketSource final : public ByteSource {
 public:
  explicit SocketSource(int fd) : fd_(fd) {}
  SourceRead Read(std::span<std::uint8_t> into, std::optional<time_point> deadline) override;

 private:
  int fd_;
  // The receive time-out set on the socket; zero: none (wait without limit).
  std::chrono::microseconds timeout_{0};
};

class FrameReader {
 public:
  using time_point = ByteSource::time_point;
  using duration = std::chrono::steady_clock::duration;
  static constexpr std::size_t kBufferSize = 8192;

  enum class Status : std::uint8_t {
    kMessage,      // a whole message (header and body, without the length field)
    kEmpty,        // a frame whose length field is 0
    kTimeout,      // no (complete) length by the deadline; call again to go on waiting
    kEof,          // the stream ended between frames
    kTruncated,    // the stream ended inside a frame
    kTooLong,      // the length field exceeds the bound; the stream cannot be read on
    kBodyTimeout,  // the rest of a frame did not arrive in time; the stream cannot be read on
    kError,        // a read failed (errno in `error`)
  };

  struct Outcome {
    Status status = Status::kEof;
    // kMessage: valid until the next call.
    std::span<const std::uint8_t> message;
    // The length field (kMessage, kTooLong; kTruncated, kBodyTimeout and kError once it was
    // complete, 0 while it was not, which tells a failure inside a frame from one between frames).
    std::uint32_t length = 0;
    int error = 0;
  };

  // `maxLength` bounds the length field.
  FrameReader(ByteSource& source, std::uint32_t maxLength) : source_(source), maxLength_(maxLength) {}
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The next frame. Waiting for the length field ends at `lengthDeadline`; once the length is complete,
  // each wait for more bytes of the frame is limited to `bodyGap`.
  Outcome Next(std::optional<time_point> lengthDeadline, duration bodyGap);

  // Bytes received but not yet handed on.
  std::size_t Buffered() const { return end_ - begin_; }
  // True when the next call returns without reading (a whole frame, or a length that ends the
  // stream, is already buffered).
  bool FrameBuffered() const;

 private:
  // Reads more bytes into the buffer's free end; false with `outcome` set when no byte came.
  bool Fill(std::optional<time_point> deadline, Outcome& outcome, bool insideFrame);

  ByteSource& source_;
  std::uint32_t maxLength_;
  std::array<std::uint8_t, kBufferSize> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::vector<std::uint8_t> large_;
};

}  // namespace vorn::hsms
