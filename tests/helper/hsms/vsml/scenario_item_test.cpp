/*
 * Turns scenario text into HSMS messages and compares their header and body bytes, then tries the
 * store that keeps scenarios by name. Most message tests parse one block and build a message from
 * it for a given session, so they cover parser and serializer together. The store outlives a
 * single test, so its test empties it at the start and at the end.
 */
#include "helper/hsms/vsml/scenario_item.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/hsms/message/frame.hpp"
#include "helper/hsms/vsml/parser_new.hpp"
#include "helper/hsms/vsml/registry.hpp"

namespace vorn::vsml {
namespace {

using secsdata::Bytes;

// Parses text that must hold exactly one item. The checks here do not stop the test, so an empty
// result gives a default item rather than an access past the end.
ScenarioItem Only(const std::string& text) {
  auto [items, errors] = Parsing(text);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(items.size(), 1u);
  return items.empty() ? ScenarioItem{} : items[0];
}

TEST(VsmlMessage, HeaderAndBody) {
  struct Case {
    std::string text;
    std::uint16_t session;
    std::uint8_t byte2, byte3;
    Bytes body;
  };
  // W sets the top bit of the stream byte: S1 with W gives 0x81, S6 without it stays 0x06. In the
  // body a length follows the first byte of an item: "GO" is 0x41, 0x02 and its two letters, while
  // for L the length counts the items inside.
  const std::vector<Case> cases = {
      {"S1F13 W\n{L\n}\n", 0x1234, 0x81, 13, {0x01, 0x00}},
      {"<- S6F12\n{B\n0\n}\n", 7, 0x06, 12, {0x21, 0x01, 0x00}},
      {"S2F41 W\n{L[2]\n{A\nGO\n}\n{U4\n5\n}\n}", 0, 0x82, 41,
       {0x01, 0x02, 0x41, 0x02, 'G', 'O', 0xB1, 0x04, 0, 0, 0, 5}},
      // J goes out as text; the low 8 bits of the numbers reach the header.
      {"S257F258\n{J\nx\n}", 1, 0x01, 0x02, {0x41, 0x01, 'x'}},
      {"S127F255 W\n{L\n}", 0xFFFF, 0xFF, 0xFF, {0x01, 0x00}},
      {"S1F1 W\n{BOOL\ntrue\n}", 1, 0x81, 1, {0x25, 0x01, 0x01}},
  };
  for (const auto& c : cases) {
    const auto msg = Only(c.text).CreateHSMSMessageWithSession(c.session, nullptr);
    ASSERT_TRUE(msg) << msg.error().Text();
    const auto& h = msg->Header;
    EXPECT_EQ(h[0], c.session >> 8) << c.text;
    EXPECT_EQ(h[1], c.session & 0xFF) << c.text;
    EXPECT_EQ(h[2], c.byte2) << c.text;
    EXPECT_EQ(h[3], c.byte3) << c.text;
    EXPECT_EQ(h[4], 0) << c.text;
    EXPECT_EQ(h[5], 0) << c.text;
    EXPECT_EQ(msg->Data, c.body) << c.text;
  }
}

TEST(VsmlMessage, SystemBytesAreNewEachTime) {
  const ScenarioItem item = Only("S1F1 W\n{L\n}");
  const auto a = item.CreateHSMSMessageWithSession(1);
  const auto b = item.CreateHSMSMessageWithSession(1);
  ASSERT_TRUE(a && b);
  EXPECT_NE(message::FrameHeader::Parse(a->Header)->SystemBytesValue(),
            message::FrameHeader::Parse(b->Header)->SystemBytesValue());
}

TEST(VsmlMessage, Utf8TextReachesTheWireUnchanged) {
  const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC-w\xC3\xB6rld";
  const auto msg = Only("S1F3 W\n{A\n" + text + "\n}").CreateHSMSMessageWithSession(1);
  ASSERT_TRUE(msg);
  // The length counts bytes, not characters: this text has 13 bytes.
  Bytes want = {0x41, static_cast<std::uint8_t>(text.size())};
  want.insert(want.end(), text.begin(), text.end());
  EXPECT_EQ(msg->Data, want);
}

TEST(VsmlMessage, Errors) {
  // A header without a body parses without errors; the failure comes only when the message is
  // built.
  const auto none = Only("S1F1").CreateHSMSMessageWithSession(1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "object is nil, cannot create message");

  // 16'777'216 is 2^24, one more than the three length bytes of a SECS-II item can express.
  ScenarioItem big{1, 3, true, "TO_PASSIVE", secsdata::Ascii(std::string(16'777'216, 'a'))};
  const auto tooLong = big.CreateHSMSMessageWithSession(1);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Text(), "failed to serialize object to SECS-II: item too long: 16777216");
}

TEST(VsmlRegistry, SaveOnceGetAndClear) {
  ClearScenarios();
  EXPECT_FALSE(GetScenario("a.vsml"));
  ASSERT_TRUE(SaveScenario("b.vsml", {Only("S1F1")}));
  ASSERT_TRUE(SaveScenario("a.vsml", {}));
  // The second save is refused, and the size check below shows that the first list is still the
  // one stored.
  const auto again = SaveScenario("b.vsml", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "scenario already exists");
  const auto b = GetScenario("b.vsml");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ((*b)[0].Function, 1);
  EXPECT_EQ(ScenarioNames(), (std::vector<std::string>{"a.vsml", "b.vsml"}));
  ClearScenarios();
  EXPECT_TRUE(ScenarioNames().empty());
}

}  // namespace
}  // namespace vorn::vsml
