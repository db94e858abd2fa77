/*
 * Builds, answers and edits the ten-byte headers of HSMS control messages. The constructors fill a
 * local header array and hand it to Message, which keeps its own copy; responses take their bytes
 * from the request through Reply, and both ways of making a reject share Reject. Select and
 * linktest requests are marked as expecting a reply, responses and rejects are not. The
 * constructors cut or zero-fill system bytes of another length than four, while SetHeader and
 * SetSystemBytes refuse input of the wrong size.
 */
#include "helper/hsms/message/control/message.hpp"

#include <algorithm>

#include "helper/hsms/defined/errors.hpp"
#include "helper/hsms/defined/message_types.hpp"
#include "helper/hsms/message/frame.hpp"

namespace vorn::control {
namespace {

using Header = std::array<std::uint8_t, 10>;

// Copies as many bytes of `from` as `to` holds; missing bytes stay as they are.
void CopyInto(std::span<std::uint8_t> to, std::span<const std::uint8_t> from) {
  std::copy_n(from.begin(), std::min(to.size(), from.size()), to.begin());
}

Message Make(const Header& h, bool replyExpected) { return Message(h, replyExpected); }

// Echoes system bytes 6 to 9 so that the requester can match the answer to its open transaction.
// Byte 2 and the PType in byte 4 stay zero.
Header Reply(const defined::HSMSMessage& request, bool copySession, std::uint8_t status, std::uint8_t sType) {
  // The request's header is read with bounds, whatever implementation it comes from.
  Header req{};
  // A request header shorter than ten bytes leaves zeros in `req`, so the fixed offsets read below
  // are valid for it too.
  CopyInto(req, request.Header());
  Header h{};
  if (copySession) {
    h[0] = req[0];
    h[1] = req[1];
  } else {
    h[0] = h[1] = 0xFF;
  }
  h[3] = status;
  h[5] = sType;
  std::copy_n(req.begin() + 6, 4, h.begin() + 6);
  return h;
}

Header Reject(std::uint16_t sessionID, std::uint8_t pType, std::uint8_t sType, std::span<const std::uint8_t> systemBytes,
              std::uint8_t reasonCode) {
  Header h{};
  // The session ID is big-endian: 0x1234 becomes 12 34.
  h[0] = static_cast<std::uint8_t>(sessionID >> 8);
  h[1] = static_cast<std::uint8_t>(sessionID);
  h[2] = reasonCode == RejectPTypeNotSupported ? pType : sType;
  h[3] = reasonCode;
  h[5] = defined::RejectReqType;
  // The target span has four bytes left: longer input is cut, and 01 02 alone becomes 01 02 00 00.
  CopyInto(std::span<std::uint8_t>(h).subspan(6), systemBytes);
  return h;
}

}  // namespace

// Takes any PType and SType, unlike SetHeader, so a header with unsupported types can be held and
// then answered with NewRejectReq.
Message::Message(std::span<const std::uint8_t> bytes, bool expected) : replyExpected(expected) {
  CopyInto(header, bytes);
}

std::unique_ptr<defined::HSMSMessage> Message::Clone() const { return std::make_unique<Message>(*this); }

std::uint32_t Message::ID() const {
  // Each byte is widened before its shift, since a byte promoted to int could be shifted into the
  // sign bit. System bytes 00 00 01 02 give 258.
  return static_cast<std::uint32_t>(header[6]) << 24 | static_cast<std::uint32_t>(header[7]) << 16 |
         static_cast<std::uint32_t>(header[8]) << 8 | header[9];
}

std::uint16_t Message::SessionID() const { return static_cast<std::uint16_t>(header[0] << 8 | header[1]); }

base::Status Message::SetHeader(std::span<const std::uint8_t> bytes) {
  // The length check must come first because the next two read bytes 4 and 5. As nothing is copied
  // before all three pass, a failed call leaves the old header in place; replyExpected is not
  // touched in either case.
  if (bytes.size() != header.size()) return base::Fail(defined::ErrInvalidHeaderLength);
  if (bytes[4] != 0) return base::Fail(defined::ErrInvalidPType);
  if (bytes[5] < 1 || bytes[5] > 9) return base::Fail(defined::ErrInvalidControlMsgSType);
  std::copy(bytes.begin(), bytes.end(), header.begin());
  return base::Ok();
}

void Message::SetSessionID(std::uint16_t sessionID) {
  header[0] = static_cast<std::uint8_t>(sessionID >> 8);
  header[1] = static_cast<std::uint8_t>(sessionID);
}

base::Status Message::SetSystemBytes(std::span<const std::uint8_t> systemBytes) {
  if (systemBytes.size() != 4) return base::Fail(defined::ErrInvalidSystemBytes);
  std::copy(systemBytes.begin(), systemBytes.end(), header.begin() + 6);
  return base::Ok();
}

std::vector<std::uint8_t> Message::ToBytes() const {
  return message::EncodeFrame(header, {});
}

int Message::Type() const {
  const int sType = header[5];
  // An SType missing from the map gives UndefiniedMsgType rather than its raw number. The response
  // constructors rely on this result to recognise their request.
  return defined::HsmsMsgTypeMap.contains(sType) ? sType : defined::UndefiniedMsgType;
}

Message Message::NewRejectReq(std::uint8_t reasonCode) const {
  return Make(Reject(SessionID(), header[4], header[5], SystemBytes(), reasonCode), false);
}

Message NewControlMessage(std::span<const std::uint8_t> header, bool replyExpected) {
  return Message(header, replyExpected);
}

Message NewSelectReq(std::uint16_t sessionID, std::span<const std::uint8_t> systemBytes) {
  Header h{};
  h[0] = static_cast<std::uint8_t>(sessionID >> 8);
  h[1] = static_cast<std::uint8_t>(sessionID);
  h[5] = defined::SelectReqType;
  CopyInto(std::span<std::uint8_t>(h).subspan(6), systemBytes);
  return Make(h, true);
}

base::Result<Message> NewSelectRsp(const defined::HSMSMessage& selectReq, std::uint8_t selectStatus) {
  // The type is tested before Reply runs, so a wrong message yields an error and no header. The
  // status goes into byte 3 as given, without a range check.
  if (selectReq.Type() != defined::SelectReqType) return base::Fail("expected select.req message");
  return Make(Reply(selectReq, true, selectStatus, defined::SelectRspType), false);
}

base::Result<Message> NewDeselectRsp(const defined::HSMSMessage& deselectReq, std::uint8_t deselectStatus) {
  if (deselectReq.Type() != defined::DeselectReqType) return base::Fail("expected deselect.req message");
  return Make(Reply(deselectReq, true, deselectStatus, defined::DeselectRspType), false);
}

Message NewLinktestReq(std::span<const std::uint8_t> systemBytes) {
  Header h{};
  h[0] = h[1] = 0xFF;
  h[5] = defined::LinkTestReqType;
  CopyInto(std::span<std::uint8_t>(h).subspan(6), systemBytes);
  return Make(h, true);
}

base::Result<Message> NewLinktestRsp(const defined::HSMSMessage& linktestReq) {
  if (linktestReq.Type() != defined::LinkTestReqType) return base::Fail("expected linktest.req message");
  // The session is set to FFFF whatever the request carried, and the status byte is zero.
  return Make(Reply(linktestReq, false, 0, defined::LinkTestRspType), false);
}

Message NewRejectReqRaw(std::uint16_t sessionID, std::uint8_t pType, std::uint8_t sType,
                        std::span<const std::uint8_t> systemBytes, std::uint8_t reasonCode) {
  return Make(Reject(sessionID, pType, sType, systemBytes, reasonCode), false);
}

}  // namespace vorn::control
