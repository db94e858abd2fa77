// libFuzzer target of the equipment side's frame reader: the input is a byte stream handed to the
// reader in pieces (their sizes and the time-outs between them drawn from the first input bytes). Every
// message handed on must be exactly as long as its length field said and within the bound, and the
// reader must never hand on more bytes than came in.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "helper/hsms/frame_reader.hpp"
#include "helper/hsms/message/frame.hpp"

namespace {

using vorn::hsms::ByteSource;
using vorn::hsms::FrameReader;
using vorn::hsms::SourceRead;

class PieceSource final : public ByteSource {
 public:
  PieceSource(const std::uint8_t* data, std::size_t size, std::uint32_t seed)
      : data_(data), size_(size), state_(seed | 1u) {}

  SourceRead Read(std::span<std::uint8_t> into, std::optional<time_point>) override {
    if (at_ == size_) return {SourceRead::kEof, 0, 0};
    const std::uint32_t r = Next();
    if (r % 11 == 0) return {SourceRead::kTimeout, 0, 0};
    std::size_t n = 1 + r % 700;
    n = std::min({n, into.size(), size_ - at_});
    std::memcpy(into.data(), data_ + at_, n);
    at_ += n;
    return {SourceRead::kData, n, 0};
  }
  std::size_t consumed() const { return at_; }

 private:
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint32_t state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t seed = (std::uint32_t(data[0]) << 8) | data[1];
  // A small bound in some runs, the real one in others.
  const std::uint32_t bound = (seed & 1) ? 64u : vorn::message::kMaxEquipmentMessageLength;
  PieceSource source(data + 2, size - 2, seed);
  FrameReader reader(source, bound);
  std::size_t handed = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    const auto o = reader.Next(std::nullopt, std::chrono::seconds(1));
    if (o.status == FrameReader::Status::kMessage) {
      if (o.message.size() != o.length || o.length > bound || o.length == 0) std::abort();
      handed += 4 + o.message.size();
      if (handed > source.consumed()) std::abort();
      (void)vorn::message::FrameHeader::Parse(o.message);
      continue;
    }
    if (o.status == FrameReader::Status::kEmpty) {
      handed += 4;
      continue;
    }
    if (o.status == FrameReader::Status::kTimeout) continue;
    break;
  }
  return 0;
}
