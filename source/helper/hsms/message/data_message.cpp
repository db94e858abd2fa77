/*
 * Turns a stream, a function and a body into the bytes of a complete data message. The two general
 * constructors look up the definition first, then obtain the body, either encoded from a plain
 * value or copied from raw bytes, and pass both to Frame, which runs the message builder.
 * CreateS1F2Response uses the S1F2 constant directly, so it needs no lookup and has no error to
 * return.
 */
#include "helper/hsms/message/data_message.hpp"

#include <fmt/format.h>

#include "helper/hsms/defined/bodies.hpp"
#include "helper/hsms/message/builder.hpp"
#include "helper/hsms/message/definition.hpp"
#include "helper/hsms/message/encoder.hpp"

namespace vorn::message {
namespace {

// Callers holding wider integers pass their low 8 bits to the table.
base::Result<MessageDefinition> Definition(int stream, int function) {
  auto def = FindMessageDefinition(static_cast<std::uint8_t>(stream), static_cast<std::uint8_t>(function));
  // The text shows the numbers as given, not as searched: stream 300 is looked up as 44 but
  // reported as S300.
  if (!def) return base::Fail(fmt::format("unknown message S{}F{}", stream, function));
  return *def;
}

std::vector<std::uint8_t> Frame(std::uint16_t sessionID, const MessageDefinition& def, std::vector<std::uint8_t> body,
                                std::span<const std::uint8_t> systemBytes) {
  // A fresh builder draws system bytes from the counter even when the caller's replace them.
  return NewMessageBuilder()
      .WithSessionID(sessionID)
      .WithMessage(def)
      .WithData(std::move(body))
      .WithSystemBytes(systemBytes)
      .Build();
}

}  // namespace

base::Result<std::vector<std::uint8_t>> NewMessageWithSystemBytes(std::uint16_t sessionID, int stream, int function,
                                                                  const secsdata::PlainValue& data,
                                                                  std::span<const std::uint8_t> systemBytes) {
  // With the lookup first, an unknown pair is reported even if the data could not be encoded
  // either, and no encoding work is wasted on it.
  auto def = Definition(stream, function);
  if (!def) return base::Fail(std::move(def.error()));
  // A value of no kind encodes successfully to zero bytes, which leaves the message without a
  // body.
  auto body = SerializeToSECS2(data);
  if (!body) return base::Fail(body.error().Wrap("failed to serialize data"));
  return Frame(sessionID, *def, std::move(*body), systemBytes);
}

base::Result<std::vector<std::uint8_t>> NewMessageWithSystemBytesRawData(std::uint16_t sessionID, int stream,
                                                                         int function,
                                                                         std::span<const std::uint8_t> rawData,
                                                                         std::span<const std::uint8_t> systemBytes) {
  auto def = Definition(stream, function);
  if (!def) return base::Fail(std::move(def.error()));
  // The caller's bytes are copied because Frame takes ownership of its body. They are not parsed,
  // so the caller must supply complete SECS-II data.
  return Frame(sessionID, *def, std::vector<std::uint8_t>(rawData.begin(), rawData.end()), systemBytes);
}

std::vector<std::uint8_t> CreateS1F2Response(std::uint16_t sessionID, std::span<const std::uint8_t> systemBytes) {
  return Frame(sessionID, S1F2, std::vector<std::uint8_t>(defined::EMPTY_LIST.begin(), defined::EMPTY_LIST.end()),
               systemBytes);
}

}  // namespace vorn::message
