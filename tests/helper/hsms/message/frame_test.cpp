/*
 * Checks the byte layout of HSMS messages in both directions: parsing and encoding the 10-byte
 * header, finding the body after it, and the 4-byte length field in front. Parsing and the body
 * lookup work on a message without its length field, while EncodeFrame puts that field on.
 */
#include "helper/hsms/message/frame.hpp"

#include <gtest/gtest.h>

namespace vorn::message {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Frame, HeaderFieldsRoundTrip) {
  // The third byte 0x86 is the wait bit 0x80 plus stream 6, so the parser must split it. The
  // system bytes 00 00 01 00 read big-endian as 256.
  const Bytes message = {0x12, 0x34, 0x86, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x41, 0x00};
  auto h = FrameHeader::Parse(message);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->SessionID, 0x1234);
  EXPECT_TRUE(h->WaitBit);
  EXPECT_EQ(h->Stream, 6);
  EXPECT_EQ(h->Function, 11);
  EXPECT_EQ(h->PType, 0);
  EXPECT_EQ(h->SType, 0);
  EXPECT_EQ(h->SystemBytesValue(), 256u);
  auto encoded = h->Encode();
  EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), Bytes(message.begin(), message.begin() + 10));
  // The two calls supply one range, which works because both results refer to the same message
  // bytes.
  EXPECT_EQ(Bytes(MessageBody(message).begin(), MessageBody(message).end()), (Bytes{0x41, 0x00}));
}

TEST(Frame, ShortMessagesHaveNoHeaderAndNoBody) {
  Bytes nine(9, 0);
  EXPECT_FALSE(FrameHeader::Parse(nine));
  // Ten bytes are the smallest message that parses: a full header and an empty body.
  Bytes ten(10, 0);
  EXPECT_TRUE(FrameHeader::Parse(ten));
  EXPECT_TRUE(MessageBody(ten).empty());
  EXPECT_TRUE(MessageBody(nine).empty());
}

TEST(Frame, LengthFieldIsBigEndian) {
  auto f = EncodeLength(0x0102030A);
  EXPECT_EQ(Bytes(f.begin(), f.end()), (Bytes{1, 2, 3, 0x0A}));
  EXPECT_EQ(DecodeLength(f), 0x0102030Au);
  EXPECT_EQ(kMaxEquipmentMessageLength, 16777226u);
  EXPECT_EQ(kMaxHostMessageLength, 1048576u);
}

TEST(Frame, EncodeFramePrefixesTheLength) {
  HeaderBytes header = {0xFF, 0xFF, 0, 0, 0, 5, 0, 0, 0, 0x2A};
  EXPECT_EQ(EncodeFrame(header, {}), (Bytes{0, 0, 0, 0x0A, 0xFF, 0xFF, 0, 0, 0, 5, 0, 0, 0, 0x2A}));
  Bytes body(300, 0x55);
  auto frame = EncodeFrame(header, body);
  // 4 length bytes, 10 header bytes and 300 body bytes. The length field holds 310, as it does not
  // count itself.
  ASSERT_EQ(frame.size(), 314u);
  EXPECT_EQ(DecodeLength(std::span<const std::uint8_t, 4>(frame.data(), 4)), 310u);
}

}  // namespace
}  // namespace vorn::message
