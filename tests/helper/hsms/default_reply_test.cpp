/*
 * Exercises replies that are chosen from a table by the function number of the incoming message.
 * RespondByTable looks up the row and, depending on its action, builds and sends the next function
 * as the reply or only logs what came in; a function without a row gets a single log line. The
 * tests run it over a real TCP pair and judge it by the log, and they check separately the bodies
 * that are computed when the reply is made.
 */
#include "helper/hsms/default_reply.hpp"

#include <gtest/gtest.h>

#include <array>

#include "base/text.hpp"
#include "helper/hsms/connection.hpp"
#include "link_test_support.hpp"

namespace vorn::hsms {
namespace {

using namespace std::literals;
using testing::Bytes;

// Stream 9 has no reply pairs in the message table, so its replies cannot be built.
constexpr std::array kRows{
    Reply(1, "Toy Request", "Toy Data", "\x01\x00"sv),
    LogOnly(2, "Toy Data"),
    Reply(5, "Unbuildable", "Nothing", "\x01\x00"sv),
    LogDataSetAck(6, "Send Data Set Ack"),
};
// The four tables share the same rows and differ only in stream and wording. Function 1 in stream
// 1 yields a reply S1F2 that can be built, while function 5 in stream 9 would need S9F6 and fails.
const StreamReplies kResponseTexts{1, ErrorTexts::kResponse, kRows};
const StreamReplies kMessageTexts{1, ErrorTexts::kMessage, kRows};
const StreamReplies kUnbuildable{9, ErrorTexts::kResponse, kRows};
const StreamReplies kUnbuildableMessage{9, ErrorTexts::kMessage, kRows};

constexpr std::array<std::uint8_t, 4> kSystemBytes{0, 0, 0, 0x2A};

// Members are destroyed in reverse order, so conn lets go of its connection before the socket pair
// and the log it was given disappear. Keep conn last.
struct Link {
  Link() {
    conn = New(0, log.Logger(), nullptr);
    conn->Attach(pair.equipment, 1u << 20);
  }
  testing::TestLog log;
  testing::TcpPair pair;
  std::shared_ptr<Connection> conn;
};

TEST(DefaultReply, RowsAreFoundByFunction) {
  EXPECT_EQ(FindReplyRow(kResponseTexts, 1)->sent, "Toy Data");
  EXPECT_EQ(FindReplyRow(kResponseTexts, 2)->action, ReplyAction::kLogOnly);
  // A function without a row gives a null pointer, so callers must test the result before using
  // it.
  EXPECT_EQ(FindReplyRow(kResponseTexts, 3), nullptr);
  EXPECT_EQ(FindReplyRow(kResponseTexts, 255), nullptr);
}

TEST(DefaultReply, FunctionsWithoutARowGetTheNotDefinedLineOnly) {
  Link link;
  RespondByTable(*link.conn, kUnbuildable, 1, 3, kSystemBytes, {});
  RespondByTable(*link.conn, kUnbuildable, 1, 0, kSystemBytes, {});
  auto line = link.log.Find("[RECV]Not defined S9F3");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), 3u);  // level, timestamp, message: no fields
  EXPECT_TRUE(link.log.Find("[RECV]Not defined S9F0"));
}

TEST(DefaultReply, FailuresAreWordedInTheStreamsFamily) {
  struct Case {
    const StreamReplies* table;
    std::uint8_t function;
    bool closed;
    std::string line;
    bool errorField;
  };
  // The first two cases fail while building the reply, the last two while flushing to a closed
  // link. The response wording keeps the message fixed and puts the cause in an error field; the
  // message wording appends the cause to the text and has no such field.
  const std::vector<Case> cases{
      {&kUnbuildable, 5, false, "Failed to create S9F6 response", true},
      {&kUnbuildableMessage, 5, false, "Failed to create S9F6 message: unknown message S9F6", false},
      {&kResponseTexts, 1, true, "Failed to flush S1F2 response", true},
      {&kMessageTexts, 1, true, "Failed to flush S1F2 message: write tcp ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Link link;
    if (c.closed) link.conn->Close();
    RespondByTable(*link.conn, *c.table, 1, c.function, kSystemBytes, {});
    std::vector<nlohmann::json> errors;
    for (const auto& line : link.log.Lines()) {
      if (line["level"] == "error") errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 matches only at the start, making this a prefix test; the tail of a
    // socket error varies with the port numbers.
    EXPECT_EQ(std::string(errors[0]["message"]).rfind(c.line, 0), 0u) << errors[0]["message"];
    EXPECT_EQ(errors[0].contains("error"), c.errorField);
    // A reply that failed must leave no [SEND] line, or the log would claim a message that never
    // went out.
    for (const std::string& m : link.log.Messages()) EXPECT_EQ(m.rfind("[SEND]", 0), std::string::npos) << m;
  }
  Link link;
  link.conn->Close();
  RespondByTable(*link.conn, kResponseTexts, 1, 1, kSystemBytes, {});
  auto line = link.log.Find("Failed to flush S1F2 response");
  ASSERT_TRUE(line);
  EXPECT_NE(std::string((*line)["error"]).find("use of closed network connection"), std::string::npos);
}

TEST(DefaultReply, DataSetAcknowledgesAreLoggedWithTheirNameAndCode) {
  Link link;
  // The body is a list of two items: 41 04 introduces the four characters LOT7, and A5 01
  // introduces a one-byte unsigned number, 3. The second call's body, a lone 0xFF, holds neither,
  // so the name is logged empty and the code as 0.
  const Bytes ack{0x01, 0x02, 0x41, 0x04, 'L', 'O', 'T', '7', 0xA5, 0x01, 0x03};
  RespondByTable(*link.conn, kResponseTexts, 1, 6, kSystemBytes, ack);
  RespondByTable(*link.conn, kResponseTexts, 1, 6, kSystemBytes, Bytes{0xFF});
  const auto messages = link.log.Messages();
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "[RECV] S1F6 (Send Data Set Ack)  ,SystemBytes=\"0000002A\"",
                          "Received Data Set Ack: DSNAME=LOT7, ACKC13=3",
                          "[RECV] S1F6 (Send Data Set Ack)  ,SystemBytes=\"0000002A\"",
                          "Received Data Set Ack: DSNAME=, ACKC13=0",
                      }));
}

TEST(DefaultReply, BodiesMadeAtReplyTime) {
  const ReplyRow echo = Reply(25, "Loopback Diagnostic Request", "Loopback Diagnostic Data", ReplyBody::kEcho);
  const Bytes body{0x41, 0x03, 'a', 'b', 'c'};
  // The literal is split because a hex escape takes in every hex digit that follows, so a, b and c
  // would become part of \x03. Echoing does not parse the body: the lone 0xFF below comes back
  // unchanged.
  EXPECT_EQ(ReplyBodyBytes(echo, body), "\x41\x03" "abc");
  EXPECT_EQ(ReplyBodyBytes(echo, Bytes{0xFF}), "\xFF");
  EXPECT_EQ(ReplyBodyBytes(echo, {}), "");

  const ReplyRow clock = Reply(17, "Date and Time Request", "Date and Time Data", ReplyBody::kLocalClock);
  const std::string time = ReplyBodyBytes(clock, {});
  // Two bytes of item header, 41 for ASCII and 0E for length 14, are followed by 14 digits.
  ASSERT_EQ(time.size(), 16u);
  EXPECT_EQ(time.substr(0, 2), "\x41\x0E");
  EXPECT_EQ(time.find_first_not_of("0123456789", 2), std::string::npos) << time;

  const ReplyRow establish =
      Reply(13, "Establish Communications Request", "Establish Communications Response", ReplyBody::kEstablishAck);
  // L,2 {B 0x00, L,2 {A "vorn", A "1.0.0.0"}}
  const std::string ack = ReplyBodyBytes(establish, {});
  // Within the expected bytes, 21 01 00 is the acknowledge code, 41 04 precedes the four letters
  // of the name and 41 07 the seven characters of the version.
  EXPECT_EQ(base::HexUpper(std::span(reinterpret_cast<const std::uint8_t*>(ack.data()), ack.size())),
            "01022101000102410476" "6F726E4107312E302E302E30");
}

}  // namespace
}  // namespace vorn::hsms
