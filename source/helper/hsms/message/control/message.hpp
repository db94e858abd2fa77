#pragma once
// HSMS control messages (Select, Deselect, Linktest, Reject, Separate): a bare 10-byte header with a
// non-zero SType and no body, their constructors, the select status and the reject reason codes.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "helper/hsms/defined/hsms_message.hpp"

namespace vorn::control {

// Select status: byte 3 of Select.rsp and Deselect.rsp.
inline constexpr std::uint8_t SelectStatusSuccess = 0;
inline constexpr std::uint8_t SelectStatusActived = 1;
inline constexpr std::uint8_t SelectStatusNotReady = 2;
inline constexpr std::uint8_t SelectStatusAlreadyUsed = 3;
inline constexpr std::uint8_t SelectStatusEntityUnknown = 4;
inline constexpr std::uint8_t SelectStatusEntityAlreadyUsed = 5;
inline constexpr std::uint8_t SelectStatusEntitActived = 6;

// Reject reason: byte 3 of Reject.req.
inline constexpr std::uint8_t RejectSTypeNotSupported = 1;
inline constexpr std::uint8_t RejectPTypeNotSupported = 2;
inline constexpr std::uint8_t RejectTransactionNotOpen = 3;
inline constexpr std::uint8_t RejectNotSelected = 4;

class Message final : public defined::HSMSMessage {
 public:
  Message() = default;
  Message(std::span<const std::uint8_t> header, bool replyExpected);

  std::unique_ptr<defined::HSMSMessage> Clone() const override;
  void Free() override {}
  std::uint8_t FunctionCode() const override { return header[3]; }
  std::span<std::uint8_t> Header() override { return header; }
  std::span<const std::uint8_t> Header() const override { return header; }
  std::uint32_t ID() const override;
  secsdata::SecsItem Item() const override { return nullptr; }
  std::uint16_t SessionID() const override;
  base::Status SetHeader(std::span<const std::uint8_t> bytes) override;
  void SetSessionID(std::uint16_t sessionID) override;
  base::Status SetSystemBytes(std::span<const std::uint8_t> systemBytes) override;
  std::uint8_t StreamCode() const override { return header[2]; }
  std::span<std::uint8_t> SystemBytes() override { return std::span<std::uint8_t>(header).subspan(6, 4); }
  std::span<const std::uint8_t> SystemBytes() const override {
    return std::span<const std::uint8_t>(header).subspan(6, 4);
  }
  std::vector<std::uint8_t> ToBytes() const override;
  int Type() const override;
  bool WaitBit() const override { return replyExpected; }

  // A Reject.req for this message: byte 2 its PType when the reason is RejectPTypeNotSupported, else
  // its SType.
  Message NewRejectReq(std::uint8_t reasonCode) const;

 private:
  std::array<std::uint8_t, 10> header{};
  bool replyExpected = false;
};

// A message holding a copy of the given header bytes (the first 10 bytes of a received frame; a
// shorter header is filled with zero bytes, longer input is cut at 10).
Message NewControlMessage(std::span<const std::uint8_t> header, bool replyExpected);

Message NewSelectReq(std::uint16_t sessionID, std::span<const std::uint8_t> systemBytes);
// "expected select.req message" unless the request's Type is Select.req.
base::Result<Message> NewSelectRsp(const defined::HSMSMessage& selectReq, std::uint8_t selectStatus);
// "expected deselect.req message" unless the request's Type is Deselect.req.
base::Result<Message> NewDeselectRsp(const defined::HSMSMessage& deselectReq, std::uint8_t deselectStatus);
// Session ID FFFF.
Message NewLinktestReq(std::span<const std::uint8_t> systemBytes);
// "expected linktest.req message" unless the request's Type is Linktest.req.
base::Result<Message> NewLinktestRsp(const defined::HSMSMessage& linktestReq);
Message NewRejectReqRaw(std::uint16_t sessionID, std::uint8_t pType, std::uint8_t sType,
                        std::span<const std::uint8_t> systemBytes, std::uint8_t reasonCode);

}  // namespace vorn::control
