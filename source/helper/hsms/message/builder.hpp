#pragma once
// The builder of HSMS data messages: header fields and an encoded body, built into a complete frame
// (`Build`) or into a header/body pair (`BuildHsmsMessage`).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "helper/hsms/message/definition.hpp"
#include "helper/hsms/message/frame.hpp"

namespace vorn::message {

// A built message: the 10-byte header and a copy of the body, without the length field.
struct HsmsMessage {
  HeaderBytes Header{};
  std::vector<std::uint8_t> Data;

  const std::vector<std::uint8_t>& GetData() const { return Data; }
  // A view of header bytes 6-9.
  std::span<const std::uint8_t, 4> GetSystemBytes() const {
    return std::span<const std::uint8_t, 4>(Header.data() + 6, 4);
  }
};

class HsmsMessageBuilder {
 public:
  HsmsMessageBuilder& WithSessionID(std::uint16_t sessionID);
  // Stream, function and wait bit of the definition.
  HsmsMessageBuilder& WithMessage(const MessageDefinition& def);
  HsmsMessageBuilder& WithStreamFunction(std::uint8_t stream, std::uint8_t function, bool waitBit);
  // Takes the bytes only when there are exactly 4; otherwise the builder keeps the ones it has.
  HsmsMessageBuilder& WithSystemBytes(std::span<const std::uint8_t> systemBytes);
  HsmsMessageBuilder& WithData(std::span<const std::uint8_t> data);
  HsmsMessageBuilder& WithData(std::vector<std::uint8_t>&& data);

  // The complete frame: length, header, body.
  std::vector<std::uint8_t> Build() const;
  HsmsMessage BuildHsmsMessage() const;

 private:
  friend HsmsMessageBuilder NewMessageBuilder();
  HeaderBytes header() const;

  std::uint16_t sessionID = 0;
  std::uint8_t stream = 0;
  std::uint8_t function = 0;
  bool waitBit = false;
  std::uint8_t pType = 0;
  std::uint8_t sType = 0;
  std::array<std::uint8_t, 4> systemBytes{};
  std::vector<std::uint8_t> data;
};

// A builder with every field zero or empty except the system bytes, freshly drawn from the
// process-wide counter.
HsmsMessageBuilder NewMessageBuilder();

// The next system bytes of the process-wide counter.
std::array<std::uint8_t, 4> generateSystemBytes();

}  // namespace vorn::message
