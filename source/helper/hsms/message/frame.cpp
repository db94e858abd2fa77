/*
 * Converts HSMS headers and lengths between values and bytes by shifting, so results don't depend
 * on the machine's byte order. Parse and MessageBody take a message without its length field and
 * split it at kHeaderSize; EncodeFrame joins the parts again behind the bytes from EncodeLength.
 * MessageBody alone returns a view into the caller's buffer, which must outlive it.
 */
#include "helper/hsms/message/frame.hpp"

#include <algorithm>

namespace vorn::message {

std::optional<FrameHeader> FrameHeader::Parse(std::span<const std::uint8_t> message) {
  if (message.size() < kHeaderSize) return std::nullopt;
  FrameHeader h;
  h.SessionID = static_cast<std::uint16_t>(message[0] << 8 | message[1]);
  // Byte 0x81 gives WaitBit true and Stream 1.
  h.WaitBit = (message[2] & 0x80) != 0;
  h.Stream = message[2] & 0x7F;
  h.Function = message[3];
  h.PType = message[4];
  h.SType = message[5];
  std::copy_n(message.begin() + 6, 4, h.SystemBytes.begin());
  return h;
}

HeaderBytes FrameHeader::Encode() const {
  HeaderBytes b{};
  b[0] = static_cast<std::uint8_t>(SessionID >> 8);
  b[1] = static_cast<std::uint8_t>(SessionID);
  // Stream must stay below 128: 0x81 without WaitBit would be read back as stream 1 with the wait
  // bit set.
  b[2] = static_cast<std::uint8_t>(Stream | (WaitBit ? 0x80 : 0));
  b[3] = Function;
  b[4] = PType;
  b[5] = SType;
  std::copy(SystemBytes.begin(), SystemBytes.end(), b.begin() + 6);
  return b;
}

std::uint32_t FrameHeader::SystemBytesValue() const {
  // Each byte is widened before its shift, since a plain byte becomes a signed int and 0x80 << 24
  // doesn't fit one.
  return static_cast<std::uint32_t>(SystemBytes[0]) << 24 | static_cast<std::uint32_t>(SystemBytes[1]) << 16 |
         static_cast<std::uint32_t>(SystemBytes[2]) << 8 | SystemBytes[3];
}

std::array<std::uint8_t, kLengthFieldSize> EncodeLength(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

std::uint32_t DecodeLength(std::span<const std::uint8_t, kLengthFieldSize> field) {
  return static_cast<std::uint32_t>(field[0]) << 24 | static_cast<std::uint32_t>(field[1]) << 16 |
         static_cast<std::uint32_t>(field[2]) << 8 | field[3];
}

std::span<const std::uint8_t> MessageBody(std::span<const std::uint8_t> message) {
  if (message.size() <= kHeaderSize) return {};
  return message.subspan(kHeaderSize);
}

std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t, kHeaderSize> header,
                                      std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> frame;
  frame.reserve(kLengthFieldSize + kHeaderSize + body.size());
  // The length leaves out its own four bytes: a 5-byte body gives 15 in a 19-byte frame.
  auto length = EncodeLength(static_cast<std::uint32_t>(kHeaderSize + body.size()));
  frame.insert(frame.end(), length.begin(), length.end());
  frame.insert(frame.end(), header.begin(), header.end());
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

}  // namespace vorn::message
