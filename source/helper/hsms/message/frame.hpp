#pragma once
// The HSMS frame layout shared by every reader and writer: a 4-byte big-endian message length, then
// the message (a 10-byte header and the SECS-II body). Header offsets: 0-1 session ID, 2 wait bit (bit 7)
// and stream (bits 6-0), 3 function, 4 PType, 5 SType, 6-9 system bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::message {

inline constexpr std::size_t kLengthFieldSize = 4;
inline constexpr std::size_t kHeaderSize = 10;
// Upper bounds of the message length (header and body) a reader accepts: the equipment side takes a
// body of up to 16 MiB, the host side up to 1,048,576 bytes in all.
inline constexpr std::uint32_t kMaxEquipmentMessageLength = 16u * 1024u * 1024u + kHeaderSize;
inline constexpr std::uint32_t kMaxHostMessageLength = 1048576u;

// SType values of the header.
enum class MessageType : std::uint8_t {
  DataMessage = 0,
  SelectReq = 1,
  SelectRsp = 2,
  DeselectReq = 3,
  DeselectRsp = 4,
  LinkTestReq = 5,
  LinkTestRsp = 6,
  RejectReq = 7,
  SeparateReq = 9,
};

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

// The fields of a 10-byte header.
struct FrameHeader {
  std::uint16_t SessionID = 0;
  std::uint8_t Stream = 0;  // bits 6-0 of byte 2 (Encode writes a larger value as it is)
  bool WaitBit = false;     // bit 7 of byte 2
  std::uint8_t Function = 0;
  std::uint8_t PType = 0;
  std::uint8_t SType = 0;
  std::array<std::uint8_t, 4> SystemBytes{};

  // The header of a message (header and body, without the length field); nullopt when shorter than 10.
  static std::optional<FrameHeader> Parse(std::span<const std::uint8_t> message);
  HeaderBytes Encode() const;
  // The system bytes as one big-endian number.
  std::uint32_t SystemBytesValue() const;
};

std::array<std::uint8_t, kLengthFieldSize> EncodeLength(std::uint32_t length);
std::uint32_t DecodeLength(std::span<const std::uint8_t, kLengthFieldSize> field);

// The body of a message (the bytes after the header; empty when there are none).
std::span<const std::uint8_t> MessageBody(std::span<const std::uint8_t> message);

// A complete frame: the length 10 + body length, the header, then a copy of the body.
std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t, kHeaderSize> header,
                                      std::span<const std::uint8_t> body);

}  // namespace vorn::message
