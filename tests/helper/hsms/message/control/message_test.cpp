/*
 * Pins how control messages are laid out, answered, validated and copied. Requests come from raw
 * header bytes or from the request constructors, and are then passed to the response constructors,
 * which return a Result because the request may be of the wrong type. Responses take over the
 * request's system bytes, which lets the requester match them. The wait bit is kept beside the
 * header rather than read from it, so it has to be checked separately from the bytes.
 */
#include "helper/hsms/message/control/message.hpp"

#include <gtest/gtest.h>

#include "helper/hsms/defined/errors.hpp"
#include "helper/hsms/defined/message_types.hpp"

namespace vorn::control {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a copy, so a header saved before a call can be compared after it; Header() itself gives
// access to the message's own bytes.
Bytes HeaderOf(const defined::HSMSMessage& m) { return Bytes(m.Header().begin(), m.Header().end()); }

// Does not validate the type: STypes 0 and 10, which SetHeader refuses, can be built this way.
Message Received(Bytes header) { return NewControlMessage(header, false); }

TEST(ControlMessage, FramesByteForByte) {
  const Message selectReq = Received({0x00, 0x01, 0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78});
  const Message linktestReq = Received({0xFF, 0xFF, 0, 0, 0, 5, 0x00, 0x00, 0x00, 0x2A});
  const Message linktestReqOfASession = Received({0x00, 0x05, 0, 0, 0, 5, 0x00, 0x00, 0x00, 0x2B});
  const Message deselectReq = Received({0x00, 0x07, 0, 0, 0, 3, 0xA0, 0xB0, 0xC0, 0xD0});
  const Message rejectReq = Received({0x00, 0x01, 0, 0, 0, 7, 0x00, 0x00, 0x00, 0x2A});
  // Holding a Result lets one table take both the response constructors, which can fail, and the
  // request constructors, which return a plain Message.
  struct Case {
    const char* name;
    base::Result<Message> message;
    Bytes frame;
    bool waitBit;
  };
  const Bytes sb = {0x00, 0x00, 0x01, 0x00};
  // Header byte 3 carries the status or the reject reason, and byte 2 of a reject carries the
  // value being refused: PType 5 for one reason, SType 11 (0x0B) for the other. A Linktest.rsp has
  // session FFFF even when its request named session 5, while Select.rsp and Deselect.rsp repeat
  // the session of the request.
  const Case cases[] = {
      {"Linktest.rsp", NewLinktestRsp(linktestReq), {0, 0, 0, 0x0A, 0xFF, 0xFF, 0, 0, 0, 6, 0, 0, 0, 0x2A}, false},
      {"Linktest.rsp to a request with a session ID", NewLinktestRsp(linktestReqOfASession),
       {0, 0, 0, 0x0A, 0xFF, 0xFF, 0, 0, 0, 6, 0, 0, 0, 0x2B}, false},
      {"Select.rsp", NewSelectRsp(selectReq, SelectStatusSuccess),
       {0, 0, 0, 0x0A, 0x00, 0x01, 0, 0, 0, 2, 0x12, 0x34, 0x56, 0x78}, false},
      {"Select.rsp refused", NewSelectRsp(selectReq, SelectStatusAlreadyUsed),
       {0, 0, 0, 0x0A, 0x00, 0x01, 0, 3, 0, 2, 0x12, 0x34, 0x56, 0x78}, false},
      {"Deselect.rsp", NewDeselectRsp(deselectReq, 0), {0, 0, 0, 0x0A, 0x00, 0x07, 0, 0, 0, 4, 0xA0, 0xB0, 0xC0, 0xD0},
       false},
      {"Select.req", NewSelectReq(0x0102, sb), {0, 0, 0, 0x0A, 0x01, 0x02, 0, 0, 0, 1, 0, 0, 1, 0}, true},
      {"Linktest.req", NewLinktestReq(sb), {0, 0, 0, 0x0A, 0xFF, 0xFF, 0, 0, 0, 5, 0, 0, 1, 0}, true},
      {"Reject answer to a Reject.req",
       NewRejectReqRaw(rejectReq.SessionID(), 0, 7, rejectReq.SystemBytes(), 0),
       {0, 0, 0, 0x0A, 0x00, 0x01, 0x07, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x2A}, false},
      {"Reject for a PType", NewRejectReqRaw(3, 5, 0, sb, RejectPTypeNotSupported),
       {0, 0, 0, 0x0A, 0x00, 0x03, 0x05, 0x02, 0x00, 0x07, 0, 0, 1, 0}, false},
      {"Reject for an SType", NewRejectReqRaw(3, 5, 11, sb, RejectSTypeNotSupported),
       {0, 0, 0, 0x0A, 0x00, 0x03, 0x0B, 0x01, 0x00, 0x07, 0, 0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    // Must come before the dereferences below, since a failed Result holds no message.
    ASSERT_TRUE(c.message.has_value()) << c.name << ": " << c.message.error().Text();
    EXPECT_EQ(c.message->ToBytes(), c.frame) << c.name;
    EXPECT_EQ(c.message->WaitBit(), c.waitBit) << c.name;
  }
}

// Each response constructor is given a well-formed request of another type, so the refusal can
// only come from the type check. It arrives as an error value with a fixed text.
TEST(ControlMessage, ResponsesRequireTheirRequestType) {
  const Message linktestReq = NewLinktestReq(Bytes{0, 0, 0, 1});
  const Message selectReq = NewSelectReq(1, Bytes{0, 0, 0, 1});
  auto a = NewSelectRsp(linktestReq, 0);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), "expected select.req message");
  auto b = NewDeselectRsp(selectReq, 0);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Text(), "expected deselect.req message");
  auto c = NewLinktestRsp(selectReq);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "expected linktest.req message");
}

TEST(ControlMessage, RejectReqOfAMessage) {
  // Reason 2 names the rejected PType, any other reason its SType.
  const Message pType5 = Received({0x00, 0x09, 0x81, 0x01, 0x05, 0x00, 1, 2, 3, 4});
  // Session 9 and the system bytes are carried over, while 0x81 and 0x01 give way to the refused
  // PType 5 and reason 2. The SType of this message is 0 and does not appear in the answer.
  EXPECT_EQ(HeaderOf(pType5.NewRejectReq(RejectPTypeNotSupported)), (Bytes{0x00, 0x09, 5, 2, 0, 7, 1, 2, 3, 4}));
  const Message sType11 = Received({0x00, 0x09, 0x00, 0x00, 0x00, 0x0B, 1, 2, 3, 4});
  EXPECT_EQ(HeaderOf(sType11.NewRejectReq(RejectSTypeNotSupported)), (Bytes{0x00, 0x09, 11, 1, 0, 7, 1, 2, 3, 4}));
  EXPECT_EQ(HeaderOf(sType11.NewRejectReq(RejectNotSelected)), (Bytes{0x00, 0x09, 11, 4, 0, 7, 1, 2, 3, 4}));
}

TEST(ControlMessage, TypeFollowsTheTypeMap) {
  // Pairs of SType and expected Type(). The known values have gaps: 9 is mapped although 8 is not,
  // so a simple range check would not pass.
  const std::pair<std::uint8_t, int> types[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},  {4, 4},  {5, 5},
                                                {6, 6}, {7, 7}, {8, -1}, {9, 9}, {10, -1}, {255, -1}};
  for (auto [sType, type] : types) {
    EXPECT_EQ(Received({0, 0, 0, 0, 0, sType, 0, 0, 0, 0}).Type(), type) << int(sType);
  }
  EXPECT_EQ(defined::UndefiniedMsgType, -1);
}

TEST(ControlMessage, FieldReaders) {
  // Session bytes 0x12, 0x34 read as 0x1234, and the last four bytes 00 00 01 00 as 256, both
  // big-endian.
  const Message m = Received({0x12, 0x34, 0x86, 0x0B, 0x00, 0x05, 0x00, 0x00, 0x01, 0x00});
  EXPECT_EQ(m.SessionID(), 0x1234);
  EXPECT_EQ(m.StreamCode(), 0x86);  // the whole byte, wait bit included
  EXPECT_EQ(m.FunctionCode(), 0x0B);
  EXPECT_EQ(m.ID(), 256u);
  EXPECT_EQ(m.Item(), nullptr);
  // Byte 2 has its top bit set, yet the answer is false: the constructor's second argument
  // decides.
  EXPECT_FALSE(m.WaitBit());
  EXPECT_TRUE(NewControlMessage(m.Header(), true).WaitBit());
}

TEST(ControlMessage, SetHeaderChecksInOrderAndKeepsTheMessageOnFailure) {
  Message m = NewLinktestReq(Bytes{1, 2, 3, 4});
  const Bytes before = HeaderOf(m);
  struct Case {
    Bytes header;
    const base::ErrorIdentity* error;
  };
  // The checks run length, PType, SType. The header with PType 1 and SType 0 breaks two rules and
  // must report the PType.
  const Case cases[] = {
      {Bytes(11, 0x05), &defined::ErrInvalidHeaderLength},  // wrong PType too: length first
      {Bytes(9, 0), &defined::ErrInvalidHeaderLength},
      {{0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, &defined::ErrInvalidPType},
      {{0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, &defined::ErrInvalidPType},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &defined::ErrInvalidControlMsgSType},
      {{0, 0, 0, 0, 0, 10, 0, 0, 0, 0}, &defined::ErrInvalidControlMsgSType},
  };
  for (const Case& c : cases) {
    auto status = m.SetHeader(c.header);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(*c.error)) << status.error().Text();
    // Wrapping an error with context must keep its identity, so callers can still test for it with
    // Is.
    EXPECT_TRUE(status.error().Wrap("context").Is(*c.error));
    EXPECT_EQ(HeaderOf(m), before);
  }
  Bytes sType8 = {0, 1, 0, 0, 0, 8, 0, 0, 0, 9};
  // SetHeader accepts SType 8 even though the type map has no entry for it, so success does not
  // imply a known Type().
  ASSERT_TRUE(m.SetHeader(sType8));
  EXPECT_EQ(HeaderOf(m), sType8);
  EXPECT_EQ(m.Type(), -1);
  // The message keeps a copy of what it was given.
  sType8[9] = 0x77;
  EXPECT_EQ(m.ID(), 9u);
}

TEST(ControlMessage, SessionAndSystemBytesSetters) {
  Message m = NewSelectReq(0, Bytes{0, 0, 0, 0});
  m.SetSessionID(0xABCD);
  EXPECT_EQ(HeaderOf(m)[0], 0xAB);
  EXPECT_EQ(HeaderOf(m)[1], 0xCD);
  // Unlike the data message builder, which ignores a wrong length, this setter reports it.
  for (Bytes wrong : {Bytes{1, 2, 3}, Bytes{1, 2, 3, 4, 5}, Bytes{}}) {
    auto status = m.SetSystemBytes(wrong);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(defined::ErrInvalidSystemBytes));
    EXPECT_EQ(status.error().Text(), "invalid system bytes, length is not 4");
  }
  ASSERT_TRUE(m.SetSystemBytes(Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(m.ID(), 0xDEADBEEFu);
}

TEST(ControlMessage, SystemBytesViewSharesTheHeaderAndCloneDoesNot) {
  Message m = NewLinktestReq(Bytes{0, 0, 0, 1});
  std::unique_ptr<defined::HSMSMessage> copy = m.Clone();
  // SystemBytes() is a view of header bytes 6 to 9, so index 3 writes header byte 9 and changes
  // ID() at once. The clone was taken earlier and keeps 1.
  m.SystemBytes()[3] = 0x42;
  EXPECT_EQ(m.ID(), 0x42u);
  EXPECT_EQ(copy->ID(), 1u);
  EXPECT_TRUE(copy->WaitBit());
  // Byte 5 is the SType. Type() follows the edit from 5 to 6, so it reflects the current header
  // and not the type at construction.
  m.Header()[5] = 6;
  EXPECT_EQ(m.Type(), defined::LinkTestRspType);
  EXPECT_EQ(copy->Type(), defined::LinkTestReqType);
}

TEST(ControlMessage, ConstructorsShareNothingWithTheirArguments) {
  Bytes sb = {1, 2, 3, 4};
  Message req = NewSelectReq(1, sb);
  sb[0] = 9;
  EXPECT_EQ(req.ID(), 0x01020304u);
  auto rsp = NewSelectRsp(req, 0);
  ASSERT_TRUE(rsp);
  // The response must own its copy of the system bytes; a view into the request would now read
  // 0x07020304.
  req.SystemBytes()[0] = 7;
  EXPECT_EQ(rsp->ID(), 0x01020304u);
}

// The constructor pads at the end, so the missing bytes 6 to 9 become system bytes of zero.
// SetHeader is stricter and refuses a header of 9 bytes.
TEST(ControlMessage, ShortHeadersAreFilledWithZeroBytes) {
  Message m = NewControlMessage(Bytes{0x00, 0x01, 0, 0, 0, 5}, false);
  EXPECT_EQ(HeaderOf(m), (Bytes{0, 1, 0, 0, 0, 5, 0, 0, 0, 0}));
  EXPECT_EQ(m.ToBytes().size(), 14u);
}

}  // namespace
}  // namespace vorn::control
