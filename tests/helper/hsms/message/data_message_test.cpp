/*
 * Checks how complete data messages are built: the exact bytes of good frames, the error of
 * refused ones and what each call does to the process-wide counter of system bytes. A frame is 4
 * length bytes, a 10-byte header (session, stream with the wait bit on top, function, two zero
 * bytes here, system bytes) and then the body. An unknown stream and function pair, or a body that
 * cannot be encoded, fails before the counter moves. As the counter is shared and its start is not
 * fixed, the tests draw from it before and after a call and compare the difference.
 */
#include "helper/hsms/message/data_message.hpp"

#include <gtest/gtest.h>

#include "helper/hsms/message/id/system_bytes.hpp"
#include "../big_endian.hpp"

namespace vorn::message {
namespace {

using testing::BigEndian32;
using Bytes = std::vector<std::uint8_t>;

TEST(DataMessage, FramesByteForByte) {
  struct Case {
    const char* name;
    // Holds the whole result rather than the bytes, so that a refused build is reported by its
    // case name and error text.
    base::Result<Bytes> frame;
    Bytes expected;
  };
  // Four bytes exactly, so the builders put them in the frame as they are and the expected bytes
  // do not depend on the counter.
  const Bytes sb7 = {0, 0, 0, 7};
  // The length field leaves out its own 4 bytes: S6F12 has a 3-byte body, so it reads 10 + 3 =
  // 0x0D. The wait bit is 0x80 in the stream byte, which makes stream 1 with a reply wanted 0x81.
  // In the wide case 257 and 513 both keep 1 as their low 8 bits, giving the same frame as S1F1.
  const Case cases[] = {
      {"S1F1 without body", NewMessageWithSystemBytesRawData(1, 1, 1, {}, sb7),
       {0x00, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}},
      {"S1F2 reply", Bytes(CreateS1F2Response(0x0102, Bytes{1, 2, 3, 4})),
       {0x00, 0x00, 0x00, 0x0C, 0x01, 0x02, 0x01, 0x02, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x01, 0x00}},
      {"S1F13 asked with W from the table", NewMessageWithSystemBytes(0, 1, 13, secsdata::PlainList{}, sb7),
       {0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x81, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x01, 0x00}},
      {"S6F12 reply carries no W", NewMessageWithSystemBytes(5, 6, 12, secsdata::Bytes{0}, sb7),
       {0x00, 0x00, 0x00, 0x0D, 0x00, 0x05, 0x06, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x21, 0x01, 0x00}},
      {"S10F3 goes without W", NewMessageWithSystemBytesRawData(1, 10, 3, Bytes{0x41, 0x00}, sb7),
       {0x00, 0x00, 0x00, 0x0C, 0x00, 0x01, 0x0A, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x41, 0x00}},
      {"S10F4 acknowledge", NewMessageWithSystemBytesRawData(1, 10, 4, Bytes{0x21, 0x01, 0x00}, sb7),
       {0x00, 0x00, 0x00, 0x0D, 0x00, 0x01, 0x0A, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x21, 0x01, 0x00}},
      {"wide numbers use their low 8 bits", NewMessageWithSystemBytesRawData(1, 256 + 1, 512 + 1, {}, sb7),
       {0x00, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}},
      {"raw data of several items", NewMessageWithSystemBytesRawData(1, 14, 14, Bytes{0x41, 0x00, 0x41, 0x00}, sb7),
       {0x00, 0x00, 0x00, 0x0E, 0x00, 0x01, 0x0E, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x41, 0x00, 0x41, 0x00}},
  };
  for (const Case& c : cases) {
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(c.frame.has_value()) << c.name << ": " << c.frame.error().Text();
    EXPECT_EQ(*c.frame, c.expected) << c.name;
  }
}

TEST(DataMessage, RepliesOfTheDefaultRespondersCanBeBuilt) {
  const std::pair<int, int> replies[] = {{10, 4}, {14, 14}, {14, 28}, {15, 16}, {15, 54}, {16, 20},
                                         {16, 30}, {17, 8},  {17, 14}, {18, 8},  {18, 16}};
  for (auto [s, f] : replies) {
    auto frame = NewMessageWithSystemBytesRawData(1, s, f, {}, Bytes{0, 0, 0, 1});
    ASSERT_TRUE(frame) << s << "/" << f << ": " << frame.error().Text();
    // Bytes 4 and 5 are the session, so the stream is at 6 and the function at 7. With the wait
    // bit set, stream 10 would read 0x8A, which is 138, and not 10.
    EXPECT_EQ((*frame)[6], s);  // no wait bit
    EXPECT_EQ((*frame)[7], f);
  }
}

TEST(DataMessage, UnknownPairsFailWithoutDrawingSystemBytes) {
  struct Case {
    int stream, function;
    const char* error;
  };
  // The error text shows the numbers as the caller gave them: -1 and 300 stay S-1F300, although
  // their low 8 bits would be 255 and 44.
  const Case cases[] = {{11, 1, "unknown message S11F1"}, {9, 2, "unknown message S9F2"},
                        {10, 7, "unknown message S10F7"}, {0, 0, "unknown message S0F0"},
                        {22, 1, "unknown message S22F1"}, {-1, 300, "unknown message S-1F300"}};
  for (const Case& c : cases) {
    // Draws one value itself, so the counter now stands at this number.
    std::uint32_t before = BigEndian32(id::GenerateMsgSystemBytes());
    auto raw = NewMessageWithSystemBytesRawData(1, c.stream, c.function, {}, Bytes{0, 0, 0, 1});
    auto value = NewMessageWithSystemBytes(1, c.stream, c.function, secsdata::PlainValue(), Bytes{0, 0, 0, 1});
    ASSERT_FALSE(raw);
    ASSERT_FALSE(value);
    EXPECT_EQ(raw.error().Text(), c.error);
    EXPECT_EQ(value.error().Text(), c.error);
    // This draw is the next one after the first, so a difference of 1 proves that neither failed
    // call took a value in between.
    EXPECT_EQ(BigEndian32(id::GenerateMsgSystemBytes()), before + 1);
  }
}

TEST(DataMessage, EncoderFailureIsWrapped) {
  std::uint32_t before = BigEndian32(id::GenerateMsgSystemBytes());
  // S2F41 is a known pair, so the failure can come from the body alone.
  auto frame = NewMessageWithSystemBytes(1, 2, 41, secsdata::PlainValue::Unsupported("chan int"), Bytes{0, 0, 0, 1});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().Text(), "failed to serialize data: unsupported data type: chan int");
  // The context is the outer text by itself, while Text() joins it to the text of the cause with a
  // colon.
  EXPECT_EQ(frame.error().Context(), "failed to serialize data");
  ASSERT_NE(frame.error().Cause(), nullptr);
  EXPECT_EQ(frame.error().Cause()->Text(), "unsupported data type: chan int");
  EXPECT_EQ(BigEndian32(id::GenerateMsgSystemBytes()), before + 1);
}

TEST(DataMessage, CallerSystemBytesAndTheCounter) {
  // Without 4 caller bytes the frame carries the counter's next value.
  std::uint32_t before = BigEndian32(id::GenerateMsgSystemBytes());
  auto drawn = NewMessageWithSystemBytesRawData(1, 1, 1, {}, Bytes{1, 2, 3});
  ASSERT_TRUE(drawn);
  // Three bytes are not 4, so they are ignored as a whole and not padded. Offset 10 is the 4-byte
  // length plus the first 6 header bytes.
  EXPECT_EQ(BigEndian32(std::span<const std::uint8_t>(*drawn).subspan(10, 4)), before + 1);
  auto five = NewMessageWithSystemBytesRawData(1, 1, 1, {}, Bytes{1, 2, 3, 4, 5});
  ASSERT_TRUE(five);
  EXPECT_EQ(BigEndian32(std::span<const std::uint8_t>(*five).subspan(10, 4)), before + 2);
  // The caller's bytes are used, and the counter advanced anyway.
  auto given = NewMessageWithSystemBytesRawData(1, 1, 1, {}, Bytes{9, 9, 9, 9});
  ASSERT_TRUE(given);
  EXPECT_EQ(BigEndian32(std::span<const std::uint8_t>(*given).subspan(10, 4)), 0x09090909u);
  // The three builds took before + 1, + 2 and + 3, the last without showing it in its frame, so
  // this draw gives + 4.
  EXPECT_EQ(BigEndian32(id::GenerateMsgSystemBytes()), before + 4);
}

}  // namespace
}  // namespace vorn::message
