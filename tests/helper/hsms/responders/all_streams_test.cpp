/*
 * Checks the default reply tables by walking DefaultReplyTables() and comparing the log with what
 * each row promises. Handlers are reached through a StreamDispatchTable or by calling
 * RespondByTable directly, on a Link that joins a connection, a TCP pair and a captured log. The
 * checks match whole log messages and count lines, so a fresh Link is made wherever earlier lines
 * would upset a count. The last test also reads the host end of the pair, to show that a logged
 * acknowledgement sends nothing.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "helper/hsms/connection.hpp"
#include "helper/hsms/dispatch.hpp"
#include "helper/hsms/responders/responders.hpp"
#include "../link_test_support.hpp"

namespace vorn::hsms {
namespace {

using testing::Bytes;

// Appears in the log as the hex text 12345678, first byte leftmost, which the expected [RECV]
// lines spell out.
constexpr std::array<std::uint8_t, 4> kSystemBytes{0x12, 0x34, 0x56, 0x78};

// Members are destroyed in reverse order, so conn gives up its reference before the socket pair
// and the log it was set up with go away. Keep it declared last.
struct Link {
  Link() {
    conn = New(0, log.Logger(), nullptr);
    conn->Attach(pair.equipment, 1u << 20);
  }
  std::vector<nlohmann::json> Errors() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : log.Lines()) {
      if (line.value("level", "") == "error") out.push_back(line);
    }
    return out;
  }
  // With position 0, rfind can match at the start alone, so a [SEND] further inside a message does
  // not count.
  bool AnySendLine() const {
    for (const std::string& m : log.Messages()) {
      if (m.rfind("[SEND]", 0) == 0) return true;
    }
    return false;
  }
  testing::TestLog log;
  testing::TcpPair pair;
  std::shared_ptr<Connection> conn;
};

// Gives nullptr for a stream without a table, so the result has to be asserted before it is used.
const StreamReplies* TableOf(int stream) {
  for (const StreamReplies* table : DefaultReplyTables()) {
    if (table->stream == stream) return table;
  }
  return nullptr;
}

TEST(AllStreams, EveryStreamButElevenHasItsTableAndDispatcher) {
  StreamDispatchTable dispatch;
  InstallDefaultResponders(dispatch);
  std::set<int> streams;
  int answered = 0;
  for (const StreamReplies* table : DefaultReplyTables()) {
    streams.insert(table->stream);
    // Streams 13 and 18 to 20 word their errors as messages, the remaining ones as responses.
    const bool messageTexts = table->stream == 13 || table->stream >= 18;
    EXPECT_EQ(table->errors, messageTexts ? ErrorTexts::kMessage : ErrorTexts::kResponse) << int(table->stream);
    EXPECT_NE(dispatch.Find(table->stream), nullptr) << int(table->stream);
    // Adds 1 for a kReply row and 0 for a row that just logs, so adding or removing an answered
    // row means changing the total expected below.
    for (const ReplyRow& row : table->rows) answered += row.action == ReplyAction::kReply;
  }
  std::set<int> want;
  for (int s = 1; s <= 20; ++s) {
    if (s != 11) want.insert(s);
  }
  EXPECT_EQ(streams, want);
  EXPECT_EQ(answered, 243);
  // These are the neighbours of the range 1 to 20, the gap at 11, and 127, the largest value a
  // seven-bit stream number can hold.
  for (int s : {0, 11, 21, 127}) EXPECT_EQ(dispatch.Find(static_cast<std::uint8_t>(s)), nullptr) << s;
}

// Every answered primary, with the link's writer failing on the write or on the flush: exactly one
// error line worded in the stream's family, and no send line.
TEST(AllStreams, AFailedWriteOrFlushGivesOneLineOfTheStreamsFamily) {
  StreamDispatchTable dispatch;
  InstallDefaultResponders(dispatch);
  for (const StreamReplies* table : DefaultReplyTables()) {
    for (const ReplyRow& row : table->rows) {
      if (row.action != ReplyAction::kReply) continue;
      for (const bool failOnWrite : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "S" << int(table->stream) << "F" << int(row.function)
                                          << (failOnWrite ? " write" : " flush"));
        Link link;
        // Closing before the dispatch makes sending fail while the handler still runs. With an
        // empty buffer the reply is stored first, so the failure shows up at the flush.
        link.conn->Close();
        if (failOnWrite) {
          // A frame left in the buffer makes the reply's write send it first, which fails.
          const Bytes pending(FrameWriter::kBufferSize - 8, 0);
          // This succeeds on a closed connection because the bytes fit in the buffer. They leave 8
          // bytes free, too few for even a header-only frame of 4 + 10 = 14 bytes, so the reply
          // cannot simply join them.
          ASSERT_TRUE(link.conn->w.Acquire().Write(pending));
        }
        dispatch.Find(table->stream)(*link.conn, 1, table->stream, row.function, kSystemBytes, {});
        const auto errors = link.Errors();
        // Has to hold before errors[0] is read. A failed ASSERT leaves the whole test, not just
        // this row.
        ASSERT_EQ(errors.size(), 1u);
        const std::string message = errors[0].value("message", "");
        const int reply = row.reply;
        // The response family puts the cause in a separate error field, while the message family
        // appends it to the text and so carries no extra field.
        if (table->errors == ErrorTexts::kResponse) {
          EXPECT_EQ(message, fmt::format("Failed to {} S{}F{} response", failOnWrite ? "send" : "flush",
                                         int(table->stream), reply));
          EXPECT_TRUE(errors[0].contains("error"));
        } else {
          const std::string head = fmt::format("Failed to {} S{}F{} message: ", failOnWrite ? "write" : "flush",
                                               int(table->stream), reply);
          EXPECT_EQ(message.rfind(head, 0), 0u) << message;
          EXPECT_NE(message.find("use of closed network connection"), std::string::npos) << message;
          EXPECT_EQ(errors[0].size(), 3u) << errors[0].dump();  // level, timestamp, message
        }
        EXPECT_EQ(link.log.Count(fmt::format("[RECV] S{}F{} ({})  ,SystemBytes=\"12345678\"", int(table->stream),
                                             int(row.function), row.received)),
                  1u);
        EXPECT_FALSE(link.AnySendLine());
        // A reply that did not go out requests no state (S1F15 and S1F17 included).
        EXPECT_EQ(link.conn->state, ConnState::DISCONNECTED);
      }
    }
  }
}

TEST(AllStreams, FunctionsWithoutARowAreNotDefinedInEveryStream) {
  for (const StreamReplies* table : DefaultReplyTables()) {
    Link link;
    std::size_t expected = 0;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int function = 0; function <= 255; ++function) {
      if (FindReplyRow(*table, static_cast<std::uint8_t>(function))) continue;
      RespondByTable(*link.conn, *table, 1, static_cast<std::uint8_t>(function), kSystemBytes, {});
      // Counts the functions that have no row: a table with 30 rows would give 256 - 30 = 226, and
      // the log must then hold exactly 226 lines.
      ++expected;
      auto line = link.log.Find(fmt::format("[RECV]Not defined S{}F{}", int(table->stream), function));
      ASSERT_TRUE(line) << int(table->stream) << " " << function;
      EXPECT_EQ(line->value("level", ""), "info");
      EXPECT_EQ(line->size(), 3u);
    }
    std::size_t notDefined = 0;
    for (const std::string& m : link.log.Messages()) notDefined += m.rfind("[RECV]Not defined S", 0) == 0;
    EXPECT_EQ(notDefined, expected) << int(table->stream);
    EXPECT_EQ(link.log.Lines().size(), expected) << "nothing but the not-defined lines";
  }
}

TEST(AllStreams, SendDataSetAckIsLoggedWithTheNameAndCodeItCarries) {
  const StreamReplies* table = TableOf(13);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(FindReplyRow(*table, 2)->action, ReplyAction::kLogDataSetAck);
  struct Case {
    Bytes body;
    std::string shows;
  };
  // The first body reads as a list of two items (01 02), a four-character text (41 04) and a
  // one-byte number (A5 01) of 3. A body that is not a list of exactly two items shows an empty
  // name and code 0. Inside such a list the two fields stand alone: a two-byte code falls back to
  // 0 while the name X is kept.
  const std::vector<Case> cases{
      {{0x01, 0x02, 0x41, 0x04, 'L', 'O', 'T', '7', 0xA5, 0x01, 0x03}, "DSNAME=LOT7, ACKC13=3"},
      {{0x01, 0x02, 0x41, 0x00, 0xA5, 0x01, 0xFF}, "DSNAME=, ACKC13=255"},
      {{0x01, 0x02, 0x41, 0x02, 'D', 'S', 0xA5, 0x01, 0x00, 0xFF}, "DSNAME=DS, ACKC13=0"},  // bytes after the item
      {{}, "DSNAME=, ACKC13=0"},                                                          // empty body
      {{0xFF, 0xFF}, "DSNAME=, ACKC13=0"},                                                // undecodable
      {{0x01, 0x02, 0x41, 0x04, 'L', 'O'}, "DSNAME=, ACKC13=0"},                          // truncated
      {{0x41, 0x04, 'L', 'O', 'T', '7'}, "DSNAME=, ACKC13=0"},                            // not a list
      {{0x01, 0x01, 0x41, 0x01, 'X'}, "DSNAME=, ACKC13=0"},                               // one item
      {{0x01, 0x03, 0x41, 0x01, 'X', 0xA5, 0x01, 0x03, 0x01, 0x00}, "DSNAME=, ACKC13=0"}, // three items
      {{0x01, 0x02, 0xA5, 0x01, 0x03, 0x41, 0x01, 'X'}, "DSNAME=, ACKC13=0"},             // items swapped
      {{0x01, 0x02, 0x41, 0x01, 'X', 0xA9, 0x02, 0x00, 0x03}, "DSNAME=X, ACKC13=0"},      // U2 code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // A new Link per case keeps the log at the two lines this one message writes.
    Link link;
    RespondByTable(*link.conn, *table, 7, 2, kSystemBytes, c.body);
    const auto messages = link.log.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "[RECV] S13F2 (Send Data Set Ack)  ,SystemBytes=\"12345678\"");
    EXPECT_EQ(messages[1], "Received Data Set Ack: " + c.shows);
    const auto& line = link.log.Lines()[1];
    EXPECT_EQ(line.value("level", ""), "info");
    EXPECT_EQ(line.size(), 3u);
  }
  // Nothing was sent: the host end reads only the Linktest reply that follows.
  Link link;
  RespondByTable(*link.conn, *table, 7, 2, kSystemBytes, Bytes{0x01, 0x02, 0x41, 0x00, 0xA5, 0x01, 0x00});
  // Frames arrive in the order they were sent, so a reply to S13F2 would be read before the answer
  // to this Linktest.
  handleHSMSMessage(*link.conn, testing::Header(0xFFFF, 0, 0, 5, 9));
  auto frame = link.pair.host.ReadFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 14u);
  // Four length bytes come first, so index 9 is header byte 5, the session type, where 6 means
  // Linktest.rsp.
  EXPECT_EQ((*frame)[9], 6);
}

}  // namespace
}  // namespace vorn::hsms
