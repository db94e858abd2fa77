/*
 * Checks the frames a data message builder produces: a 4-byte big-endian length, a 10-byte header,
 * then the body. Each test chains With calls on a fresh builder and reads the result either as raw
 * bytes from Build or as fields from BuildHsmsMessage. Fresh builders take their system bytes from
 * one shared counter, so the test comparing drawn values needs no other builder to be made between
 * its steps.
 */
#include "helper/hsms/message/builder.hpp"

#include <gtest/gtest.h>

#include "helper/hsms/message/frame.hpp"
#include "helper/hsms/message/id/system_bytes.hpp"
#include "../big_endian.hpp"

namespace vorn::message {
namespace {

using testing::BigEndian32;
using Bytes = std::vector<std::uint8_t>;

TEST(HsmsMessageBuilder, BuildsHeaderAndLength) {
  struct Case {
    const char* name;
    std::uint16_t session;
    const MessageDefinition* def;
    Bytes systemBytes;
    Bytes body;
    Bytes frame;
  };
  // The length counts header and body but not itself: 10 + 3 = 0x0D for the S6F11 case. The wait
  // bit is the top bit of the stream byte, so stream 6 with a reply expected gives 0x86, while
  // S1F2 keeps a plain 0x01.
  const Case cases[] = {
      {"S1F1 without body", 1, &S1F1, {0, 0, 0, 7}, {},
       {0x00, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}},
      {"S1F2 with empty list", 0x0102, &S1F2, {1, 2, 3, 4}, {0x01, 0x00},
       {0x00, 0x00, 0x00, 0x0C, 0x01, 0x02, 0x01, 0x02, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x01, 0x00}},
      {"S6F11 session FFFF", 0xFFFF, &S6F11, {0xDE, 0xAD, 0xBE, 0xEF}, {0x41, 0x01, 0x61},
       {0x00, 0x00, 0x00, 0x0D, 0xFF, 0xFF, 0x86, 0x0B, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x41, 0x01, 0x61}},
  };
  for (const Case& c : cases) {
    auto b = NewMessageBuilder();
    b.WithSessionID(c.session).WithMessage(*c.def).WithSystemBytes(c.systemBytes).WithData(c.body);
    EXPECT_EQ(b.Build(), c.frame) << c.name;
    HsmsMessage m = b.BuildHsmsMessage();
    // Header starts after the length field, hence frame bytes 4 to 13.
    EXPECT_EQ(Bytes(m.Header.begin(), m.Header.end()), Bytes(c.frame.begin() + 4, c.frame.begin() + 14)) << c.name;
    EXPECT_EQ(m.GetData(), c.body) << c.name;
    EXPECT_EQ(Bytes(m.GetSystemBytes().begin(), m.GetSystemBytes().end()), c.systemBytes) << c.name;
  }
}

TEST(HsmsMessageBuilder, SystemBytesOfWrongLengthAreNotUsed) {
  for (Bytes wrong : {Bytes{1, 2, 3}, Bytes{1, 2, 3, 4, 5}, Bytes{}}) {
    auto b = NewMessageBuilder();
    auto before = b.BuildHsmsMessage();
    Bytes drawn(before.GetSystemBytes().begin(), before.GetSystemBytes().end());
    // A wrong length is ignored without an error, and building again does not draw a new value, so
    // both builds must agree.
    b.WithSystemBytes(wrong);
    auto m = b.BuildHsmsMessage();
    EXPECT_EQ(Bytes(m.GetSystemBytes().begin(), m.GetSystemBytes().end()), drawn);
  }
}

TEST(HsmsMessageBuilder, FreshBuildersDrawConsecutiveSystemBytes) {
  auto first = NewMessageBuilder().BuildHsmsMessage();
  auto second = NewMessageBuilder().BuildHsmsMessage();
  EXPECT_EQ(BigEndian32(second.GetSystemBytes()), BigEndian32(first.GetSystemBytes()) + 1);
  // A caller's system bytes replace the drawn ones, but the counter still advances.
  auto third = NewMessageBuilder().WithSystemBytes(Bytes{0, 0, 0, 1}).BuildHsmsMessage();
  EXPECT_EQ(BigEndian32(third.GetSystemBytes()), 1u);
  auto fourth = NewMessageBuilder().BuildHsmsMessage();
  // The second, third and fourth builders each advance the counter by one, which gives first + 3.
  EXPECT_EQ(BigEndian32(fourth.GetSystemBytes()), BigEndian32(first.GetSystemBytes()) + 3);
}

TEST(HsmsMessageBuilder, StreamFunctionAndWaitBitSetDirectly) {
  auto frame = NewMessageBuilder().WithStreamFunction(99, 0xFE, true).WithSystemBytes(Bytes{0, 0, 0, 0}).Build();
  ASSERT_EQ(frame.size(), 14u);
  // Index 6 is the stream byte, after 4 length and 2 session bytes: 0x80 | 99 = 0xE3.
  EXPECT_EQ(frame[6], 0x80 | 99);
  EXPECT_EQ(frame[7], 0xFE);
  auto plain = NewMessageBuilder().WithStreamFunction(5, 1, false).Build();
  EXPECT_EQ(plain[6], 5);
  EXPECT_EQ(plain[8], 0);  // PType
  EXPECT_EQ(plain[9], 0);  // SType
}

TEST(HsmsMessageBuilder, BuiltFramesShareNothingWithTheBuilder) {
  auto b = NewMessageBuilder();
  Bytes body = {0x21, 0x01, 0x00};
  b.WithData(body);
  auto m = b.BuildHsmsMessage();
  // Changes the caller's vector, then the builder's data; neither may reach the message already
  // built.
  body[2] = 0x7F;
  b.WithData(body);
  EXPECT_EQ(m.Data, (Bytes{0x21, 0x01, 0x00}));
}

}  // namespace
}  // namespace vorn::message
