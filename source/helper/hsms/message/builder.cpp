/*
 * Chained setters gather header fields and a body, which the const build methods encode without
 * using them up, so one builder can build repeatedly and repeats its system bytes until they are
 * replaced.
 */
#include "helper/hsms/message/builder.hpp"

#include <algorithm>
#include <utility>

#include "helper/hsms/message/id/system_bytes.hpp"

namespace vorn::message {

HsmsMessageBuilder& HsmsMessageBuilder::WithSessionID(std::uint16_t id) {
  sessionID = id;
  return *this;
}

HsmsMessageBuilder& HsmsMessageBuilder::WithMessage(const MessageDefinition& def) {
  stream = def.Stream;
  function = def.Function;
  waitBit = def.WaitBit;
  return *this;
}

HsmsMessageBuilder& HsmsMessageBuilder::WithStreamFunction(std::uint8_t s, std::uint8_t f, bool w) {
  stream = s;
  function = f;
  waitBit = w;
  return *this;
}

HsmsMessageBuilder& HsmsMessageBuilder::WithSystemBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == systemBytes.size()) std::copy(bytes.begin(), bytes.end(), systemBytes.begin());
  return *this;
}

// Copies the body, so the caller's buffer need not outlive the call.
HsmsMessageBuilder& HsmsMessageBuilder::WithData(std::span<const std::uint8_t> body) {
  data.assign(body.begin(), body.end());
  return *this;
}

HsmsMessageBuilder& HsmsMessageBuilder::WithData(std::vector<std::uint8_t>&& body) {
  data = std::move(body);
  return *this;
}

// No setter touches pType or sType, so both stay 0 in every header built here.
HeaderBytes HsmsMessageBuilder::header() const {
  return FrameHeader{sessionID, stream, waitBit, function, pType, sType, systemBytes}.Encode();
}

// A 5-byte body gives 4 + 10 + 5 = 19 bytes, with 15 in the length field.
std::vector<std::uint8_t> HsmsMessageBuilder::Build() const { return EncodeFrame(header(), data); }

HsmsMessage HsmsMessageBuilder::BuildHsmsMessage() const { return HsmsMessage{header(), data}; }

// A builder constructed directly would keep system bytes 0, 0, 0, 0.
HsmsMessageBuilder NewMessageBuilder() {
  HsmsMessageBuilder b;
  b.systemBytes = generateSystemBytes();
  return b;
}

std::array<std::uint8_t, 4> generateSystemBytes() { return id::GenerateMsgSystemBytes(); }

}  // namespace vorn::message
