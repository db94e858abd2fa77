#pragma once
// The interface of an HSMS message as the engine handles control messages: a 10-byte header (0-1
// session ID, 2 stream byte, 3 function byte, 4 PType, 5 SType, 6-9 system bytes) and no body.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "helper/hsms/secsdata/item.hpp"

namespace vorn::defined {

class HSMSMessage {
 public:
  virtual ~HSMSMessage() = default;

  // A copy with a header of its own.
  virtual std::unique_ptr<HSMSMessage> Clone() const = 0;
  virtual void Free() = 0;
  // Header byte 3.
  virtual std::uint8_t FunctionCode() const = 0;
  // The header itself, not a copy.
  virtual std::span<std::uint8_t> Header() = 0;
  virtual std::span<const std::uint8_t> Header() const = 0;
  // Header bytes 6-9 as one big-endian number.
  virtual std::uint32_t ID() const = 0;
  // The body item; a message without a body has none (a null item).
  virtual secsdata::SecsItem Item() const = 0;
  // Header bytes 0-1, big-endian.
  virtual std::uint16_t SessionID() const = 0;
  // ErrInvalidHeaderLength, ErrInvalidPType or ErrInvalidControlMsgSType; the message is unchanged then.
  virtual base::Status SetHeader(std::span<const std::uint8_t> header) = 0;
  virtual void SetSessionID(std::uint16_t sessionID) = 0;
  // ErrInvalidSystemBytes unless exactly 4 bytes.
  virtual base::Status SetSystemBytes(std::span<const std::uint8_t> systemBytes) = 0;
  // Header byte 2, the whole byte.
  virtual std::uint8_t StreamCode() const = 0;
  // A view of header bytes 6-9 sharing the header's storage.
  virtual std::span<std::uint8_t> SystemBytes() = 0;
  virtual std::span<const std::uint8_t> SystemBytes() const = 0;
  // The frame: the length field and the header.
  virtual std::vector<std::uint8_t> ToBytes() const = 0;
  // The SType when HsmsMsgTypeMap knows it, else UndefiniedMsgType (-1).
  virtual int Type() const = 0;
  virtual bool WaitBit() const = 0;
};

}  // namespace vorn::defined
