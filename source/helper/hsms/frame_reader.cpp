#include "helper/hsms/frame_reader.hpp"

#include <sys/time.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "helper/hsms/message/frame.hpp"

namespace vorn::hsms {
namespace {

// Growth step of a message collected outside the buffer: room is added as bytes arrive, never all of
// an announced length at once.
constexpr std::size_t kLargeStep = 64 * 1024;

}  // namespace

SourceRead SocketSource::Read(std::span<std::uint8_t> into, std::optional<time_point> deadline) {
  for (;;) {
    std::chrono::microseconds wanted{0};
    if (deadline) {
      wanted = std::chrono::ceil<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
      if (wanted.count() <= 0) return {SourceRead::kTimeout, 0, 0};
    }
    // The time-out in place may end the wait a little early (by at most a twentieth of the time left;
    // the loop then waits out the rest) or up to a millisecond late.
    const bool keep = deadline ? (timeout_.count() > 0 && timeout_ <= wanted + std::chrono::milliseconds(1) &&
                                  (wanted - timeout_) * 20 <= wanted)
                               : timeout_.count() == 0;
    if (!keep) {
      timeval tv{};
      tv.tv_sec = static_cast<time_t>(wanted.count() / 1'000'000);
      tv.tv_usec = static_cast<suseconds_t>(wanted.count() % 1'000'000);
      if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return {SourceRead::kError, 0, errno};
      timeout_ = wanted;
    }
    const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
    if (n > 0) return {SourceRead::kData, static_cast<std::size_t>(n), 0};
    if (n == 0) return {SourceRead::kEof, 0, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Woken by the time-out: the deadline may still be a little ahead; the top of the loop decides.
      if (deadline && *deadline - std::chrono::steady_clock::now() > std::chrono::milliseconds(1)) continue;
      return {SourceRead::kTimeout, 0, 0};
    }
    return {SourceRead::kError, 0, errno};
  }
}

bool FrameReader::FrameBuffered() const {
  const std::size_t have = end_ - begin_;
  if (have < message::kLengthFieldSize) return false;
  const std::uint32_t length =
      message::DecodeLength(std::span<const std::uint8_t, message::kLengthFieldSize>(buffer_.data() + begin_, 4));
  return length > maxLength_ || have - message::kLengthFieldSize >= length;
}

bool FrameReader::Fill(std::optional<time_point> deadline, Outcome& outcome, bool insideFrame) {
  const SourceRead r = source_.Read(std::span<std::uint8_t>(buffer_.data() + end_, kBufferSize - end_), deadline);
  switch (r.kind) {
    case SourceRead::kData:
      end_ += r.count;
      return true;
    case SourceRead::kEof:
      outcome.status = insideFrame ? Status::kTruncated : Status::kEof;
      return false;
    case SourceRead::kTimeout:
      outcome.status = Status::kTimeout;
      return false;
    case SourceRead::kError:
      outcome.status = Status::kError;
      outcome.error = r.error;
      return false;
  }
  outcome.status = Status::kError;
  return false;
}

FrameReader::Outcome FrameReader::Next(std::optional<time_point> lengthDeadline, duration bodyGap) {
  Outcome out;
  // A message kept outside the buffer lives only until this call.
  if (large_.capacity() != 0) std::vector<std::uint8_t>().swap(large_);
  if (begin_ == end_) begin_ = end_ = 0;

  while (end_ - begin_ < message::kLengthFieldSize) {
    if (kBufferSize - begin_ < message::kLengthFieldSize) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (!Fill(lengthDeadline, out, end_ > begin_)) return out;
  }

  const std::uint32_t length =
      message::DecodeLength(std::span<const std::uint8_t, message::kLengthFieldSize>(buffer_.data() + begin_, 4));
  out.length = length;
  if (length == 0) {
    begin_ += message::kLengthFieldSize;
    out.status = Status::kEmpty;
    return out;
  }
  if (length > maxLength_) {
    out.status = Status::kTooLong;
    return out;
  }

  const std::size_t total = message::kLengthFieldSize + static_cast<std::size_t>(length);
  if (total <= kBufferSize) {
    if (begin_ + total > kBufferSize) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    while (end_ - begin_ < total) {
      if (!Fill(std::chrono::steady_clock::now() + bodyGap, out, true)) {
        if (out.status == Status::kTimeout) out.status = Status::kBodyTimeout;
        return out;
      }
    }
    out.status = Status::kMessage;
    out.message = std::span<const std::uint8_t>(buffer_.data() + begin_ + message::kLengthFieldSize, length);
    begin_ += total;
    return out;
  }

  // Larger than the buffer: what is buffered is the message's start (the buffer cannot hold the whole
  // frame, so nothing after it is there yet); the rest is read straight into the message's own room.
  std::size_t have = end_ - begin_ - message::kLengthFieldSize;
  large_.resize(std::min<std::size_t>(length, std::max(have, kLargeStep)));
  std::memcpy(large_.data(), buffer_.data() + begin_ + message::kLengthFieldSize, have);
  begin_ = end_ = 0;
  while (have < length) {
    if (have == large_.size()) large_.resize(std::min<std::size_t>(length, large_.size() * 2));
    const SourceRead r = source_.Read(std::span<std::uint8_t>(large_.data() + have, large_.size() - have),
                                      std::chrono::steady_clock::now() + bodyGap);
    if (r.kind == SourceRead::kData) {
      have += r.count;
      continue;
    }
    out.status = r.kind == SourceRead::kEof       ? Status::kTruncated
                 : r.kind == SourceRead::kTimeout ? Status::kBodyTimeout
                                                  : Status::kError;
    out.error = r.error;
    return out;
  }
  out.status = Status::kMessage;
  out.message = std::span<const std::uint8_t>(large_.data(), length);
  return out;
}

}  // namespace vorn::hsms
