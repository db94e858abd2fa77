/*
 * Holds the default reply tables to a TSV fixture, first by comparing rows and then by sending
 * messages over a connection. ReadFixture parses the file, and BodyText and StateText turn table
 * values into the fixture's notation so both sides compare as text. The OverALink tests pass
 * messages to handleHSMSMessage and read the answers from the host end of a TCP pair. They share
 * the handler registry behind StreamHandlers(), which is cleared before and after each test. A
 * Linktest sent after each message under test marks where its output ends.
 */
#include "helper/hsms/responders/responders.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>

#include "base/text.hpp"
#include "helper/hsms/dispatch.hpp"
#include "tsv_table.hpp"
#include "../link_test_support.hpp"

namespace vorn::hsms {
namespace {

using testing::Bytes;
using testing::Header;

// The line number serves failure messages. A reply of 0 stands for an empty cell.
struct FixtureRow {
  int line = 0;
  int stream = 0;
  int function = 0;
  std::string action, received, sent, body, state;
  int reply = 0;
};

std::vector<FixtureRow> ReadFixture() {
  const auto table = vorn::testing::ReadTsv(vorn::testing::FixturesDir() / "responders" / "default_replies.tsv");
  std::vector<FixtureRow> rows;
  for (const auto& r : table.rows) {
    // Cells are looked up by column name, so the order of the fixture's columns does not matter.
    auto cell = [&](std::string_view name) { return r.cells[table.Column(name)]; };
    FixtureRow row;
    row.line = r.line;
    row.stream = std::stoi(cell("stream"));
    row.function = std::stoi(cell("function"));
    row.action = cell("action");
    row.received = cell("received");
    // std::stoi throws on empty text, so an empty cell is turned into 0 here. The stream and
    // function cells have no such fallback and must hold numbers.
    row.reply = cell("reply").empty() ? 0 : std::stoi(cell("reply"));
    row.sent = cell("sent");
    row.body = cell("body");
    row.state = cell("state");
    rows.push_back(std::move(row));
  }
  return rows;
}

// Echo and clock bodies depend on the request or the time, so they become placeholders. The others
// become uppercase hex, two digits per byte, and the fixture must spell them the same way.
std::string BodyText(const ReplyRow& row) {
  switch (row.body) {
    case ReplyBody::kEcho: return "<echo>";
    case ReplyBody::kLocalClock: return "<clock>";
    default: {
      const std::string bytes = ReplyBodyBytes(row, {});
      return base::HexUpper(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
  }
}

std::string StateText(StateStep step) {
  return step == StateStep::kOffline ? "OFFLINE" : step == StateStep::kOnline ? "ONLINE" : "";
}

TEST(DefaultReplies, TheTablesHoldExactlyTheFixtureRows) {
  const auto fixture = ReadFixture();
  ASSERT_FALSE(fixture.empty());
  // Points into fixture, which must stay unchanged while the map is in use.
  std::map<std::pair<int, int>, const FixtureRow*> byKey;
  for (const auto& row : fixture) {
    // emplace refuses a second row for the same stream and function, so a duplicate is reported
    // with its own line number.
    EXPECT_TRUE(byKey.emplace(std::pair(row.stream, row.function), &row).second) << "line " << row.line;
  }
  std::set<std::pair<int, int>> seen;
  for (const StreamReplies* table : DefaultReplyTables()) {
    // Starts below 0 so that a row for function 0 could come first. The strict comparison rejects
    // repeated functions as well as unsorted ones.
    int previous = -1;
    for (const ReplyRow& row : table->rows) {
      SCOPED_TRACE(::testing::Message() << "S" << int(table->stream) << "F" << int(row.function));
      EXPECT_LT(previous, int(row.function)) << "rows out of order";
      previous = row.function;
      seen.emplace(table->stream, row.function);
      auto it = byKey.find({table->stream, row.function});
      ASSERT_NE(it, byKey.end()) << "row missing from the fixture";
      const FixtureRow& want = *it->second;
      EXPECT_EQ(want.action, row.action == ReplyAction::kReply     ? "reply"
                             : row.action == ReplyAction::kLogOnly ? "log"
                                                                   : "log-dataset-ack");
      EXPECT_EQ(want.received, row.received);
      // Rows that just log are compared by action and received name; their reply, sent, body and
      // state cells are not looked at.
      if (row.action == ReplyAction::kReply) {
        EXPECT_EQ(want.reply, row.reply);
        EXPECT_EQ(want.sent, row.sent);
        EXPECT_EQ(want.body, BodyText(row));
        EXPECT_EQ(want.state, StateText(row.state));
      }
    }
  }
  // The loop above finds table rows missing from the fixture; this one finds fixture rows missing
  // from the tables.
  for (const auto& row : fixture) {
    EXPECT_TRUE(seen.count({row.stream, row.function})) << "fixture line " << row.line << " has no table row";
  }
}

class OverALink : public ::testing::Test {
 protected:
  void SetUp() override {
    StreamHandlers().Clear();
    InstallDefaultResponders();
    conn = New(0, log.Logger(), nullptr);
    conn->Attach(pair.equipment, 1u << 20);
  }
  void TearDown() override { StreamHandlers().Clear(); }

  // Runs the handler in the test's own thread, without sending the request through the socket.
  void Handle(const Bytes& header, const Bytes& body = {}) {
    Bytes message = header;
    message.insert(message.end(), body.begin(), body.end());
    handleHSMSMessage(*conn, message);
  }
  // The next frame, after which a Linktest exchange proves nothing else was sent.
  std::optional<Bytes> NextThenNothing(std::uint32_t systemBytes) {
    Handle(Header(0xFFFF, 0, 0, 5, systemBytes));
    auto frame = pair.host.ReadFrame();
    if (frame && frame->size() == 14 && (*frame)[9] == 6) return std::nullopt;  // the Linktest.rsp itself
    // A second reply to the message would be read here in place of the Linktest.rsp and fail the
    // check.
    auto linktest = pair.host.ReadFrame();
    EXPECT_TRUE(linktest && linktest->size() == 14 && (*linktest)[9] == 6) << "more than one reply";
    return frame;
  }

  testing::TestLog log;
  testing::TcpPair pair;
  std::shared_ptr<Connection> conn;
};

std::string Sb(std::uint32_t v) { return fmt::format("{:08X}", v); }

TEST_F(OverALink, EveryRowIsAnsweredOrLoggedAsTheFixtureSays) {
  const Bytes echoBody{0x41, 0x03, 'a', 'b', 'c'};
  std::uint32_t systemBytes = 0x100;
  for (const auto& row : ReadFixture()) {
    SCOPED_TRACE(::testing::Message() << "S" << row.stream << "F" << row.function);
    // Each row gets its own system bytes, so a log search cannot match the line of an earlier row.
    const std::uint32_t sb = ++systemBytes;
    // Rows other than echo get an empty list. For the data set acknowledgement that means no name
    // and no code, hence the empty DSNAME and the 0 expected below.
    const Bytes body = row.body == "<echo>" ? echoBody : Bytes{0x01, 0x00};
    // 0x80 is the wait bit, which shares a byte with the stream number: stream 1 is sent as 0x81.
    // No Select comes first, so the rows are answered on an unselected connection.
    Handle(Header(0x1234, static_cast<std::uint8_t>(0x80 | row.stream), static_cast<std::uint8_t>(row.function), 0, sb),
           body);
    auto frame = NextThenNothing(0x7000 + sb);
    const std::string recv =
        fmt::format("[RECV] S{}F{} ({})  ,SystemBytes=\"{}\"", row.stream, row.function, row.received, Sb(sb));
    auto recvLine = log.Find(recv);
    ASSERT_TRUE(recvLine) << recv;
    EXPECT_EQ((*recvLine)["sessionID"], 0x1234);
    EXPECT_EQ((*recvLine)["waitBit"], true);
    if (row.action != "reply") {
      EXPECT_FALSE(frame) << base::HexUpper(*frame);
      if (row.action == "log-dataset-ack") {
        EXPECT_TRUE(log.Find("Received Data Set Ack: DSNAME=, ACKC13=0"));
      }
      continue;
    }
    ASSERT_TRUE(frame);
    std::string wantBody = row.body;
    if (row.body == "<echo>") wantBody = base::HexUpper(echoBody);
    const std::string got = base::HexUpper(*frame);
    // The reply repeats the session and system bytes but leaves the wait bit clear. Stream 1,
    // reply 2 and system bytes 0x101 give 12340102000000000101.
    const std::string header = fmt::format("1234{:02X}{:02X}0000{}", row.stream, row.reply, Sb(sb));
    if (row.body == "<clock>") {
      ASSERT_EQ(frame->size(), 14u + 16u);
      // The clock text changes, so just the fixed part is compared: 28 hex digits for length and
      // header, then 410E for a text of 14 characters. The length is 10 + 16 = 26, or 0000001A.
      EXPECT_EQ(got.substr(0, 28 + 4), fmt::format("{:08X}", 10 + 16) + header + "410E");
      for (std::size_t i = 16; i < frame->size(); ++i) EXPECT_TRUE((*frame)[i] >= '0' && (*frame)[i] <= '9');
    } else {
      // Two hex digits make one byte, so a body of 4100 adds 2 to the 10 header bytes and the
      // length reads 0000000C.
      EXPECT_EQ(got, fmt::format("{:08X}", 10 + wantBody.size() / 2) + header + wantBody);
    }
    EXPECT_TRUE(log.Find(fmt::format("[SEND] S{}F{} ({})  ,SystemBytes=\"{}\"", row.stream, row.reply, row.sent, Sb(sb))));
  }  // Answered and log-only rows alike write no error line.
  for (const auto& line : log.Lines()) EXPECT_NE(line.value("level", ""), "error") << line.dump();
}

TEST_F(OverALink, FunctionsWithoutARowAreOnlyLogged) {
  std::map<int, std::set<int>> known;
  for (const auto& row : ReadFixture()) known[row.stream].insert(row.function);
  std::uint32_t sb = 0x500;
  for (const auto& [stream, functions] : known) {
    // Tries the lowest function, the one just past the stream's last row, and the highest a byte
    // can hold. If the last row were 64, these would be 0, 65 and 255.
    for (int function : {0, *functions.rbegin() + 1, 255}) {
      Handle(Header(1, static_cast<std::uint8_t>(0x80 | stream), static_cast<std::uint8_t>(function), 0, ++sb));
      EXPECT_FALSE(NextThenNothing(++sb));
      auto line = log.Find(fmt::format("[RECV]Not defined S{}F{}", stream, function));
      ASSERT_TRUE(line) << stream << " " << function;
      EXPECT_EQ(line->size(), 3u);
    }
  }
}

TEST_F(OverALink, PrimariesWithoutTheWaitBitAreAnsweredAlike) {
  Handle(Header(0xFFFF, 0x06, 27, 0, 0xFFFFFFFF));
  auto frame = NextThenNothing(1);
  ASSERT_TRUE(frame);
  // Length 0x10 is 10 header bytes plus a 6-byte body. Function 27 is answered by 28 (1C), and the
  // system bytes come back unchanged even when all bits are set.
  EXPECT_EQ(base::HexUpper(*frame), "00000010FFFF061C0000FFFFFFFFB10400000001");
}

TEST_F(OverALink, OfflineAndOnlineFollowTheirReplies) {
  // The connect event has to precede the Select, which is expected to start from UNSELECTED.
  conn->hsmsStateMachine->SendEvent(EVENT_CONNECT);
  Handle(Header(0xFFFF, 0, 0, 1, 1));  // Select
  ASSERT_TRUE(pair.host.ReadFrame());
  // Waiting for each transition before the next message keeps that message from meeting the old
  // state. Each reply is also read, so the next ReadFrame does not pick up an earlier one.
  ASSERT_TRUE(log.WaitFor("[STATE] UNSELECTED->SELECTED"));
  Handle(Header(0, 0x81, 17, 0, 2));
  ASSERT_TRUE(pair.host.ReadFrame());
  EXPECT_TRUE(log.WaitFor("[STATE] SELECTED->ONLINE"));
  Handle(Header(0, 0x81, 15, 0, 3));
  ASSERT_TRUE(pair.host.ReadFrame());
  EXPECT_TRUE(log.WaitFor("[STATE] ONLINE->OFFLINE"));
  Handle(Header(0, 0x81, 15, 0, 4));  // already OFFLINE: answered, nothing queued
  ASSERT_TRUE(pair.host.ReadFrame());
  Handle(Header(0, 0x81, 17, 0, 5));
  ASSERT_TRUE(pair.host.ReadFrame());
  EXPECT_TRUE(log.WaitFor("[STATE] OFFLINE->ONLINE"));
  EXPECT_EQ(conn->state, ConnState::ONLINE);
  // Checked after the return to ONLINE, when a second transition from the repeated S1F15 would
  // already have been logged.
  EXPECT_EQ(log.Count("[STATE] ONLINE->OFFLINE"), 1u);
}

}  // namespace
}  // namespace vorn::hsms
